#include "modules/pty/session.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "modules/pty/agent_signal.hpp"
#include "modules/pty/da_filter.hpp"
#include "modules/pty/shell_init.hpp"
#include "support/errors.hpp"
#include "support/fatal.hpp"
#include "support/log.hpp"
#include "support/runtime.hpp"
#include "support/text.hpp"

namespace vorn::modules::pty {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
constexpr std::string_view kSessionLog = "vorn_lib::modules::pty::session";

// Held for the whole creation of a session and for the release of one, so pseudo terminals are never
// created and torn down at the same time. Never taken while the PtyState lock is held.
std::mutex& pty_lifecycle_lock() {
  static std::mutex PTY_LIFECYCLE_LOCK;
  return PTY_LIFECYCLE_LOCK;
}

// Set while this thread holds PTY_LIFECYCLE_LOCK to release a session reference.
thread_local bool t_releasing = false;

void start_thread(const std::shared_ptr<SessionThreads>& threads, std::string name, std::function<void()> body,
                  std::string_view failure) {
  threads->enter();
  // The body's captures are gone before the thread counts as ended.
  if (!rt::spawn_thread(std::move(name), [threads, body = std::move(body)]() mutable {
        body();
        body = nullptr;
        threads->leave();
      }))
    fatal(failure);
}

void pty_session_teardown(PtySession& s) {
  {
    std::lock_guard lock(s.killer_m);
    if (s.killer) (void)proc::Child::kill_group(s.killer, SIGKILL);
  }
  if (s.job) s.job->close();
  {
    std::lock_guard lock(s.killer_m);
    s.killer.reset();
  }
  if (s.writer) s.writer->shutdown();
  s.writer.reset();
  {
    std::lock_guard lock(s.master_m);
    s.master.reset();
  }
  s.exited.reset();
}

// The deleter of every session: the last reference may go anywhere (a command that still held one, the
// map under its lock); the teardown itself always runs under PTY_LIFECYCLE_LOCK.
void release_session(PtySession* s) {
  if (t_releasing) {
    pty_session_teardown(*s);
    delete s;
    return;
  }
  const uint32_t id = s->id;
  auto threads = s->threads;
  start_thread(
      threads, "vorn-pty-drop-" + std::to_string(id),
      [s] {
        std::lock_guard lock(pty_lifecycle_lock());
        pty_session_teardown(*s);
        delete s;
      },
      "spawn pty drop thread");
}

bool slave_closed(int master_fd) {
  pollfd p{master_fd, 0, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP);
}

// The reader thread of a session. Each chunk the shell writes goes through the steps in order:
// agent signals are seen in the raw bytes, device-attribute queries are answered and taken out, and
// what is left is emitted to the flusher's buffer.
class PtyReader {
 public:
  PtyReader(ipc::App* app, Clock::time_point start, std::shared_ptr<PtyIo> io,
            std::shared_ptr<std::atomic<bool>> first_byte_seen, std::shared_ptr<PtyOutputBuffer> out, uint32_t id,
            std::string mark_key, std::shared_ptr<std::atomic<bool>> exited)
      : start_(start),
        io_(std::move(io)),
        exited_(std::move(exited)),
        first_byte_seen_(std::move(first_byte_seen)),
        out_(std::move(out)),
        watcher_(std::move(mark_key)),
        signal_([app, id](std::string_view kind, std::optional<std::string_view> agent) {
          if (!app) return;
          app->emit("vorn:agent-signal",
                    ipc::json{{"id", id}, {"kind", kind}, {"agent", agent ? ipc::json(*agent) : ipc::json(nullptr)}});
        }) {
    buf_.resize(kReadChunk);
    chunk_.reserve(kReadChunk);
  }

  void run() {
    while (read()) {
    }
    finish();
  }

