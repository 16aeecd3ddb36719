#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <map>

#include "support/errors.hpp"
#include "support/sigpipe.hpp"

extern char** environ;

namespace vorn::proc {
namespace {

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_send_signal(int fd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0)); }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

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

}  // namespace

std::vector<std::pair<std::string, std::string>> current_environment() {
  std::vector<std::pair<std::string, std::string>> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    const auto eq = kv.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    out.emplace_back(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
  }
  return out;
}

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
  const char* path = ::getenv("PATH");
  return find_executable(name, path ? path : "");
}

Child::State::~State() {
  if (pidfd >= 0) ::close(pidfd);
}

Result<Child> Child::spawn(const Spec& spec, const Stdio& stdio) {
  // The environment: base, then the changes in order.
  std::vector<std::pair<std::string, std::string>> env;
  if (!spec.clear_env) env = current_environment();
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
  std::string path_value;
  for (const auto& [k, v] : env)
    if (k == "PATH") path_value = v;

  std::filesystem::path program;
  if (spec.program.find('/') != std::string::npos) {
    program = spec.program;
  } else {
    auto found = find_executable(spec.program, path_value);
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
  argv_strings.push_back(spec.argv0 ? *spec.argv0 : spec.program);
  for (const auto& a : spec.args) argv_strings.push_back(a);
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  auto cleanup = [&] {
    for (int* p : {in_pipe, out_pipe, err_pipe}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  auto make_pipe = [](int* p) { return ::pipe2(p, O_CLOEXEC) == 0; };
  if ((stdio.in == Io::Pipe && !make_pipe(in_pipe)) || (stdio.out == Io::Pipe && !make_pipe(out_pipe)) ||
      (stdio.err == Io::Pipe && !make_pipe(err_pipe))) {
    const int e = errno;
    cleanup();
    return err(os_error_text(e));
  }

  FileActions fa;
  if (stdio.tty_path) {
    posix_spawn_file_actions_addopen(&fa.fa, 0, stdio.tty_path->c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&fa.fa, 0, 1);
    posix_spawn_file_actions_adddup2(&fa.fa, 0, 2);
  } else {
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
  posix_spawn_file_actions_addclosefrom_np(&fa.fa, 3);
  if (spec.cwd) posix_spawn_file_actions_addchdir_np(&fa.fa, spec.cwd->c_str());

  Attr attr;
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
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
  child.state_->pid = pid;
  child.state_->pidfd = pidfd_open(pid);
  if (child.state_->pidfd >= 0) ::fcntl(child.state_->pidfd, F_SETFD, FD_CLOEXEC);
  close_fd(in_pipe[0]);
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  child.in_ = in_pipe[1];
  child.out_ = out_pipe[0];
  child.err_ = err_pipe[0];
  return child;
}

Child::Child(Child&& o) noexcept
    : state_(std::move(o.state_)), in_(std::exchange(o.in_, -1)), out_(std::exchange(o.out_, -1)),
      err_(std::exchange(o.err_, -1)) {}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    this->~Child();
    new (this) Child(std::move(o));
  }
  return *this;
}

Child::~Child() {
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
  if (state_ && !reaped()) {
    kill_group(state_, SIGKILL);
    wait(state_);
  }
}

bool Child::signal(int sig) {
  std::lock_guard lock(state_->m);
  if (state_->reaped) return false;
  if (state_->pidfd >= 0) return pidfd_send_signal(state_->pidfd, sig) == 0;
  return ::kill(state_->pid, sig) == 0;
}

bool Child::kill_group(const std::shared_ptr<State>& s, int sig) {
  std::lock_guard lock(s->m);
  if (s->reaped) {
    // The leader's id is free for reuse once it is reaped, unless members of its group still hold it.
    // If some process has that id now, it is not ours, and neither is a group it leads.
    if (::kill(s->pid, 0) == 0 || errno != ESRCH) return false;
    return ::killpg(s->pid, sig) == 0;
  }
  // While the leader is unreaped the group id cannot be reused.
  bool ok = ::killpg(s->pid, sig) == 0;
  if (s->pidfd >= 0) ok = pidfd_send_signal(s->pidfd, sig) == 0 || ok;
  return ok;
}

bool Child::kill_group(int sig) { return kill_group(state_, sig); }

bool Child::kill_held_group(const std::shared_ptr<State>& s, int sig) {
  std::lock_guard lock(s->m);
  if (s->reaped) return false;
  bool ok = ::killpg(s->pid, sig) == 0;
  if (s->pidfd >= 0) ok = pidfd_send_signal(s->pidfd, sig) == 0 || ok;
  return ok;
}

ExitStatus Child::wait_exit(const std::shared_ptr<State>& s) {
  {
    std::lock_guard lock(s->m);
    if (s->reaped || s->exited) return s->status;
  }
  siginfo_t info{};
  int rc;
  do {
    info = {};
    rc = s->pidfd >= 0 ? ::waitid(P_PIDFD, static_cast<id_t>(s->pidfd), &info, WEXITED | WNOWAIT)
                       : ::waitid(P_PID, static_cast<id_t>(s->pid), &info, WEXITED | WNOWAIT);
  } while (rc != 0 && errno == EINTR);
  std::lock_guard lock(s->m);
  if (!s->reaped && !s->exited) {
    s->exited = true;
    s->status = rc == 0 ? status_from(info) : ExitStatus{std::nullopt, std::nullopt};
  }
  return s->status;
}

ExitStatus Child::wait(const std::shared_ptr<State>& s) {
  siginfo_t info{};
  if (s->pidfd >= 0) {
    // Wait without reaping, so a concurrent kill_group never signals a reused id.
    while (::waitid(P_PIDFD, static_cast<id_t>(s->pidfd), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
  }
  std::lock_guard lock(s->m);
  if (s->reaped) return s->status;
  int rc;
  do {
    info = {};
    rc = s->pidfd >= 0 ? ::waitid(P_PIDFD, static_cast<id_t>(s->pidfd), &info, WEXITED)
                       : ::waitid(P_PID, static_cast<id_t>(s->pid), &info, WEXITED);
  } while (rc != 0 && errno == EINTR);
  s->reaped = s->exited = true;
  s->status = rc == 0 ? status_from(info) : ExitStatus{std::nullopt, std::nullopt};
  return s->status;
}

ExitStatus Child::wait() { return wait(state_); }

std::optional<ExitStatus> Child::try_wait() {
  std::lock_guard lock(state_->m);
  if (state_->reaped) return state_->status;
  siginfo_t info{};
  const int rc = state_->pidfd >= 0
                     ? ::waitid(P_PIDFD, static_cast<id_t>(state_->pidfd), &info, WEXITED | WNOHANG)
                     : ::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOHANG);
  if (rc != 0 || info.si_pid == 0) return std::nullopt;
  state_->reaped = state_->exited = true;
  state_->status = status_from(info);
  return state_->status;
}

bool Child::reaped() const {
  std::lock_guard lock(state_->m);
  return state_->reaped;
}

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
  if (fds[2] >= 0 && stdin_data->empty()) close_fd(fds[2]);

  Captured cap;
  std::string* bufs[2] = {&cap.out, &cap.err};
  bool* truncs[2] = {&cap.out_truncated, &cap.err_truncated};
  const size_t caps[2] = {limits.stdout_cap, limits.stderr_cap};
  bool exited = false;
  bool limit_hit = false;
  std::optional<clock::time_point> drain_until;
  char chunk[65536];

  auto end_drain = [&] {
    if (!drain_until) drain_until = clock::now() + limits.drain;
  };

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
    auto until = drain_until ? drain_until : deadline;
    int wait_ms = -1;
    if (until) {
      wait_ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(*until - now).count()) + 1;
      if (wait_ms < 0) wait_ms = 0;
    }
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
      pfd[n] = {child.pidfd(), POLLIN, 0};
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
        // Not reaped yet: the zombie keeps the group id ours for the kills below.
        Child::wait_exit(child.share());
        exited = true;
        end_drain();
      } else if (k == 2) {
        ssize_t w;
        {
          SigpipeBlock no_sigpipe;  // a child that stops reading must answer EPIPE, not end us
          w = ::write(fds[2], stdin_data->data() + stdin_off, stdin_data->size() - stdin_off);
        }
        if (w > 0) stdin_off += static_cast<size_t>(w);
        if (w < 0 && errno != EAGAIN) close_fd(fds[2]);
        if (stdin_off >= stdin_data->size()) close_fd(fds[2]);
      } else {
        const ssize_t r = ::read(fds[k], chunk, sizeof chunk);
        if (r > 0) {
          std::string& b = *bufs[k];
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
  } else if (limits.kill_group_after) {
    child.kill_group(SIGKILL);
  }
  cap.status = child.wait();
  return cap;
}

}  // namespace vorn::proc
