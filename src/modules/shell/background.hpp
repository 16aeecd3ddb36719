#pragma once
// Background jobs: a shell process that outlives the call that started it, its two streams merged into
// one bounded ring addressed by absolute byte offsets.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/shell/command.hpp"
#include "modules/workspace/registry.hpp"
#include "support/process.hpp"

namespace vorn::modules::shell {

class ShellState;

// The most recent `cap` bytes of a job's output and the counts of what was ever appended and dropped.
class OutputRing {
 public:
  static constexpr size_t kCap = 4 * 1024 * 1024;
  static constexpr size_t kInitial = 64 * 1024;
  explicit OutputRing(size_t cap = kCap, size_t initial = kInitial);

  void push(std::string_view bytes);
  // The bytes held from position `index` of the window to its end (nothing at or past the end).
  std::string read_from(uint64_t index) const;
  // The absolute offset of the oldest byte held.
  uint64_t start() const { return total_ >= size_ ? total_ - size_ : 0; }
  uint64_t total() const { return total_; }
  uint64_t dropped() const { return dropped_; }
  size_t size() const { return size_; }
  size_t capacity() const { return buf_.size(); }

 private:
  void drop_front(size_t n);
  void append(const char* p, size_t n);
  void grow(size_t need);

  std::vector<char> buf_;
  size_t head_ = 0;  // index of the oldest byte in buf_
  size_t size_ = 0;
  size_t cap_;
  uint64_t total_ = 0;
  uint64_t dropped_ = 0;
};

struct BackgroundJob {
  BackgroundJob(std::string command, std::optional<std::string> cwd, proc::Child child, uint64_t started_at_ms)
      : command(std::move(command)), cwd(std::move(cwd)), child(std::move(child)), started_at_ms(started_at_ms) {}
  // Dropping the last reference kills whatever is left of the job (the child is contained).
  ~BackgroundJob() = default;

  const std::string command;
  const std::optional<std::string> cwd;
  proc::Child child;
  const uint64_t started_at_ms;

  std::mutex output_m;
  OutputRing output;

  std::atomic<int32_t> exit_code{0};
  std::atomic<bool> exited{false};
  std::atomic<bool> wait_failed{false};

  // Kills the job's shell and everything it started; nothing once all of it is gone.
  void kill();
  std::optional<int32_t> exit_code_if_known() const;
};

struct BackgroundLogsChunk {
  std::string bytes;
  uint64_t next_offset = 0;
  uint64_t dropped = 0;
  bool exited = false;
  std::optional<int32_t> exit_code;
};
ipc::ordered_json to_json(const BackgroundLogsChunk& c);

Result<uint32_t> spawn_background_job(ShellState& state, const workspace::WorkspaceRegistry& registry,
                                      std::string_view command, const std::optional<std::string>& cwd,
                                      const std::optional<WorkspaceEnv>& env,
                                      std::string_view local_shell = kLocalShell);
Result<BackgroundLogsChunk> background_logs(ShellState& state, uint32_t handle, std::optional<uint64_t> since);
void kill_background_job(ShellState& state, uint32_t handle);
ipc::ordered_json list_background_jobs(ShellState& state);

}  // namespace vorn::modules::shell
