#pragma once
// The process table, read from /proc: what a terminal session's processes are and which of them
// runs in the foreground, and kills of a whole session that never hit a reused pid.
#include <sys/types.h>

#include <functional>
#include <optional>

namespace vorn::platform {

struct ProcStat {
  pid_t pid = 0;
  char state = 0;  // R, S, D, Z, ...
  pid_t ppid = 0;
  pid_t pgrp = 0;
  pid_t session = 0;
  unsigned long long start_time = 0;  // clock ticks after boot
};

std::optional<ProcStat> read_proc_stat(pid_t pid);
// Calls fn for every process that can be read; fn answers false to stop.
void for_each_process(const std::function<bool(const ProcStat&)>& fn);

// True when a process other than the session's leader belongs to the terminal's foreground group
// (a job started from the shell, with or without job control). Without a foreground group: any child
// of the leader.
bool foreground_process_running(int terminal_fd, pid_t leader);

// SIGKILLs every process of the session `sid` that started no earlier than `leader_start`. Each one is
// opened by pidfd and checked again before the signal, so an exited member's reused pid is never hit.
// Repeats while members are found, so children forked meanwhile go too. Answers how many were signalled.
int kill_session(pid_t sid, unsigned long long leader_start);

}  // namespace vorn::platform
