/*
 * Keeps each kill-on-close job as a Core shared by its KillOnCloseJob handle and by a process-wide
 * registry set, so close_all_jobs can reach jobs whose handles are still alive. Closing takes a
 * job out of the registry and kills it; Core::kill acts at most once through its once_flag,
 * whether reached from close() or from close_all_jobs. For a session leader the start time is
 * recorded at assignment, so a later kill can tell whether the leader's id now belongs to another
 * process.
 */
#include "platform/job.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include "platform/procs.hpp"
#include "support/errors.hpp"

namespace vorn::platform {

struct KillOnCloseJob::Core {
  std::shared_ptr<proc::Child::State> child;
  bool session = false;
  unsigned long long start_time = 0;
  std::once_flag closed;

  void kill() {
    std::call_once(closed, [this] {
      // The whole group gets signal 9 first; a job that does not lead its session ends here.
      proc::Child::kill_group(child, 9);
      if (!session) return;
      // A reaped leader's id pinned by no member may belong to someone else by now; the members
      // keep the id from reuse, so the session is ours while no other process holds it.
      bool leader_gone;
      {
        std::lock_guard lock(child->m);
        leader_gone = child->reaped;
      }
      if (leader_gone) {
        // The session kill goes ahead when /proc has no entry for the id or its start time still
        // matches.
        auto holder = read_proc_stat(child->pid);
        if (holder && holder->start_time != start_time) return;
      }
      kill_session(child->pid, start_time);
    });
  }
};

namespace {

std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}
std::unordered_set<std::shared_ptr<KillOnCloseJob::Core>>& registry() {
  // Never destroyed, so the set is still usable when close_all_jobs runs during program exit.
  static auto* r = new std::unordered_set<std::shared_ptr<KillOnCloseJob::Core>>();
  return *r;
}

}  // namespace

void KillOnCloseJob::close() {
  if (!core_) return;
  {
    std::lock_guard lock(registry_mutex());
    registry().erase(core_);
  }
  core_->kill();
  core_.reset();
}

Result<KillOnCloseJob> assign_kill_on_close_job(const proc::Child& child) {
  auto core = std::make_shared<KillOnCloseJob::Core>();
  core->child = child.share();
  const pid_t pid = child.pid();
  // The child's session id equals its pid only when it leads its own session.
  const pid_t sid = ::getsid(pid);
  if (sid < 0) return err(last_os_error_text());
  core->session = sid == pid;
  // When /proc cannot be read, the start time stays 0.
  if (auto st = read_proc_stat(pid)) core->start_time = st->start_time;
  static std::once_flag at_exit;
  std::call_once(at_exit, [] { std::atexit(close_all_jobs); });
  {
    std::lock_guard lock(registry_mutex());
    registry().insert(core);
  }
  return KillOnCloseJob(std::move(core));
}

void close_all_jobs() {
  // The set is swapped out under the lock and the kills run outside it; later close() calls then
  // find nothing to erase.
  std::unordered_set<std::shared_ptr<KillOnCloseJob::Core>> open;
  {
    std::lock_guard lock(registry_mutex());
    open.swap(registry());
  }
  for (const auto& core : open) core->kill();
}

}  // namespace vorn::platform
