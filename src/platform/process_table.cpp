/*
 * Lists the processes under /proc as ProcessEntry values. each_process walks the numeric entries
 * of /proc, read_stat parses each one's stat file into the name, the state and the parent, group
 * and session ids, and the callback decides whether the walk goes on. list_processes keeps every
 * entry. A process that ends between the listing and the read is skipped.
 */
#include "platform/process_table.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace vorn::platform {
namespace {

bool read_stat(pid_t pid, ProcessEntry& e) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[512];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  // "pid (comm) state ppid pgrp session ..."; comm may itself hold ") ".
  const std::string_view s(buf, static_cast<size_t>(n));
  // The name runs from the first '(' to the last ')', so in "12 (a) b) S 1 ..." the name comes out
  // whole as "a) b" and the state is 'S'.
  const size_t open = s.find('(');
  const size_t close = s.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open || close + 2 >= s.size())
    return false;
  e.pid = pid;
  e.name = std::string(s.substr(open + 1, close - open - 1));
  e.state = s[close + 2];
  char* p = buf + close + 3;
  e.ppid = static_cast<pid_t>(std::strtol(p, &p, 10));
  e.pgrp = static_cast<pid_t>(std::strtol(p, &p, 10));
  e.session = static_cast<pid_t>(std::strtol(p, &p, 10));
  return true;
}

template <class F>
void each_process(F&& f) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc"), ::closedir);
  if (!dir) return;
  while (dirent* d = ::readdir(dir.get())) {
    char* end = nullptr;
    const long pid = std::strtol(d->d_name, &end, 10);
    if (pid <= 0 || !end || *end != '\0') continue;
    ProcessEntry e;
    if (read_stat(static_cast<pid_t>(pid), e) && !f(e)) return;
  }
}

}  // namespace

std::vector<ProcessEntry> list_processes() {
  std::vector<ProcessEntry> out;
  each_process([&](ProcessEntry& e) {
    out.push_back(std::move(e));
    return true;
  });
  return out;
}

}  // namespace vorn::platform
