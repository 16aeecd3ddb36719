// The reaper helper (see reaper.hpp): one command below a child subreaper, so that nothing it starts
// outlives it or the program that owns it. Plain libc only: it starts for every shell command.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "support/reaper.hpp"

extern char** environ;

namespace {

using namespace vorn::proc::reaper;

pid_t command = -1;
bool command_done = false;
int command_status = 0;

void report(char kind, long value) {
  char line[32];
  const int n = snprintf(line, sizeof line, "%c %ld\n", kind, value);
  // One write per line keeps lines whole; a gone owner answers EPIPE, which changes nothing here.
  [[maybe_unused]] ssize_t w = write(kStatusFd, line, static_cast<size_t>(n));
}

// The start report carries a pidfd of the command, so that the owner can kill it at once itself:
// the command is our unreaped child, so the pidfd is surely its.
void report_started() {
  char line[32];
  const int n = snprintf(line, sizeof line, "%c %ld\n", kStarted, static_cast<long>(command));
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, command, 0));
  iovec iov{line, static_cast<size_t>(n)};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &fd, sizeof fd);
  }
  [[maybe_unused]] ssize_t w = sendmsg(kStatusFd, &msg, MSG_NOSIGNAL);
  if (fd >= 0) close(fd);
}

void note_reaped(pid_t pid, int status) {
  if (pid != command || command_done) return;
  command_done = true;
  command_status = status;
  if (WIFEXITED(status))
    report(kExited, WEXITSTATUS(status));
  else
    report(kSignalled, WTERMSIG(status));
}

// Reaps what has ended; false once nothing is left below.
bool reap_ended() {
  while (true) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, WNOHANG | __WALL);
    if (pid > 0) {
      note_reaped(pid, status);
      continue;
    }
    if (pid < 0 && errno == EINTR) continue;
    return pid == 0;
  }
}

// SIGKILLs every direct child. An unreaped child's pid cannot be reused, so no stranger is hit.
void kill_children() {
  const pid_t self = getpid();
  char path[64];
  snprintf(path, sizeof path, "/proc/self/task/%d/children", static_cast<int>(self));
  if (FILE* f = fopen(path, "re")) {
    long pid;
    while (fscanf(f, "%ld", &pid) == 1) kill(static_cast<pid_t>(pid), SIGKILL);
    fclose(f);
    return;
  }
  // Kernels without the children list: the whole table, by parent.
  DIR* d = opendir("/proc");
  if (!d) return;
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    const long pid = strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end) continue;
    snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    char buf[512];
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) continue;
    buf[n] = '\0';
    // "pid (name) state ppid ...": the name may hold anything, so read after its last ')'.
    const char* close_paren = strrchr(buf, ')');
    char state;
    long ppid;
    if (close_paren && sscanf(close_paren + 1, " %c %ld", &state, &ppid) == 2 && ppid == self)
      kill(static_cast<pid_t>(pid), SIGKILL);
  }
  closedir(d);
}

// Kills round by round: a killed process's own children come to us and go in the next round.
void end_everything() {
  while (true) {
    kill_children();
    int status = 0;
    const pid_t pid = waitpid(-1, &status, __WALL);
    if (pid > 0) {
      note_reaped(pid, status);
      continue;
    }
    if (errno == EINTR) continue;
    return;  // ECHILD: nothing is left
  }
}

[[noreturn]] void finish() {
  if (!command_done) _exit(127);
  if (WIFEXITED(command_status)) _exit(WEXITSTATUS(command_status));
  // The same signal, so the owner sees what the command saw; no core file of ours.
  const int sig = WTERMSIG(command_status);
  rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
  _exit(128 + sig);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s <program> <argv0> [args...]\n", kProgramName);
    return 127;
  }
  signal(SIGPIPE, SIG_IGN);
  sigset_t handled, original;
  sigemptyset(&handled);
  sigaddset(&handled, SIGCHLD);
  sigaddset(&handled, SIGTERM);
  sigaddset(&handled, SIGINT);
  sigaddset(&handled, SIGHUP);
  sigprocmask(SIG_BLOCK, &handled, &original);
  const int sfd = signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
  if (sfd < 0 || prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    report(kSpawnError, errno);
    _exit(127);
  }
  fcntl(kStatusFd, F_SETFD, FD_CLOEXEC);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all;
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &original);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Its own group: a command that signals its group (kill 0) must not reach us.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  const int rc = posix_spawn(&command, argv[1], nullptr, &attr, argv + 2, environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    report(kSpawnError, rc);
    _exit(127);
  }
  report_started();

  // Our copies of the standard streams would keep the command's pipes open after it ends.
  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd >= 0) {
    for (int fd = 0; fd < 3; ++fd) dup2(null_fd, fd);
    close(null_fd);
  }

  while (true) {
    // No events asked on the status socket: POLLHUP alone says the owner's end is gone.
    pollfd p[2] = {{sfd, POLLIN, 0}, {kStatusFd, 0, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[1].revents) break;
    bool told_to_end = false;
    signalfd_siginfo info;
    while (read(sfd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
      if (info.ssi_signo != SIGCHLD) told_to_end = true;
    if (told_to_end) break;
    if (!reap_ended() && command_done) finish();
  }
  end_everything();
  finish();
}
