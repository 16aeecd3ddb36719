/*
 * Reads /proc/<pid>/stat into ProcStat and walks every numeric entry of /proc with it;
 * foreground_process_running and kill_session are built on that walk. kill_session pairs each pid
 * with its start time and signals through a pidfd. It reads stat again once the pidfd is open, so
 * the signal goes only to the process that was matched.
 */
#include "platform/procs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>

namespace vorn::platform {

std::optional<ProcStat> read_proc_stat(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[1024];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  buf[n] = '\0';
  // The command name may hold blanks and parentheses: the fields start after the last ')'.
  const char* p = std::strrchr(buf, ')');
  if (!p) return std::nullopt;
  ++p;
  ProcStat s;
  s.pid = pid;
  char state = 0;
  int ppid = 0, pgrp = 0, session = 0;
  if (std::sscanf(p, " %c %d %d %d", &state, &ppid, &pgrp, &session) != 4) return std::nullopt;
  s.state = state;
  s.ppid = ppid;
  s.pgrp = pgrp;
  s.session = session;
  // starttime is field 22; field 3 (state) is the first after the name.
  const char* q = p;
  // Each pass moves q to the blank before the next field: after the pass for field 3 it sits
  // before field 4, and after the pass for field 21 before field 22. A short line leaves q null
  // and start_time at 0.
  for (int field = 3; field < 22 && q; ++field) {
    q = std::strchr(q + 1, ' ');
  }
  if (q) s.start_time = std::strtoull(q + 1, nullptr, 10);
  return s;
}

void for_each_process(const std::function<bool(const ProcStat&)>& fn) {
  DIR* dir = ::opendir("/proc");
  if (!dir) return;
  while (dirent* e = ::readdir(dir)) {
    const char* name = e->d_name;
    // Only names that start with 1-9 and hold nothing but digits are taken; entries such as "self"
    // are skipped.
    if (*name < '1' || *name > '9') continue;
    char* end = nullptr;
    const long pid = std::strtol(name, &end, 10);
    if (*end != '\0') continue;
    auto st = read_proc_stat(static_cast<pid_t>(pid));
    if (st && !fn(*st)) break;
  }
  ::closedir(dir);
}

bool foreground_process_running(int terminal_fd, pid_t leader) {
  const pid_t fg = ::tcgetpgrp(terminal_fd);
  bool found = false;
  for_each_process([&](const ProcStat& p) {
    if (p.pid == leader) return true;
    // With a foreground group, a process counts when it is in that group and in the leader's
    // session. Without one (tcgetpgrp gave 0 or -1), any direct child of the leader counts.
    if (fg > 0 ? (p.pgrp == fg && p.session == leader) : p.ppid == leader) {
      found = true;
      return false;
    }
    return true;
  });
  return found;
}

namespace {

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_send_signal(int fd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0)); }

}  // namespace

int kill_session(pid_t sid, unsigned long long leader_start) {
  if (sid <= 0) return 0;
  const pid_t self = ::getpid();
  std::set<std::pair<pid_t, unsigned long long>> signalled;
  // At most 8 passes run; a pass that signals no new member ends the loop early.
  for (int round = 0; round < 8; ++round) {
    int hit = 0;
    for_each_process([&](const ProcStat& p) {
      if (p.session != sid || p.pid == self || p.start_time < leader_start || p.state == 'Z' || p.state == 'X')
        return true;
      // The key is the pid with its start time, so a reused pid with a new start time is treated
      // as a new member.
      if (signalled.count({p.pid, p.start_time})) return true;
      const int fd = pidfd_open(p.pid);
      if (fd < 0) return true;
      // The pidfd pins this process: if it is still a member now, the signal reaches that member.
      auto again = read_proc_stat(p.pid);
      if (again && again->session == sid && again->start_time == p.start_time && pidfd_send_signal(fd, SIGKILL) == 0) {
        signalled.insert({p.pid, p.start_time});
        ++hit;
      }
      ::close(fd);
      return true;
    });
    if (hit == 0) break;
  }
  return static_cast<int>(signalled.size());
}

}  // namespace vorn::platform