 private:
  // Waits for output (or for queued input to go out) and takes what came; false once the terminal
  // or the session has ended.
  bool read() {
    const int fd = io_->master().fd();
    // Held back, the reader still writes queued input and sees a teardown, and looks again soon.
    const bool held = held_back();
    const bool queued = io_->has_queued_input();
    pollfd fds[2] = {{held && !queued ? -1 : fd, static_cast<short>((held ? 0 : POLLIN) | (queued ? POLLOUT : 0)), 0},
                     {io_->wake_fd(), POLLIN, 0}};
    if (::poll(fds, 2, held ? 10 : -1) < 0) {
      if (errno == EINTR) return true;
      log::debug(kSessionLog, "pty reader ended: {}", last_os_error_text());
      return false;
    }
    if (fds[1].revents) {
      io_->drain_wake();
      if (io_->stopping()) {
        // A teardown can come while the shell's last output still waits in the terminal: take it first.
        ssize_t n;
        while ((n = ::read(fd, buf_.data(), buf_.size())) > 0 || (n < 0 && errno == EINTR))
          if (n > 0) take(std::string_view(buf_.data(), static_cast<size_t>(n)));
        return false;
      }
    }
    if (fds[0].revents & POLLOUT) io_->flush_queued_input();
    if (held || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) return true;
    const ssize_t n = ::read(fd, buf_.data(), buf_.size());
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) return true;
      log::debug(kSessionLog, "pty reader ended: {}", last_os_error_text());
      return false;
    }
    if (n == 0) return false;
    take(std::string_view(buf_.data(), static_cast<size_t>(n)));
    return true;
  }

  // The page has a full buffer waiting and is taking it in; a shell that has exited is read to the
  // end at once, so its waiter finds all of its output.
  bool held_back() {
    if (exited_->load()) return false;
    std::lock_guard lock(out_->m);
    return out_->pending.size() + kReadChunk > kPendingCap && Clock::now() - out_->taken_at < kPageStall;
  }

  void take(std::string_view data) {
    if (!first_byte_seen_->exchange(true))
      log::debug(kSessionLog, "pty first byte after {}ms",
                 std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count());
    signal_agents(data);
    answer_device_attributes(data);
    emit();
  }

  void signal_agents(std::string_view data) { watcher_.scan(data, signal_); }

  // Leaves in chunk_ what the page sees; the answers go back to the shell.
  void answer_device_attributes(std::string_view data) {
    chunk_.clear();
    answers_.clear();
    filter_.filter(data, chunk_, answers_);
    if (!answers_.empty()) (void)io_->write(answers_);
  }

  // Appends chunk_ to the flusher's buffer; past its cap the buffer is dropped for a notice.
  void emit() {
    if (chunk_.empty()) return;
    {
      std::lock_guard lock(out_->m);
      const auto now = Clock::now();
      if (out_->pending.empty()) out_->lull = now - out_->last_append;
      out_->last_append = now;
      if (out_->pending.size() + chunk_.size() > kPendingCap) {
        dropped_ += out_->pending.size();
        out_->pending.clear();
        out_->pending += kBackpressureNotice;
      }
      out_->pending += chunk_;
    }
    out_->wake.notify_all();
  }

  void finish() {
    io_->end();
    watcher_.end_of_output(signal_);
    {
      std::lock_guard lock(out_->m);
      out_->reader_done = true;
    }
    out_->wake.notify_all();
    if (dropped_ != 0) log::warn(kSessionLog, "pty backpressure: dropped {} bytes (cap {})", dropped_, kPendingCap);
  }

  const Clock::time_point start_;
  const std::shared_ptr<PtyIo> io_;
  const std::shared_ptr<std::atomic<bool>> exited_;
  const std::shared_ptr<std::atomic<bool>> first_byte_seen_;
  const std::shared_ptr<PtyOutputBuffer> out_;
  AgentActivityWatcher watcher_;
  const AgentSignalFn signal_;
  DaFilter filter_;
  std::vector<char> buf_;
  std::string chunk_, answers_;
  uint64_t dropped_ = 0;
};

void pty_session_flusher(std::shared_ptr<PtyOutputBuffer> out, ipc::Channel on_data) {
  std::string batch;
  FlushPacer pacer;
  for (;;) {
    Clock::duration lull;
    {
      std::unique_lock lock(out->m);
      while (out->pending.empty()) {
        if (out->closed) return;
        out->wake.wait_for(lock, 50ms);
      }
      lull = out->lull;
    }
    // Output that keeps coming is gathered into the next message.
    std::this_thread::sleep_until(pacer.send_at(Clock::now(), lull));
    std::lock_guard send(out->send_m);
    if (out->closed) return;  // the waiter has sent the rest, and the exit code follows
    {
      std::lock_guard lock(out->m);
      if (out->pending.size() <= kFlushTake) {
        batch.swap(out->pending);
      } else {
        batch.assign(out->pending, 0, kFlushTake);
        out->pending.erase(0, kFlushTake);
      }
      out->taken_at = Clock::now();
    }
    if (batch.empty()) continue;
    pacer.sent(Clock::now());
    if (!on_data.send(std::string_view(batch))) {
      log::debug(kSessionLog, "pty flusher exiting, channel closed: {}", "channel closed");
      return;
    }
    batch.clear();
  }
}

