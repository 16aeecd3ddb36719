/*
 * Starts child processes with posix_spawn and follows them until they are reaped. Each Child keeps
 * a mutex-guarded State that other holders of share() can wait on or kill through; it tracks the
 * pid, a pidfd when one can be opened, and whether the process has exited or been reaped. A
 * contained spawn runs the reaper program, which starts the command and reports its pid, pidfd and
 * exit as lines over a socket; the status then comes from those reports. Waits use WNOWAIT until
 * the final reap so group kills never reach a reused id, and run_captured drives one child through
 * poll with output caps, a timeout and a drain window.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <map>

#include "support/environment.hpp"
#include "support/errors.hpp"
#include "support/reaper.hpp"
#include "support/sigpipe.hpp"

extern char** environ;

namespace vorn::proc {
namespace {

// pidfd calls go through syscall(); each returns -1 on failure, and callers then fall back to the
// plain pid.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_send_signal(int fd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0)); }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A normal exit puts the exit code in si_status; for any other code the value is taken as the
// signal number.
ExitStatus status_from(const siginfo_t& info) {
  ExitStatus s;
  if (info.si_code == CLD_EXITED)
    s.code = info.si_status;
  else
    s.signal = info.si_status;
  return s;
}

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

struct Attr {
  posix_spawnattr_t a;
  Attr() { posix_spawnattr_init(&a); }
  ~Attr() { posix_spawnattr_destroy(&a); }
};

// A descriptor of its own for a blocking wait outside the lock: the record may close its copy meanwhile.
int dup_for_wait(int fd) { return fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1; }

// Reads what the reaper has reported so far (lock held).
void drain_reports(Child::State& s) {
  char buf[256];
  // Reads until the socket would block or ends; EOF or any error other than EINTR and EAGAIN marks
  // the report stream finished, so later waits fall back to the reaper's own exit.
  while (s.status_fd >= 0 && !s.status_eof) {
    const ssize_t n = ::read(s.status_fd, buf, sizeof buf);
    if (n > 0) {
      s.status_buf.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      s.status_eof = true;
    } else if (errno == EAGAIN) {
      break;
    }
  }
  size_t nl;
  // Each report is one newline-ended line: the first character is its kind and the number starts
  // at the third. Lines shorter than three characters, and every report after the first exit
  // report, are dropped, so the first exit report wins; a kExited line whose number is 3 gives
  // exit code 3.
  while ((nl = s.status_buf.find('\n')) != std::string::npos) {
    const std::string line = s.status_buf.substr(0, nl);
    s.status_buf.erase(0, nl + 1);
    if (line.size() < 3 || s.exited) continue;
    const int value = std::atoi(line.c_str() + 2);
    if (line[0] == reaper::kExited) {
      s.exited = true;
      s.status = ExitStatus{value, std::nullopt};
    } else if (line[0] == reaper::kSignalled) {
      s.exited = true;
      s.status = ExitStatus{std::nullopt, value};
    }
  }
}

// Reaps the child (lock held) and lets go of its descriptors.
void reap_locked(Child::State& s) {
  siginfo_t info{};
  int rc;
  // Reaps through the pidfd when there is one, else by pid, restarting on EINTR; a failed wait
  // leaves rc nonzero and the status empty.
  do {
    info = {};
    rc = s.pidfd >= 0 ? ::waitid(P_PIDFD, static_cast<id_t>(s.pidfd), &info, WEXITED)
                      : ::waitid(P_PID, static_cast<id_t>(s.pid), &info, WEXITED);
  } while (rc != 0 && errno == EINTR);
  // Reports still buffered in the socket are read before its descriptor closes, so an exit report
  // sent just before the reaper ended still counts.
  if (s.contained) drain_reports(s);
  // A contained child's status is its command's; a reaper that ended without a word stands for it.
  if (!(s.contained && s.exited)) s.status = rc == 0 ? status_from(info) : ExitStatus{std::nullopt, std::nullopt};
  // reaped always comes with exited, so later queries return the stored status; all three
  // descriptors close since the reaped process is gone.
  s.reaped = s.exited = true;
  close_fd(s.pidfd);
  close_fd(s.status_fd);
  close_fd(s.command_pidfd);
}

// Reads the reaper's first report: the command's pid and pidfd, or why it could not start.
Result<pid_t> read_start_report(Child::State& s) {
  // Blocks until a whole first line has arrived, as the socket is still blocking here. A recvmsg
  // may carry SCM_RIGHTS descriptors with the bytes: the first becomes command_pidfd and any
  // further ones are closed.
  while (s.status_buf.find('\n') == std::string::npos) {
    char buf[64];
    iovec iov{buf, sizeof buf};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(s.status_fd, &msg, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes means the reaper closed the socket before sending a full report.
    if (n <= 0) return err(std::string(reaper::kProgramName) + " ended before starting the command");
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      int fd;
      std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
      if (s.command_pidfd < 0)
        s.command_pidfd = fd;
      else
        ::close(fd);
    }
    s.status_buf.append(buf, static_cast<size_t>(n));
  }
  const size_t nl = s.status_buf.find('\n');
  const std::string line = s.status_buf.substr(0, nl);
  s.status_buf.erase(0, nl + 1);
  // A line too short to hold a number reads as 0, which fails the started check; a spawn-error
  // report carries an errno value that becomes its system text.
  const long value = line.size() > 2 ? std::atol(line.c_str() + 2) : 0;
  if (line[0] == reaper::kStarted && value > 0) return static_cast<pid_t>(value);
  if (line[0] == reaper::kSpawnError) return err(os_error_text(static_cast<int>(value)));
  return err(std::string(reaper::kProgramName) + " answered " + line);
}

}  // namespace

std::filesystem::path reaper_program() {
  // Resolved once per process: the reaper program is looked for beside this executable, or under
  // the root when /proc/self/exe cannot be read.
  static const std::filesystem::path next_to_us = [] {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (ec ? std::filesystem::path("/") : self.parent_path()) / reaper::kProgramName;
  }();
  return next_to_us;
}

std::vector<std::pair<std::string, std::string>> current_environment() {
  std::vector<std::pair<std::string, std::string>> out;
  // Entries without '=' or with an empty name are skipped.
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    const auto eq = kv.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    out.emplace_back(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
  }
  return out;
}

// Names holding a slash are checked as given; otherwise each PATH element is tried in order and
// the first regular executable file wins. Empty and relative elements are skipped, so
// "/usr/bin::bin" searches only /usr/bin.
std::optional<std::filesystem::path> find_executable(std::string_view name, std::string_view path_value) {
  if (name.empty()) return std::nullopt;
  auto usable = [](const std::filesystem::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string_view::npos) {
    std::filesystem::path p(name);
    if (usable(p)) return p;
    return std::nullopt;
  }
  size_t i = 0;
  // Using <= lets the element after the last colon be checked; i = j + 1 then passes the end and
  // the loop stops.
  while (i <= path_value.size()) {
    size_t j = path_value.find(':', i);
    if (j == std::string_view::npos) j = path_value.size();
    const std::string_view dir = path_value.substr(i, j - i);
    if (!dir.empty() && dir.front() == '/') {
      std::filesystem::path p = std::filesystem::path(dir) / name;
      if (usable(p)) return p;
    }
    i = j + 1;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_executable(std::string_view name) {
  return find_executable(name, env_var("PATH").value_or(""));
}

Child::State::~State() {
  close_fd(pidfd);
  close_fd(status_fd);
  close_fd(command_pidfd);
}

Result<Child> Child::spawn(const Spec& spec, const Stdio& stdio) {
  // The environment: base, then the changes in order.
  std::vector<std::pair<std::string, std::string>> env;
  if (!spec.clear_env) env = current_environment();
  // Each change replaces the first entry of that name or appends it, and a change with no value
  // removes the first entry; with clear_env and {PATH=/bin} the child gets only PATH=/bin.
  for (const auto& [name, value] : spec.env) {
    auto it = std::find_if(env.begin(), env.end(), [&](const auto& kv) { return kv.first == name; });
    if (value) {
      if (it != env.end())
        it->second = *value;
      else
        env.emplace_back(name, *value);
    } else if (it != env.end()) {
      env.erase(it);
    }
  }
  // PATH is taken from the child's final environment, not ours, so the program is found as the
  // child would find it; if PATH appears twice, the later value is used.
  std::string path_value;
  for (const auto& [k, v] : env)
    if (k == "PATH") path_value = v;

  std::filesystem::path program;
  if (spec.program.find('/') != std::string::npos) {
    program = spec.program;
  } else {
    auto found = find_executable(spec.program, path_value);
    // A bare name not found on that PATH fails with ENOENT's text before any pipe is made.
    if (!found) return err(os_error_text(ENOENT));
    program = *found;
  }

  std::vector<std::string> env_strings;
  env_strings.reserve(env.size());
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_strings;
  // A contained run executes the reaper instead; its argv becomes reaper path, resolved program
  // path, argv0, then the arguments.
  if (spec.contain) {
    // The reaper starts the command itself: vorn-reap <program> <argv0> [args...]
    argv_strings.push_back(program.string());
    program = spec.reaper.empty() ? reaper_program() : spec.reaper;
    if (::access(program.c_str(), X_OK) != 0) return err(program.string() + ": " + last_os_error_text());
    argv_strings.insert(argv_strings.begin(), program.string());
  }
  argv_strings.push_back(spec.argv0 ? *spec.argv0 : spec.program);
  for (const auto& a : spec.args) argv_strings.push_back(a);
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // All ends are close-on-exec, so only those duplicated onto 0, 1, 2 (and the status socket onto
  // kStatusFd) reach the child; cleanup closes every end on the failure paths.
  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, status_socket[2] = {-1, -1};
  auto cleanup = [&] {
    for (int* p : {in_pipe, out_pipe, err_pipe, status_socket}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  auto make_pipe = [](int* p) { return ::pipe2(p, O_CLOEXEC) == 0; };
  // The reaper's reports come on a socket: the start report carries a descriptor.
  auto make_socket = [](int* p) { return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p) == 0; };
  if ((stdio.in == Io::Pipe && !make_pipe(in_pipe)) || (stdio.out == Io::Pipe && !make_pipe(out_pipe)) ||
      (stdio.err == Io::Pipe && !make_pipe(err_pipe)) || (spec.contain && !make_socket(status_socket))) {
    const int e = errno;
    cleanup();
    return err(os_error_text(e));
  }
  if (status_socket[1] == reaper::kStatusFd) {
    // dup2 onto itself would leave close-on-exec set.
    const int moved = ::fcntl(status_socket[1], F_DUPFD_CLOEXEC, reaper::kStatusFd + 1);
    close_fd(status_socket[1]);
    status_socket[1] = moved;
  }

  FileActions fa;
  // A terminal path is opened as descriptor 0 in the child and duplicated to 1 and 2, taking the
  // place of the Stdio modes.
  if (stdio.tty_path) {
    posix_spawn_file_actions_addopen(&fa.fa, 0, stdio.tty_path->c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&fa.fa, 0, 1);
    posix_spawn_file_actions_adddup2(&fa.fa, 0, 2);
  } else {
    // Modes other than Pipe and Null add no action, so the child inherits that standard descriptor
    // as it is here.
    auto setup = [&](Io mode, int target, int pipe_end, int flags) {
      if (mode == Io::Pipe)
        posix_spawn_file_actions_adddup2(&fa.fa, pipe_end, target);
      else if (mode == Io::Null)
        posix_spawn_file_actions_addopen(&fa.fa, target, "/dev/null", flags, 0);
    };
    setup(stdio.in, 0, in_pipe[0], O_RDONLY);
    setup(stdio.out, 1, out_pipe[1], O_WRONLY);
    setup(stdio.err, 2, err_pipe[1], O_WRONLY);
  }
  if (spec.contain) posix_spawn_file_actions_adddup2(&fa.fa, status_socket[1], reaper::kStatusFd);
  // Every descriptor above the standard ones, or above kStatusFd when contained, is closed in the
  // child whether or not it is close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&fa.fa, spec.contain ? reaper::kStatusFd + 1 : 3);
  if (spec.cwd) posix_spawn_file_actions_addchdir_np(&fa.fa, spec.cwd->c_str());

  Attr attr;
  // The child starts with no blocked signals and every settable signal at its default action,
  // whatever this process blocks or ignores; SIGKILL and SIGSTOP cannot be changed and are left
  // out.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // The child leads either a new session or a new process group, so killpg on its pid reaches it
  // and the descendants that stay in its group.
  if (spec.group == Spec::Group::NewSession) {
    flags |= POSIX_SPAWN_SETSID;
  } else {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr.a, 0);
  }
  sigset_t empty, all;
  sigemptyset(&empty);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attr.a, &empty);
  posix_spawnattr_setsigdefault(&attr.a, &all);
  posix_spawnattr_setflags(&attr.a, flags);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &fa.fa, &attr.a, argv.data(), envp.data());
  if (rc != 0) {
    cleanup();
    return err(os_error_text(rc));
  }

  Child child;
  child.state_ = std::make_shared<State>();
  State& st = *child.state_;
  st.pid = st.command_pid = pid;
  // pidfd_open may fail; every later call then falls back to the plain pid.
  st.pidfd = pidfd_open(pid);
  if (st.pidfd >= 0) ::fcntl(st.pidfd, F_SETFD, FD_CLOEXEC);
  // Our copies of the child's ends close, so reads on stdout and stderr see EOF once the child
  // side closes.
  close_fd(in_pipe[0]);
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  close_fd(status_socket[1]);
  child.in_ = in_pipe[1];
  child.out_ = out_pipe[0];
  child.err_ = err_pipe[0];
  if (spec.contain) {
    st.contained = true;
    // For a contained run, pid is the reaper and command_pid the command it started; if no start
    // is reported, the reaper is reaped and the spawn fails.
    st.status_fd = std::exchange(status_socket[0], -1);
    auto started = read_start_report(st);
    if (!started) {
      std::lock_guard lock(st.m);
      reap_locked(st);
      return std::move(started).take_error();  // the child's pipes close with it
    }
    st.command_pid = *started;
    ::fcntl(st.status_fd, F_SETFL, ::fcntl(st.status_fd, F_GETFL) | O_NONBLOCK);
    drain_reports(st);  // a quick command's exit may have come with its start
  }
  return child;
}

Child::Child(Child&& o) noexcept
    : state_(std::move(o.state_)), in_(std::exchange(o.in_, -1)), out_(std::exchange(o.out_, -1)),
      err_(std::exchange(o.err_, -1)) {}

// Assignment first destroys this child, which kills and waits for an unreaped one, before taking
// over the other's state.
Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    this->~Child();
    new (this) Child(std::move(o));
  }
  return *this;
}

// A handle dropped before its child is reaped kills the group with SIGKILL and waits, so the child
// is reaped before the handle goes.
Child::~Child() {
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
  if (state_ && !reaped()) {
    kill_group(state_, SIGKILL);
    wait(state_);
  }
}

// Signals only the direct child (the reaper when contained), through the pidfd when there is one;
// false once it has been reaped.
bool Child::signal(int sig) {
  std::lock_guard lock(state_->m);
  if (state_->reaped) return false;
  if (state_->pidfd >= 0) return pidfd_send_signal(state_->pidfd, sig) == 0;
  return ::kill(state_->pid, sig) == 0;
}

namespace {

// The command dies at once, as an uncontained child would; the reaper ends the rest below it. Once the
// reaper is reaped, nothing of the command is left.
bool tell_reaper_to_end(Child::State& s) {
  if (s.reaped) return false;
  if (s.command_pidfd >= 0) pidfd_send_signal(s.command_pidfd, SIGKILL);
  return s.pidfd >= 0 ? pidfd_send_signal(s.pidfd, SIGTERM) == 0 : ::kill(s.pid, SIGTERM) == 0;
}

}  // namespace

// The descriptor a poll for the child's end should watch: the report socket while a contained
// run's reports are open, else the pidfd, which becomes readable when the process exits. It is -1
// when there is no pidfd.
int Child::exit_fd() const {
  std::lock_guard lock(state_->m);
  return state_->contained && !state_->status_eof ? state_->status_fd : state_->pidfd;
}

bool Child::kill_group(const std::shared_ptr<State>& s, int sig) {
  std::lock_guard lock(s->m);
  if (s->contained) return tell_reaper_to_end(*s);
  if (s->reaped) {
    // The leader's id is free for reuse once it is reaped, unless members of its group still hold it.
    // If some process has that id now, it is not ours, and neither is a group it leads.
    if (::kill(s->pid, 0) == 0 || errno != ESRCH) return false;
    return ::killpg(s->pid, sig) == 0;
  }
  // While the leader is unreaped the group id cannot be reused.
  bool ok = ::killpg(s->pid, sig) == 0;
  // A successful send by either killpg or the pidfd counts as success.
  if (s->pidfd >= 0) ok = pidfd_send_signal(s->pidfd, sig) == 0 || ok;
  return ok;
}

bool Child::kill_group(int sig) { return kill_group(state_, sig); }

// As kill_group, but nothing is signalled once the leader has been reaped.
bool Child::kill_held_group(const std::shared_ptr<State>& s, int sig) {
  std::lock_guard lock(s->m);
  if (s->contained) return tell_reaper_to_end(*s);
  if (s->reaped) return false;
  bool ok = ::killpg(s->pid, sig) == 0;
  if (s->pidfd >= 0) ok = pidfd_send_signal(s->pidfd, sig) == 0 || ok;
  return ok;
}

// Waits until the exit is known without reaping, dropping the lock during each blocking call so
// other threads can query or kill meanwhile. With open reports it polls the socket and loops back
// to drain it; otherwise waitid with WNOWAIT leaves the zombie in place so the pid and group stay
// ours.
ExitStatus Child::wait_exit(const std::shared_ptr<State>& s) {
  std::unique_lock lock(s->m);
  while (true) {
    if (s->contained) drain_reports(*s);
    if (s->reaped || s->exited) return s->status;
    // A reaper that ended without a report: its own exit stands for the command's.
    const bool reports = s->contained && !s->status_eof;
    int fd = dup_for_wait(reports ? s->status_fd : s->pidfd);
    lock.unlock();
    siginfo_t info{};
    int rc = 0;
    const bool polled = reports && fd >= 0;
    if (polled) {
      pollfd p{fd, POLLIN, 0};
      while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
      }
    } else {
      do {
        info = {};
        rc = fd >= 0 && !reports ? ::waitid(P_PIDFD, static_cast<id_t>(fd), &info, WEXITED | WNOWAIT)
                                 : ::waitid(P_PID, static_cast<id_t>(s->pid), &info, WEXITED | WNOWAIT);
      } while (rc != 0 && errno == EINTR);
    }
    close_fd(fd);
    lock.lock();
    // After a poll wake-up the loop drains and checks again; an EOF found there switches to
    // waiting on the reaper itself.
    if (polled) continue;
    if (!s->reaped && !s->exited) {
      s->exited = true;
      s->status = rc == 0 ? status_from(info) : ExitStatus{std::nullopt, std::nullopt};
    }
  }
}

// Never blocks: WNOHANG with WNOWAIT records an exit without reaping, and si_pid stays 0 while the
// child runs. A contained run with open reports waits for its report rather than the reaper's
// exit.
std::optional<ExitStatus> Child::exit_if_known(const std::shared_ptr<State>& s) {
  std::lock_guard lock(s->m);
  if (s->contained) drain_reports(*s);
  if (s->reaped || s->exited) return s->status;
  if (s->contained && !s->status_eof) return std::nullopt;
  siginfo_t info{};
  const int rc = s->pidfd >= 0 ? ::waitid(P_PIDFD, static_cast<id_t>(s->pidfd), &info, WEXITED | WNOWAIT | WNOHANG)
                               : ::waitid(P_PID, static_cast<id_t>(s->pid), &info, WEXITED | WNOWAIT | WNOHANG);
  if (rc != 0 || info.si_pid == 0) return std::nullopt;
  s->exited = true;
  s->status = status_from(info);
  return s->status;
}

// Reaps the direct child and returns the stored status; repeated calls return that same status.
ExitStatus Child::wait(const std::shared_ptr<State>& s) {
  // A contained child's status is its command's, reported before the reaper ends.
  if (s->contained) wait_exit(s);
  int fd;
  {
    std::lock_guard lock(s->m);
    if (s->reaped) return s->status;
    fd = dup_for_wait(s->pidfd);
  }
  if (fd >= 0) {
    // Wait without reaping, so a concurrent kill_group never signals a reused id.
    siginfo_t info{};
    while (::waitid(P_PIDFD, static_cast<id_t>(fd), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    close_fd(fd);
  }
  std::lock_guard lock(s->m);
  if (!s->reaped) reap_locked(*s);
  return s->status;
}

ExitStatus Child::wait() { return wait(state_); }

// Reaps only once an exit is seen without blocking; buffered reports are read first so a contained
// run keeps its command's status.
std::optional<ExitStatus> Child::try_wait() {
  std::lock_guard lock(state_->m);
  State& s = *state_;
  if (s.reaped) return s.status;
  if (s.contained) drain_reports(s);
  siginfo_t info{};
  const int rc = s.pidfd >= 0 ? ::waitid(P_PIDFD, static_cast<id_t>(s.pidfd), &info, WEXITED | WNOWAIT | WNOHANG)
                              : ::waitid(P_PID, static_cast<id_t>(s.pid), &info, WEXITED | WNOWAIT | WNOHANG);
  if (rc != 0 || info.si_pid == 0) return std::nullopt;
  reap_locked(s);
  return s.status;
}

bool Child::reaped() const {
  std::lock_guard lock(state_->m);
  return state_->reaped;
}

// Runs one child to its end, collecting stdout and stderr up to their caps and feeding stdin_data
// if given; without it stdin is /dev/null.
Result<Captured> run_captured(const Spec& spec, const Limits& limits, std::optional<std::string> stdin_data) {
  Stdio stdio;
  stdio.in = stdin_data ? Io::Pipe : Io::Null;
  auto spawned = Child::spawn(spec, stdio);
  if (!spawned) return std::move(spawned).take_error();
  Child child = std::move(*spawned);

  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  std::optional<clock::time_point> deadline;
  if (limits.timeout) deadline = start + *limits.timeout;

  int fds[3] = {child.take_stdout(), child.take_stderr(), child.take_stdin()};
  for (int fd : fds)
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  size_t stdin_off = 0;
  // Empty stdin data closes the pipe at once, so the child reads EOF.
  if (fds[2] >= 0 && stdin_data->empty()) close_fd(fds[2]);

  Captured cap;
  std::string* bufs[2] = {&cap.out, &cap.err};
  bool* truncs[2] = {&cap.out_truncated, &cap.err_truncated};
  const size_t caps[2] = {limits.stdout_cap, limits.stderr_cap};
  bool exited = false;
  bool limit_hit = false;
  // Once the child exits or is killed, output is read for at most limits.drain longer, so
  // descendants still holding the pipes cannot stall the run.
  std::optional<clock::time_point> drain_until;
  char chunk[65536];

  auto end_drain = [&] {
    if (!drain_until) drain_until = clock::now() + limits.drain;
  };
  // A child that has already ended starts the drain window before the first poll.
  if (Child::exit_if_known(child.share())) {
    exited = true;
    end_drain();
  }

  while (true) {
    const bool pipes_open = fds[0] >= 0 || fds[1] >= 0;
    if (exited && !pipes_open) break;
    const auto now = clock::now();
    if (drain_until && now >= *drain_until) break;
    if (!limit_hit && deadline && now >= *deadline) {
      // A child that ended before the limit did not time out; only its leftovers holding the pipes are killed.
      limit_hit = true;
      cap.timed_out = !exited;
      child.kill_group(SIGKILL);
      close_fd(fds[2]);
      end_drain();
      continue;
    }
    // The poll timeout runs to the drain end, else the deadline, truncated to milliseconds plus
    // one: 2.4 ms left gives 3 ms. With neither, poll blocks until something happens.
    auto until = drain_until ? drain_until : deadline;
    int wait_ms = -1;
    if (until) {
      wait_ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(*until - now).count()) + 1;
      if (wait_ms < 0) wait_ms = 0;
    }
    // At most four entries: stdout, stderr, stdin and the exit descriptor; idx maps each back to
    // its role, with 3 for the exit.
    pollfd pfd[4];
    int idx[4];
    nfds_t n = 0;
    for (int k = 0; k < 2; ++k)
      if (fds[k] >= 0) {
        pfd[n] = {fds[k], POLLIN, 0};
        idx[n++] = k;
      }
    if (fds[2] >= 0) {
      pfd[n] = {fds[2], POLLOUT, 0};
      idx[n++] = 2;
    }
    if (!exited) {
      // exit_fd() may return -1, and poll ignores negative descriptors.
      pfd[n] = {child.exit_fd(), POLLIN, 0};
      idx[n++] = 3;
    }
    const int pr = ::poll(pfd, n, wait_ms);
    if (pr < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (!pfd[i].revents) continue;
      const int k = idx[i];
      if (k == 3) {
        // Not reaped yet: the zombie (or the reaper) keeps the group ours for the kills below.
        if (!Child::exit_if_known(child.share())) continue;
        exited = true;
        end_drain();
      } else if (k == 2) {
        ssize_t w;
        {
          SigpipeBlock no_sigpipe;  // a child that stops reading must answer EPIPE, not end us
          w = ::write(fds[2], stdin_data->data() + stdin_off, stdin_data->size() - stdin_off);
        }
        // Partial writes advance the offset; an error other than EAGAIN, or the end of the data,
        // closes the pipe so the child reads EOF.
        if (w > 0) stdin_off += static_cast<size_t>(w);
        if (w < 0 && errno != EAGAIN) close_fd(fds[2]);
        if (stdin_off >= stdin_data->size()) close_fd(fds[2]);
      } else {
        const ssize_t r = ::read(fds[k], chunk, sizeof chunk);
        if (r > 0) {
          std::string& b = *bufs[k];
          // Bytes past the cap are still read and dropped, so the child never blocks on a full
          // pipe; with cap 10, 8 kept and 5 read, 2 are kept and truncation is marked.
          const size_t room = caps[k] > b.size() ? caps[k] - b.size() : 0;
          const size_t take = std::min(room, static_cast<size_t>(r));
          b.append(chunk, take);
          if (take < static_cast<size_t>(r)) *truncs[k] = true;
        } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
          close_fd(fds[k]);
        }
      }
    }
  }
  for (int& fd : fds) close_fd(fd);
  if (!exited) {
    // The drain ended with the child still alive (only after a kill): make sure it is gone.
    child.kill_group(SIGKILL);
  } else if (limits.kill_group_after || spec.contain) {
    // A reaper waits for every leftover, so the end of a contained run always ends them.
    child.kill_group(SIGKILL);
  }
  // wait() reaps the direct child; for a contained run the status is the command's reported one.
  cap.status = child.wait();
  return cap;
}

}  // namespace vorn::proc
