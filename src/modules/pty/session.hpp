#pragma once
// One terminal session: the shell's pseudo terminal, its input queue, and the three threads that move
// its output to the front end and report its exit.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "modules/workspace/env.hpp"
#include "platform/job.hpp"
#include "platform/pty.hpp"
#include "support/ipc.hpp"
#include "support/process.hpp"
#include "support/result.hpp"

namespace vorn::modules::pty {

// Counts the threads a state's sessions still run (readers, flushers, waiters, drop threads).
class SessionThreads {
 public:
  void enter();
  void leave();
  size_t running() const;
  // True once every thread has ended; false at the limit.
  bool wait_idle(std::chrono::milliseconds limit) const;

 private:
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  size_t running_ = 0;
};

inline constexpr size_t kReadChunk = 16384;
inline constexpr size_t kPendingCap = 4194304;
// While that much waits for the page, the reader stops reading and the shell's writes wait, as in any
// terminal; only a page that has taken nothing in for kPageStall has output dropped for a notice.
inline constexpr std::chrono::milliseconds kPageStall{5000};
// The most the flusher takes at a time, so the reader sees the page's progress in small steps.
inline constexpr size_t kFlushTake = 256 * 1024;
// Typed input waiting for a shell that does not read; beyond it pty_write answers EAGAIN.
inline constexpr size_t kInputQueueCap = 16 * 1024 * 1024;
inline constexpr std::string_view kBackpressureNotice =
    "\x1b" "c" "\x1b[2m[vorn: dropped output due to backpressure]\x1b[0m\r\n";

// The master side's input, written without blocking: what the terminal cannot take now waits in a
// queue that the reader thread drains when the terminal is writable again. Also wakes the reader.
class PtyIo {
 public:
  explicit PtyIo(std::shared_ptr<platform::PtyMaster> master);
  ~PtyIo();
  PtyIo(const PtyIo&) = delete;
  PtyIo& operator=(const PtyIo&) = delete;

  // Queues the bytes behind any earlier input; fails only when the terminal is gone or the queue full.
  Status write(std::string_view bytes);
  bool has_queued_input();
  void flush_queued_input();
  // The output stream ended: later writes fail with EIO.
  void end();
  // Tells the reader to stop (teardown).
  void shutdown();
  bool stopping() const { return stop_.load(); }
  int wake_fd() const { return wake_fd_; }
  void drain_wake();
  const platform::PtyMaster& master() const { return *master_; }

 private:
  void wake();
  std::shared_ptr<platform::PtyMaster> master_;
  int wake_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::string queue_;
  size_t queue_off_ = 0;
  bool ended_ = false;
};

// When the flusher sends what is pending: at once when the output began after a quiet spell (the
// echo of a key, a prompt) or the last message left a gather interval ago; output that keeps coming
// travels as one message per interval, so a burst of small reads is not a message each.
class FlushPacer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kGather = std::chrono::milliseconds(4);
  static constexpr Clock::duration kQuiet = std::chrono::milliseconds(1);

  // `lull`: how long the terminal was silent before the first of the pending bytes.
  Clock::time_point send_at(Clock::time_point now, Clock::duration lull) const {
    if (!last_ || lull >= kQuiet || now - *last_ >= kGather) return now;
    return *last_ + kGather;
  }
  // A message was taken for sending at `t`.
  void sent(Clock::time_point t) { last_ = t; }

 private:
  std::optional<Clock::time_point> last_;
};

// Output read but not yet sent, shared by the reader, the flusher and the waiter.
struct PtyOutputBuffer {
  std::mutex m;
  std::condition_variable wake;
  std::string pending;
  bool reader_done = false;  // under m
  // When output was last appended, and the silence before the first pending byte (under m).
  std::chrono::steady_clock::time_point last_append{};
  std::chrono::steady_clock::duration lull{};
  // When the flusher last took pending bytes to send (under m).
  std::chrono::steady_clock::time_point taken_at = std::chrono::steady_clock::now();
  // Held across take-and-send by the flusher and the waiter, so no byte is sent after a later one or
  // after the exit code.
  std::mutex send_m;
  std::atomic<bool> closed{false};
};

struct PtySession {
  uint32_t id = 0;
  std::optional<platform::KillOnCloseJob> job;
  std::shared_ptr<PtyIo> writer;
  std::shared_ptr<std::atomic<bool>> exited;
  std::mutex killer_m;
  std::shared_ptr<proc::Child::State> killer;
  std::mutex master_m;
  std::shared_ptr<platform::PtyMaster> master;
  uint32_t pid = 0;
  std::shared_ptr<SessionThreads> threads;
};

struct SessionRequest {
  uint32_t id = 0;
  uint16_t cols = 0, rows = 0;
  std::optional<std::string> cwd;
  workspace::WorkspaceEnv env;
  bool blocks = false;
  // A private terminal: its shell keeps no history file.
  bool private_shell = false;
  std::optional<std::string> shell;
  // The key the shell's integration marks carry (see marks.hpp).
  std::string mark_key;
  ipc::Channel on_data, on_exit;
};

// What a session needs of the table that holds it: the count of the threads its sessions run, and
// its removal from the table once its shell has ended (answering the session when it was still there).
struct SessionTable {
  std::shared_ptr<SessionThreads> threads;
  std::function<std::shared_ptr<PtySession>(uint32_t id)> remove;
};

// Creates the session under PTY_LIFECYCLE_LOCK and starts its threads. Nothing is left behind on failure.
Result<std::shared_ptr<PtySession>> create_pty_session(ipc::App* app, const SessionTable& table, SessionRequest req);
// Releases one reference under PTY_LIFECYCLE_LOCK; the last one tears the session down there.
void drop_session_serialized(std::shared_ptr<PtySession> session);
// Runs drop_session_serialized on a thread "vorn-pty-drop-<id>"; with `timed` it logs how long it took.
void spawn_drop_thread(std::shared_ptr<PtySession> session, bool timed);
// The shell given, when it names one of the installed shells; otherwise none (the default shell).
std::optional<std::string> resolve_shell_override(const std::optional<std::string>& shell);

}  // namespace vorn::modules::pty
