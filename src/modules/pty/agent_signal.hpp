#pragma once
// Coding-agent activity from a session's output: the OSC scanner collects operating-system-command
// payloads, and the watcher turns OSC 133 command marks, OSC 777 notify and OSC 9 sequences into
// agent signals ("started", "working", "attention", "finished", "exited"). Command marks count only
// with the session's mark key: output cannot start or end an agent by printing them.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::modules::pty {

inline constexpr size_t kMaxOscPayload = 2048;

// kind, and the agent id for "started".
using AgentSignalFn = std::function<void(std::string_view kind, std::optional<std::string_view> agent)>;

class AgentActivityWatcher {
 public:
  // Without a key no command mark counts.
  explicit AgentActivityWatcher(std::string mark_key = {}) : mark_key_(std::move(mark_key)) {}
  // Scans the raw bytes of one read; each complete payload is interpreted at once.
  void scan(std::string_view bytes, const AgentSignalFn& emit);
  // Interprets one complete OSC payload (the bytes after ESC "]").
  void handle_payload(std::string_view payload, const AgentSignalFn& emit);
  // The session's output ended.
  void end_of_output(const AgentSignalFn& emit);

  bool active() const { return active_; }
  bool waiting() const { return waiting_; }

 private:
  void attention_if_active(const AgentSignalFn& emit);
  void start_if_needed(std::string_view agent, const AgentSignalFn& emit);
  void handle_command_start(std::string_view rest, const AgentSignalFn& emit);

  std::string mark_key_;
  bool active_ = false;
  bool waiting_ = false;
  int state_ = 0;  // 0 ground, 1 ESC, 2 payload, 3 ESC inside payload
  std::string payload_;
};

// The agent id a command line starts, if any: the first word (options skipped) whose base name is an
// agent id or an id followed by "-".
std::optional<std::string_view> agent_of_command_line(std::string_view line);

}  // namespace vorn::modules::pty