void pty_session_waiter(std::function<std::shared_ptr<PtySession>(uint32_t)> remove, std::shared_ptr<proc::Child> child,
                        std::shared_ptr<std::atomic<bool>> exited, std::shared_ptr<platform::PtyMaster> master,
                        std::shared_ptr<PtyOutputBuffer> out, ipc::Channel on_data, ipc::Channel on_exit, uint32_t id) {
  const proc::ExitStatus status = child->wait();
  int code = -1;
  if (status.code || status.signal)
    code = status.as_code();
  else
    log::warn(kSessionLog, "pty child wait failed: {}", "no exit status");
  exited->store(true);

  // The reader has the shell's last output to read. When the terminal's other side is closed it ends
  // as soon as that is read; otherwise a process the shell left behind still holds it, and 50 ms do.
  {
    std::unique_lock lock(out->m);
    const auto begin = Clock::now();
    while (!out->reader_done) {
      const auto now = Clock::now();
      if (now - begin >= (slave_closed(master->fd()) ? 5000ms : 50ms)) break;
      out->wake.wait_for(lock, 5ms);
    }
  }
  {
    std::lock_guard send(out->send_m);
    std::string last;
    {
      std::lock_guard lock(out->m);
      last.swap(out->pending);
    }
    if (!last.empty() && !on_data.send(std::string_view(last)))
      log::debug(kSessionLog, "pty final-data send failed (channel closed): {}", "channel closed");
    out->closed = true;
  }
  out->wake.notify_all();
  if (!on_exit.send(ipc::json(code))) log::debug(kSessionLog, "pty exit send failed (channel closed): {}", "channel closed");
  master.reset();
  if (auto s = remove(id)) drop_session_serialized(std::move(s));
}

}  // namespace

// SessionThreads ---------------------------------------------------------------------------------

void SessionThreads::enter() {
  std::lock_guard lock(m_);
  ++running_;
}

void SessionThreads::leave() {
  std::lock_guard lock(m_);
  --running_;
  cv_.notify_all();
}

size_t SessionThreads::running() const {
  std::lock_guard lock(m_);
  return running_;
}

bool SessionThreads::wait_idle(std::chrono::milliseconds limit) const {
  std::unique_lock lock(m_);
  return cv_.wait_for(lock, limit, [&] { return running_ == 0; });
}

// PtyIo ------------------------------------------------------------------------------------------

PtyIo::PtyIo(std::shared_ptr<platform::PtyMaster> master) : master_(std::move(master)) {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) fatal("pty wake eventfd: " + last_os_error_text());
}

PtyIo::~PtyIo() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void PtyIo::wake() {
  const uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
}

void PtyIo::drain_wake() {
  uint64_t v;
  [[maybe_unused]] auto n = ::read(wake_fd_, &v, sizeof v);
}

Status PtyIo::write(std::string_view bytes) {
  std::lock_guard lock(m_);
  if (ended_) return err(os_error_text(EIO));
  const size_t queued = queue_.size() - queue_off_;
  if (queued + bytes.size() > kInputQueueCap) return err(os_error_text(EAGAIN));
  if (queued == 0) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(master_->fd(), bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && errno != EAGAIN) {
        return err(last_os_error_text());
      } else {
        break;
      }
    }
    if (bytes.empty()) return {};
    queue_.clear();
    queue_off_ = 0;
  }
  queue_.append(bytes);
  wake();
  return {};
}

bool PtyIo::has_queued_input() {
  std::lock_guard lock(m_);
  return queue_off_ < queue_.size();
}

void PtyIo::flush_queued_input() {
  std::lock_guard lock(m_);
  while (queue_off_ < queue_.size()) {
    const ssize_t n = ::write(master_->fd(), queue_.data() + queue_off_, queue_.size() - queue_off_);
    if (n > 0) {
      queue_off_ += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n < 0 && errno != EAGAIN) queue_off_ = queue_.size();  // the terminal is gone
      break;
    }
  }
  if (queue_off_ == queue_.size()) {
    queue_.clear();
    queue_off_ = 0;
  } else if (queue_off_ > (1u << 20) && queue_off_ > queue_.size() / 2) {
    queue_.erase(0, queue_off_);
    queue_off_ = 0;
  }
}

void PtyIo::end() {
  std::lock_guard lock(m_);
  ended_ = true;
  queue_.clear();
  queue_.shrink_to_fit();
  queue_off_ = 0;
}

void PtyIo::shutdown() {
  stop_.store(true);
  wake();
}

// Sessions ---------------------------------------------------------------------------------------

