#pragma once
// One hosted language server: its process in a kill-on-close job, the shared record, and the four
// threads that serve it (stdout reader, stderr reader, memory watchdog, exit waiter).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "modules/lsp/framing.hpp"
#include "platform/job.hpp"
#include "support/ipc.hpp"
#include "support/process.hpp"
#include "support/result.hpp"

namespace vorn::modules::lsp {

class LspState;

// When the memory watchdog looks: once after `grace`, then every `period`.
struct WatchdogTiming {
  std::chrono::milliseconds grace{std::chrono::seconds(120)};
  std::chrono::milliseconds period{std::chrono::seconds(30)};
};

inline constexpr uint64_t kDefaultMemoryBudgetMb = 4096;
inline constexpr size_t kStderrTailLines = 8;
inline constexpr size_t kStderrLineBytes = 512;
// How long the waiter lets the reader deliver the last messages before it reports the exit.
inline constexpr std::chrono::milliseconds kReaderGrace{500};

// The kept standard-error lines, oldest first.
class StderrTail {
 public:
  // Splits bytes into lines as they arrive: LF ends a line, a line keeps its first 512 bytes.
  void feed(std::string_view bytes, uint32_t id);
  // Ends a last line without its line feed.
  void finish(uint32_t id);
  std::string joined() const;

 private:
  void push_line(uint32_t id);
  mutable std::mutex m_;
  std::deque<std::string> lines_;
  std::string current_;  // touched by the stderr thread only
};

struct SpawnRequest {
  std::string command;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  std::filesystem::path root;
  uint64_t max_rss_mb = kDefaultMemoryBudgetMb;
  uint32_t id = 0;
  ipc::Channel on_message;
  ipc::Channel on_exit;
  std::weak_ptr<LspState> state;  // where the waiter removes the entry
  WatchdogTiming watchdog;
};

class LspSession {
 public:
  ~LspSession();  // the last holder is gone: kill, close the job, let the child go
  LspSession(const LspSession&) = delete;
  LspSession& operator=(const LspSession&) = delete;

  uint32_t id() const { return id_; }
  pid_t pid() const { return child_.command_pid(); }
  StdinSlot& input() { return input_; }
  // Set once the waiter's wait for the process has ended.
  bool stopped() const { return stopped_.load(std::memory_order_acquire); }
  // Ends the server: a blocked write gives up, the whole group is killed, the input is taken away.
  void kill();
  // As kill(), with the reason the exit record carries.
  void kill_with_reason(std::string reason);

 private:
  friend Result<std::shared_ptr<LspSession>> spawn_lsp_server(SpawnRequest req);
  LspSession(uint32_t id, proc::Child child, int in, int out, int err);

  void reader_main(ipc::Channel on_message);
  void stderr_main();
  void watchdog_main(uint64_t budget_mb, WatchdogTiming timing);
  void waiter_main(std::weak_ptr<LspState> state, ipc::Channel on_exit);
  // Waits until the fd is readable or the session is told to wind down; false for the latter.
  bool wait_readable(int fd);
  void reader_finished();
  void close_job();

  const uint32_t id_;
  proc::Child child_;
  const std::shared_ptr<proc::Child::State> shared_child_;
  StdinSlot input_;
  int out_fd_;
  int err_fd_;
  int wake_fd_;  // eventfd: the pipe readers stop waiting once it is readable

  std::mutex job_m_;
  std::optional<platform::KillOnCloseJob> job_;

  std::atomic<bool> killed_{false};
  std::atomic<bool> stopped_{false};
  std::mutex stop_m_;
  std::condition_variable stop_cv_;  // the watchdog sleeps on it
  int readers_left_ = 2;             // under stop_m_: the stdout and stderr threads still running
  std::condition_variable readers_cv_;

  StderrTail tail_;
  std::mutex reason_m_;
  std::optional<std::string> reason_;
};

// Starts the server and its threads (blocking). The text of a failure is the command's answer.
Result<std::shared_ptr<LspSession>> spawn_lsp_server(SpawnRequest req);

// The server's executable: the trimmed text looked up on PATH, or resolved against the current
// folder when it names a path. Nothing when it cannot be found.
std::optional<std::filesystem::path> find_lsp_executable(std::string_view command);

}  // namespace vorn::modules::lsp
