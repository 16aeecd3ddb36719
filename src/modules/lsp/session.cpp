#include "modules/lsp/session.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "modules/lsp/lsp.hpp"
#include "modules/lsp/toolchain.hpp"
#include "platform/memory.hpp"
#include "support/errors.hpp"
#include "support/log.hpp"
#include "support/runtime.hpp"
#include "support/text.hpp"

namespace vorn::modules::lsp {
namespace {

constexpr std::string_view kSessionLog = "vorn_lib::modules::lsp::session";
constexpr uint64_t kMiB = 1024 * 1024;
constexpr size_t kStderrChunkBytes = 4096;

std::string code_text(const std::optional<int>& code) {
  return code ? fmt::format("Some({})", *code) : std::string("None");
}

}  // namespace

// ---- standard-error tail ----

void StderrTail::feed(std::string_view bytes, uint32_t id) {
  for (char c : bytes) {
    if (c == '\n') {
      push_line(id);
    } else if (current_.size() < kStderrLineBytes) {
      current_.push_back(c);
    }
  }
}

void StderrTail::finish(uint32_t id) { push_line(id); }

void StderrTail::push_line(uint32_t id) {
  if (current_.empty()) return;
  std::string line = text::utf8_lossy(current_);
  current_.clear();
  log::debug(kSessionLog, "lsp id={} stderr: {}", id, line);
  std::lock_guard lock(m_);
  if (lines_.size() >= kStderrTailLines) lines_.pop_front();
  lines_.push_back(std::move(line));
}

std::string StderrTail::joined() const {
  std::lock_guard lock(m_);
  std::string out;
  for (const auto& l : lines_) {
    if (!out.empty()) out.push_back('\n');
    out += l;
  }
  return out;
}

// ---- the session ----

LspSession::LspSession(uint32_t id, proc::Child child, std::shared_ptr<StdinSlot> in, int out, int err)
    : id_(id),
      child_(std::move(child)),
      shared_child_(child_.share()),
      input_(std::move(in)),
      out_fd_(out),
      err_fd_(err),
      wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

LspSession::~LspSession() {
  if (!child_.reaped()) kill();
  close_job();
  input_->close();
  for (int fd : {out_fd_, err_fd_, wake_fd_})
    if (fd >= 0) ::close(fd);
  // child_ goes last: it reaps a child that no waiter got to.
}

void LspSession::kill() {
  killed_.store(true, std::memory_order_release);
  // The signal goes before the input closes: a server that ends on the end of its input would
  // otherwise report its own code instead of the kill's.
  input_->cancel();
  proc::Child::kill_held_group(shared_child_, SIGKILL);
  input_->close();
}

void LspSession::kill_with_reason(std::string reason) {
  {
    std::lock_guard lock(reason_m_);
    if (!reason_) reason_ = std::move(reason);
  }
  kill();
}

void LspSession::close_job() {
  std::optional<platform::KillOnCloseJob> job;
  {
    std::lock_guard lock(job_m_);
    job.swap(job_);
  }
  if (job) job->close();
}

bool LspSession::wait_readable(int fd) {
  pollfd p[2] = {{fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  while (true) {
    const int r = ::poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return true;  // let the read report it
    if (p[1].revents) return false;
    if (p[0].revents) return true;
  }
}

void LspSession::reader_finished() {
  std::lock_guard lock(stop_m_);
  --readers_left_;
  readers_cv_.notify_all();
}

void LspSession::reader_main(ipc::Channel on_message) {
  FrameDecoder decoder;
  std::vector<std::string> messages;
  while (wait_readable(out_fd_)) {
    char* room = decoder.prepare(kReadChunkBytes);
    const ssize_t n = ::read(out_fd_, room, kReadChunkBytes);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      log::debug(kSessionLog, "lsp id={} stdout ended: {}", id_, os_error_text(errno));
      break;
    }
    decoder.commit(static_cast<size_t>(n));
    messages.clear();
    if (auto error = decoder.extract(messages)) {
      // What this read completed before the fault is dropped with it.
      const std::string why = error->text();
      log::error(kSessionLog, "lsp id={}: {}; killing server", id_, why);
      // A header that never ends is no crash to restart after; the other faults end it as one.
      if (error->kind == LspFrameError::Kind::HeaderTooLarge)
        kill_with_reason(why);
      else
        kill();
      break;
    }
    // Everything this read completed goes to the page in one delivery, still one message per frame.
    if (!messages.empty() && !on_message.send_batch(messages)) {
      log::info(kSessionLog, "lsp id={}: channel closed; killing server", id_);
      kill();
      break;
    }
  }
  ::close(out_fd_);
  out_fd_ = -1;
  reader_finished();
}

void LspSession::stderr_main() {
  char chunk[kStderrChunkBytes];
  while (wait_readable(err_fd_)) {
    const ssize_t n = ::read(err_fd_, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    tail_.feed(std::string_view(chunk, static_cast<size_t>(n)), id_);
  }
  tail_.finish(id_);
  ::close(err_fd_);
  err_fd_ = -1;
  reader_finished();
}

void LspSession::watchdog_main(uint64_t budget_mb, WatchdogTiming timing) {
  auto is_stopped = [this] { return stopped(); };
  std::unique_lock lock(stop_m_);
  if (stop_cv_.wait_for(lock, timing.grace, is_stopped)) return;
  while (true) {
    lock.unlock();
    std::optional<uint64_t> bytes;
    {
      // Only while the server has not ended: its pid cannot belong to another process then.
      std::lock_guard child_lock(shared_child_->m);
      if (!shared_child_->exited) bytes = platform::resident_set_bytes(shared_child_->command_pid);
    }
    if (bytes) {
      const uint64_t resident_mb = *bytes / kMiB;
      if (resident_mb > budget_mb) {
        log::warn(kSessionLog, "lsp id={} rss {} MB over budget {} MB; killing", id_, resident_mb, budget_mb);
        kill_with_reason(fmt::format("Killed after exceeding the {} MB memory budget ({} MB resident).", budget_mb,
                                     resident_mb));
        return;
      }
    }
    lock.lock();
    if (stop_cv_.wait_for(lock, timing.period, is_stopped)) return;
  }
}

void LspSession::waiter_main(std::weak_ptr<LspState> state, ipc::Channel on_exit) {
  // The exited leader stays unreaped until the job is closed: its pid keeps the group id from being reused.
  const proc::ExitStatus status = proc::Child::wait_exit(shared_child_);
  std::optional<int> code;
  if (status.code) {
    code = *status.code;
  } else if (status.signal) {
    // Our own kills report 1; another signal reports as a shell would.
    code = killed_.load(std::memory_order_acquire) ? 1 : 128 + *status.signal;
  } else {
    log::warn(kSessionLog, "lsp id={} wait failed: {}", id_, "no exit status");
  }
  {
    std::lock_guard lock(stop_m_);
    stopped_.store(true, std::memory_order_release);
  }
  stop_cv_.notify_all();
  // What the server started ends with it; a pipe that such a process still holds would otherwise
  // keep the readers, and with them the session, alive.
  close_job();
  {
    std::unique_lock lock(stop_m_);
    readers_cv_.wait_for(lock, kReaderGrace, [this] { return readers_left_ == 0; });
  }
  const uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  proc::Child::wait(shared_child_);

  if (auto s = state.lock()) s->servers.remove(id_);
  log::info(kSessionLog, "lsp id={} exited code={}", id_, code_text(code));

  std::optional<std::string> reason;
  {
    std::lock_guard lock(reason_m_);
    reason.swap(reason_);
  }
  ipc::json payload = ipc::json::object();
  payload["code"] = code ? ipc::json(*code) : ipc::json(nullptr);
  payload["stderrTail"] = tail_.joined();
  payload["reason"] = reason ? ipc::json(*reason) : ipc::json(nullptr);
  if (!on_exit.send(payload)) log::debug(kSessionLog, "lsp id={} exit send failed (channel closed)", id_);
}

// ---- start ----

std::optional<std::filesystem::path> find_lsp_executable(std::string_view command) {
  const std::string_view name = text::trim(command);
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos && name.front() != '/') {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::current_path(ec);
    if (ec) base = "/";
    return proc::find_executable((base / name).lexically_normal().string());
  }
  return proc::find_executable(name);
}

Result<std::shared_ptr<LspSession>> spawn_lsp_server(SpawnRequest req) {
  const auto exe = find_lsp_executable(req.command);
  if (!exe) return err("lsp: binary not found: " + req.command);

  proc::Spec spec;
  spec.program = exe->string();
  spec.args = std::move(req.args);
  spec.cwd = req.root;
  // Contained: what the server starts, even outside its group, ends with it and with this program.
  spec.contain = true;
  // Through the toolchain manager's proxy the server comes from the person's toolchain, never
  // from one that the project's toolchain file names.
  auto pinned = pin_rustup_toolchain(*exe, req.env);
  if (!pinned) return std::move(pinned).take_error();
  for (auto& [k, v] : req.env) spec.env.emplace_back(std::move(k), std::move(v));
  for (auto& [k, v] : *pinned) spec.env.emplace_back(std::move(k), std::move(v));
  proc::Stdio stdio;
  stdio.in = stdio.out = stdio.err = proc::Io::Pipe;
  auto spawned = proc::Child::spawn(spec, stdio);
  if (!spawned) return err(fmt::format("lsp spawn failed for {}: {}", exe->string(), spawned.error()));
  proc::Child child = std::move(*spawned);

  const int in = child.take_stdin();
  const int out = child.take_stdout();
  const int errfd = child.take_stderr();
  if (in < 0 || out < 0 || errfd < 0) {
    for (int fd : {in, out, errfd})
      if (fd >= 0) ::close(fd);
    child.kill_group(SIGKILL);
    return err(in < 0 ? "lsp: no stdin pipe" : out < 0 ? "lsp: no stdout pipe" : "lsp: no stderr pipe");
  }

  auto job = platform::assign_kill_on_close_job(child);
  if (!job) log::warn(kSessionLog, "lsp job-object setup failed for pid={}: {}", child.pid(), job.error());

  auto input = std::make_shared<StdinSlot>(in);
  std::shared_ptr<LspSession> session(new LspSession(req.id, std::move(child), input, out, errfd));
  if (job) session->job_ = std::move(*job);

  const std::string id = std::to_string(req.id);
  if (!rt::spawn_thread("vorn-lsp-writer-" + id, [input] { input->run_writer(); })) {
    session->kill();
    return err("lsp: could not start thread vorn-lsp-writer-" + id);
  }
  auto start = [&](const std::string& name, rt::Task body) -> Status {
    if (rt::spawn_thread(name + id, std::move(body))) return {};
    // The threads already running hold the session; the server must not outlive the failed start.
    session->kill();
    return err("lsp: could not start thread " + name + id);
  };
  if (auto s = start("vorn-lsp-reader-", [session, ch = req.on_message] { session->reader_main(ch); }); !s)
    return std::move(s).take_error();
  if (auto s = start("vorn-lsp-stderr-", [session] { session->stderr_main(); }); !s) return std::move(s).take_error();
  if (auto s = start("vorn-lsp-memwatch-",
                     [session, mb = req.max_rss_mb, t = req.watchdog] { session->watchdog_main(mb, t); });
      !s)
    return std::move(s).take_error();
  if (auto s = start("vorn-lsp-waiter-",
                     [session, st = req.state, ch = req.on_exit] { session->waiter_main(st, ch); });
      !s)
    return std::move(s).take_error();
  return session;
}

}  // namespace vorn::modules::lsp
