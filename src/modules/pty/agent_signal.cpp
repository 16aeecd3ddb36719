/*
 * Turns a session's raw output into agent signals. scan keeps a four-state byte scanner across
 * reads, collects each OSC payload into payload_ and passes every complete one to handle_payload.
 * That method reads OSC 9 and OSC 777 notifications and OSC 133 marks (the marks only through
 * own_mark with the session's key) and updates active_ and waiting_, which decide what each
 * sequence emits. end_of_output closes an agent that is still active when output ends.
 */
#include "modules/pty/agent_signal.hpp"

#include <array>
#include <cstring>

#include "modules/pty/marks.hpp"
#include "support/text.hpp"

namespace vorn::modules::pty {
namespace {

// The accepted agent ids. None is a prefix of another, so at most one can match a given base name.
constexpr std::array<std::string_view, 4> kAgents = {"claude", "codex", "gemini", "pi"};

bool is_known_agent(std::string_view s) {
  for (auto a : kAgents)
    if (a == s) return true;
  return false;
}

}  // namespace

std::optional<std::string_view> agent_of_command_line(std::string_view line) {
  // Every word is tried. For "env /usr/local/bin/pi-2 -v", "env" fails and base name "pi-2"
  // matches "pi" followed by '-'. "pinfo" would not match.
  for (std::string_view word : text::split_whitespace(line)) {
    if (word.front() == '-') continue;
    const size_t slash = word.find_last_of("/\\");
    const std::string_view base = slash == std::string_view::npos ? word : word.substr(slash + 1);
    for (auto id : kAgents) {
      if (base.substr(0, id.size()) != id) continue;
      if (base.size() == id.size() || base[id.size()] == '-') return id;
    }
  }
  return std::nullopt;
}

void AgentActivityWatcher::scan(std::string_view bytes, const AgentSignalFn& emit) {
  // Nothing is pending and the read holds no ESC, so no sequence can start and the loop is
  // skipped.
  if (state_ == 0 && std::memchr(bytes.data(), '\x1b', bytes.size()) == nullptr) return;
  for (const char b : bytes) {
    switch (state_) {
      case 0:
        if (b == '\x1b') state_ = 1;
        break;
      // Further ESC bytes keep this state, so ESC ESC ] still opens a payload. Any other byte
      // drops back to ground.
      case 1:
        if (b == ']') {
          payload_.clear();
          state_ = 2;
        } else if (b != '\x1b') {
          state_ = 0;
        }
        break;
      case 2:
        if (b == '\x07') {
          state_ = 0;
          handle_payload(payload_, emit);
          payload_.clear();
        } else if (b == '\x1b') {
          state_ = 3;
        } else if (payload_.size() < kMaxOscPayload) {
          payload_.push_back(b);
        } else {
          payload_.clear();
          state_ = 0;
        }
        break;
      case 3:
        if (b == '\\') {
          state_ = 0;
          handle_payload(payload_, emit);
          payload_.clear();
        } else if (b != '\x1b') {
          payload_.clear();
          state_ = 0;
        }
        break;
    }
  }
}

void AgentActivityWatcher::attention_if_active(const AgentSignalFn& emit) {
  if (!active_) return;
  waiting_ = true;
  emit("attention", std::nullopt);
}

void AgentActivityWatcher::start_if_needed(std::string_view agent, const AgentSignalFn& emit) {
  if (active_) return;
  active_ = true;
  waiting_ = false;
  emit("started", agent);
}

void AgentActivityWatcher::handle_command_start(std::string_view rest, const AgentSignalFn& emit) {
  // The mark after the key, as "C;pi -v", gives the command line "pi -v". A bare "C" gives an
  // empty line and no agent.
  const std::string_view line = rest.size() >= 2 && rest[1] == ';' ? rest.substr(2) : std::string_view();
  if (!text::is_valid_utf8(line)) return;
  if (auto agent = agent_of_command_line(line)) {
    active_ = true;
    waiting_ = false;
    emit("started", *agent);
  }
}

void AgentActivityWatcher::handle_payload(std::string_view payload, const AgentSignalFn& emit) {
  if (payload.empty()) return;
  const size_t semi = payload.find(';');
  const std::string_view command = payload.substr(0, semi);
  const std::string_view rest = semi == std::string_view::npos ? std::string_view() : payload.substr(semi + 1);

  if (command == "9") {
    if (rest == "4" || rest.substr(0, 2) == "4;") return;  // progress report
    attention_if_active(emit);
  } else if (command == "133") {
    const auto mark = own_mark(rest, mark_key_);
    if (!mark || mark->empty()) return;
    // D ends the running command and with it the agent. C starts one, and is examined only while
    // no agent is active.
    if (mark->front() == 'D') {
      if (!active_) return;
      active_ = false;
      waiting_ = false;
      emit("exited", std::nullopt);
    } else if (mark->front() == 'C' && !active_) {
      handle_command_start(*mark, emit);
    }
  } else if (command == "777") {
    constexpr std::string_view kNotify = "notify;Vorn;";
    if (rest.substr(0, kNotify.size()) != kNotify) {
      attention_if_active(emit);
      return;
    }
    const std::string_view tail = rest.substr(kNotify.size());
    if (tail.empty()) return;
    // Without an agent field the tail is the state, and the agent is the first id in kAgents.
    // "pi;working" names pi, while "finished" alone names the default.
    std::string_view agent = "claude";
    std::string_view state = tail;
    if (const size_t s = tail.find(';'); s != std::string_view::npos) {
      agent = tail.substr(0, s);
      state = tail.substr(s + 1);
      if (!text::is_valid_utf8(agent) || !is_known_agent(agent)) return;
    }
    // working emits only when it ends a wait, so repeated working notices stay silent. finished
    // and attention emit every time and start a wait.
    if (state == "working") {
      start_if_needed(agent, emit);
      if (waiting_) {
        waiting_ = false;
        emit("working", std::nullopt);
      }
    } else if (state == "finished" || state == "attention") {
      start_if_needed(agent, emit);
      waiting_ = true;
      emit(state, std::nullopt);
    }
  }
}

void AgentActivityWatcher::end_of_output(const AgentSignalFn& emit) {
  if (!active_) return;
  active_ = false;
  waiting_ = false;
  emit("exited", std::nullopt);
}

}  // namespace vorn::modules::pty
