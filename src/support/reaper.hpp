#pragma once
// What the runner and its reaper helper say to each other. The helper (`vorn-reap`, reaper_main.cpp)
// starts one command as a child subreaper, so everything the command starts stays below it, even a
// process that leaves the command's group or session:
//   vorn-reap <program path> <argv0> [args...]
// The command gets the helper's standard streams, directory and environment, its own process group, an
// empty signal mask and default dispositions. The helper reports on descriptor 3, a stream socket,
// one line per write:
//   "p <pid>"   the command started; a pidfd of the command comes with it (SCM_RIGHTS)
//   "e <errno>" it could not start (the helper then exits with 127)
//   "x <code>"  the command exited with a code
//   "s <sig>"   the command was ended by a signal
// SIGTERM, SIGINT, SIGHUP or the closing of the owner's end of descriptor 3 (the owner closed it,
// exec'd or died) makes it kill everything below it. It exits once nothing is left below it, with the
// command's status (the same code, or the same signal).

namespace vorn::proc::reaper {

inline constexpr int kStatusFd = 3;
inline constexpr char kStarted = 'p';
inline constexpr char kSpawnError = 'e';
inline constexpr char kExited = 'x';
inline constexpr char kSignalled = 's';
inline constexpr const char* kProgramName = "vorn-reap";

}  // namespace vorn::proc::reaper