std::optional<std::string> resolve_shell_override(const std::optional<std::string>& shell) {
  if (!shell) return std::nullopt;
  const std::string t(text::trim(*shell));
  if (t.empty()) return std::nullopt;
  std::error_code ec;
  const auto canon = fs::canonical(t, ec);
  const bool have_canon = !ec;
  for (const auto& entry : list_installed_shells()) {
    if (entry.path == t) return t;
    if (!have_canon) continue;
    const auto c = fs::canonical(entry.path, ec);
    if (!ec && c == canon) return t;
  }
  log::warn("vorn_lib::modules::pty::shell_init", "ignoring non-enumerated shell override '{}'", t);
  return std::nullopt;
}

Result<std::shared_ptr<PtySession>> create_pty_session(ipc::App* app, const SessionTable& table, SessionRequest req) {
  std::lock_guard lifecycle(pty_lifecycle_lock());
  auto opened = platform::PtyMaster::open(req.rows, req.cols);
  if (!opened) return std::move(opened).take_error();
  std::shared_ptr<platform::PtyMaster> master = std::move(*opened);

  const auto shell = resolve_shell_override(req.shell);
  std::optional<std::string> distro;
  if (req.env.is_wsl()) distro = req.env.distro;
  auto cmd = build_pty_command(req.cwd, distro, req.blocks, shell, req.mark_key);
  if (!cmd) return std::move(cmd).take_error();
  set_private_shell(*cmd, req.private_shell);

  proc::Spec spec;
  spec.program = cmd->program;
  spec.args = cmd->args;
  spec.cwd = cmd->cwd;
  spec.env = cmd->env;
  spec.group = proc::Spec::Group::NewSession;
  proc::Stdio stdio;
  stdio.tty_path = master->slave_path();
  auto spawned = proc::Child::spawn(spec, stdio);
  if (!spawned) return std::move(spawned).take_error();
  // From here the child is owned: dropping it on any way out kills its group.
  auto child = std::make_shared<proc::Child>(std::move(*spawned));

  auto writer = std::make_shared<PtyIo>(master);
  const uint32_t pid = child->pid() > 0 ? static_cast<uint32_t>(child->pid()) : 0;

  std::optional<platform::KillOnCloseJob> job;
  if (pid != 0) {
    auto j = platform::assign_kill_on_close_job(*child);
    if (j)
      job.emplace(std::move(*j));
    else
      log::warn(kSessionLog, "pty job-object setup failed for pid={}: {}", pid, j.error());
  }

  auto exited = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<PtySession> session(new PtySession, release_session);
  session->id = req.id;
  session->job = std::move(job);
  session->writer = writer;
  session->exited = exited;
  session->killer = child->share();
  session->master = master;
  session->pid = pid;
  session->threads = table.threads;

  auto out = std::make_shared<PtyOutputBuffer>();
  out->pending.reserve(kReadChunk);
  auto first_byte_seen = std::make_shared<std::atomic<bool>>(false);
  const auto start = Clock::now();
  const uint32_t id = req.id;
  start_thread(
      table.threads, "vorn-pty-reader",
      [app, start, writer, first_byte_seen, out, id, key = req.mark_key, exited] {
        PtyReader(app, start, writer, first_byte_seen, out, id, key, exited).run();
      },
      "spawn pty reader thread");
  start_thread(
      table.threads, "vorn-pty-flusher", [out, on_data = req.on_data] { pty_session_flusher(out, on_data); },
      "spawn pty flusher thread");
  start_thread(
      table.threads, "vorn-pty-waiter",
      [remove = table.remove, child, exited, master, out, on_data = req.on_data, on_exit = req.on_exit, id] {
        pty_session_waiter(remove, child, exited, master, out, on_data, on_exit, id);
      },
      "spawn pty waiter thread");
  return session;
}

void drop_session_serialized(std::shared_ptr<PtySession> session) {
  std::lock_guard lifecycle(pty_lifecycle_lock());
  t_releasing = true;
  session.reset();
  t_releasing = false;
}

void spawn_drop_thread(std::shared_ptr<PtySession> session, bool timed) {
  const uint32_t id = session->id;
  auto threads = session->threads;
  start_thread(
      threads, "vorn-pty-drop-" + std::to_string(id),
      [session = std::move(session), timed, id]() mutable {
        const auto begin = Clock::now();
        drop_session_serialized(std::move(session));
        if (timed)
          log::info(kSessionLog, "pty session id={} dropped in {}ms", id,
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count());
      },
      "spawn pty drop thread");
}

}  // namespace vorn::modules::pty
