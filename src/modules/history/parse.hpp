#pragma once
// The history file formats of zsh, bash and fish, read into (command, timestamp) candidates.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::modules::history {

struct HistoryCandidate {
  std::string text;
  int64_t timestamp = 0;
  bool operator==(const HistoryCandidate&) const = default;
};
using Candidates = std::vector<HistoryCandidate>;

// Trims the text (Unicode white space); an empty result is dropped.
void push_history_candidate(Candidates& out, std::string_view text, int64_t timestamp);
// An optional sign and at least one digit, nothing else, within 64 bits.
std::optional<int64_t> parse_signed_decimal(std::string_view s);

// zsh: metafied bytes undone, "\" line continuations joined, ": <time>:<elapsed>;<command>" lines.
Candidates parse_zsh_history(std::string_view bytes);
// bash: "#<time>" lines set the timestamp of the next command.
Candidates parse_bash_history(std::string_view text);
// fish: "- cmd: " entries with escaped text and a following "when: " line.
Candidates parse_fish_history(std::string_view text);

}  // namespace vorn::modules::history
