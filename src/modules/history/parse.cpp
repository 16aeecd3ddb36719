/*
 * Reads the history files of zsh, bash and fish into lists of trimmed, non-empty command
 * candidates with timestamps, 0 when none is given or it does not parse. Each parser splits its
 * input at '\n' with each_line and passes every command through push_history_candidate. zsh first
 * undoes metafied bytes and joins backslash continuations, bash carries a "#<time>" line over to
 * the next command, and fish holds a "- cmd: " entry until its "when: " line or the next entry.
 */
#include "modules/history/parse.hpp"

#include <limits>

#include "support/text.hpp"

namespace vorn::modules::history {

void push_history_candidate(Candidates& out, std::string_view text, int64_t timestamp) {
  const std::string_view t = text::trim(text);
  if (!t.empty()) out.push_back({std::string(t), timestamp});
}

std::optional<int64_t> parse_signed_decimal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulated as a negative number so that the most negative value fits.
  int64_t v = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    // Refuses the digit when v * 10 - d would fall below kMin; kMin + d cannot overflow because d
    // is 0 to 9.
    if (v < (kMin + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (!negative) {
    // The magnitude of kMin has no positive counterpart, so "9223372036854775808" is refused while
    // "-9223372036854775808" is accepted.
    if (v == kMin) return std::nullopt;
    v = -v;
  }
  return v;
}

namespace {

template <class F>
void each_line(std::string_view text, F&& f) {
  size_t i = 0;
  while (true) {
    const size_t j = text.find('\n', i);
    // Text ending in '\n' gives a final empty line, and empty text gives one empty call; the
    // callers skip or trim these.
    f(text.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) return;
    i = j + 1;
  }
}

std::string_view drop_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::string unmetafy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    // A 0x83 byte marks the next byte as XOR-ed with 0x20; a 0x83 at the very end has nothing to
    // undo and is kept.
    if (static_cast<unsigned char>(bytes[i]) == 0x83 && i + 1 < bytes.size()) {
      out.push_back(static_cast<char>(static_cast<unsigned char>(bytes[i + 1]) ^ 0x20));
      ++i;
    } else {
      out.push_back(bytes[i]);
    }
  }
  return out;
}

void zsh_logical_line(Candidates& out, std::string_view line) {
  while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  // For ": 12:0;ls" the stamp is "12" and the command "ls"; a line with no ';' falls through as a
  // plain command.
  if (text::starts_with(line, ": ")) {
    const size_t semi = line.find(';', 2);
    if (semi != std::string_view::npos) {
      const std::string_view meta = line.substr(2, semi - 2);
      const std::string_view stamp = text::trim(meta.substr(0, meta.find(':')));
      push_history_candidate(out, line.substr(semi + 1), parse_signed_decimal(stamp).value_or(0));
      return;
    }
  }
  push_history_candidate(out, line, 0);
}

std::string fish_unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out.push_back(s[i]);
      continue;
    }
    const char next = s[++i];
    out.push_back(next == 'n' ? '\n' : next);
  }
  return out;
}

}  // namespace

Candidates parse_zsh_history(std::string_view bytes) {
  const std::string text = text::utf8_lossy(unmetafy(bytes));
  Candidates out;
  std::string logical;
  bool continuing = false;
  each_line(text, [&](std::string_view raw) {
    const std::string_view line = drop_cr(raw);
    size_t slashes = 0;
    while (slashes < line.size() && line[line.size() - 1 - slashes] == '\\') ++slashes;
    // Only an odd count continues, since a pair is an escaped backslash: "a\" joins the next line
    // with '\n' in place of the backslash, while "a\\" ends the command.
    if (slashes % 2 == 1) {
      logical.append(line.substr(0, line.size() - 1));
      logical.push_back('\n');
      continuing = true;
      return;
    }
    logical.append(line);
    zsh_logical_line(out, logical);
    logical.clear();
    continuing = false;
  });
  // Reached only when the last segment, with no newline after it, asked for a continuation.
  if (continuing) zsh_logical_line(out, logical);
  return out;
}

Candidates parse_bash_history(std::string_view text) {
  Candidates out;
  int64_t pending = 0;  // 0 also when no "#" line came
  each_line(text, [&](std::string_view raw) {
    const std::string_view line = drop_cr(raw);
    if (line.empty()) return;
    if (line[0] == '#') {
      // A "#" line that is not a number, such as "# note", falls through and is recorded as a
      // command.
      if (auto t = parse_signed_decimal(text::trim(line.substr(1)))) {
        pending = *t;
        return;
      }
    }
    push_history_candidate(out, line, pending);
    // A timestamp applies only to the one command right after it.
    pending = 0;
  });
  return out;
}

Candidates parse_fish_history(std::string_view text) {
  Candidates out;
  std::optional<std::string> pending;
  each_line(text, [&](std::string_view line) {
    if (text::starts_with(line, "- cmd: ")) {
      // An entry with no "when: " line is kept with timestamp 0 once the next entry starts.
      if (pending) push_history_candidate(out, *pending, 0);
      pending = fish_unescape(line.substr(7));
      return;
    }
    const std::string_view t = text::trim(line);
    if (text::starts_with(t, "when: ") && pending) {
      push_history_candidate(out, *pending, parse_signed_decimal(text::trim(t.substr(6))).value_or(0));
      pending.reset();
    }
  });
  if (pending) push_history_candidate(out, *pending, 0);
  return out;
}

}  // namespace vorn::modules::history
