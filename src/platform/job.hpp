#pragma once
// Kill-on-close jobs: a terminal shell or language server and everything it starts live in the
// child's own process group or session; closing the job kills that group, and for a session leader
// every process of the session, as a whole. Jobs still open when the program exits are closed then.
#include <memory>

#include "support/process.hpp"
#include "support/result.hpp"

namespace vorn::platform {

class KillOnCloseJob {
 public:
  struct Core;
  explicit KillOnCloseJob(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  KillOnCloseJob(KillOnCloseJob&&) = default;
  KillOnCloseJob& operator=(KillOnCloseJob&& other) noexcept {
    if (this != &other) {
      close();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  KillOnCloseJob(const KillOnCloseJob&) = delete;
  KillOnCloseJob& operator=(const KillOnCloseJob&) = delete;
  ~KillOnCloseJob() { close(); }

  // Ends every process of the job; later calls do nothing.
  void close();

 private:
  std::shared_ptr<Core> core_;
};

// Binds the child's group (or session) to a job that the caller owns. The child must have been
// spawned into its own process group or session (every proc::Child is) and not be reaped yet.
Result<KillOnCloseJob> assign_kill_on_close_job(const proc::Child& child);

// Closes every job that is still open (at program exit; also registered with atexit).
void close_all_jobs();

}  // namespace vorn::platform
