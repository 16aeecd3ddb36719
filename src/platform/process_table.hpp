#pragma once
// A snapshot of the system's processes from /proc (in place of a process-snapshot interface).
#include <sys/types.h>

#include <string>
#include <vector>

namespace vorn::platform {

struct ProcessEntry {
  pid_t pid = 0;
  pid_t ppid = 0;
  pid_t pgrp = 0;
  pid_t session = 0;
  char state = '?';  // as /proc shows it: R, S, D, Z, ...
  std::string name;  // the kernel's short command name
};

// Every process readable now; processes that end while the scan runs are left out.
std::vector<ProcessEntry> list_processes();

}  // namespace vorn::platform
