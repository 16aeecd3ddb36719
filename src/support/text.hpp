#pragma once
// UTF-8 and UTF-16 helpers shared by every module.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::text {

bool is_valid_utf8(std::string_view s);
// Invalid sequences become U+FFFD, one per maximal invalid subpart (the WHATWG rule).
std::string utf8_lossy(std::string_view s);
inline std::string utf8_lossy(std::span<const uint8_t> b) {
  return utf8_lossy(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}
// Whole little-endian units only (a trailing odd byte is dropped); unpaired surrogates become U+FFFD.
std::string utf16le_to_utf8(std::span<const uint8_t> bytes);
std::string utf16le_to_utf8(std::string_view bytes);
std::vector<uint8_t> utf8_to_utf16le(std::string_view s);
void append_utf8(std::string& out, char32_t cp);

// Unicode White_Space.
bool is_unicode_space(char32_t cp);
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// Splits at runs of Unicode white space; no empty fields.
std::vector<std::string_view> split_whitespace(std::string_view s);
bool is_blank(std::string_view s);

// Decodes one code point at s[i] (valid UTF-8 assumed; invalid bytes answer U+FFFD and advance by one).
char32_t next_code_point(std::string_view s, size_t& i);

// The system reads paths, program arguments and command lines only up to their first NUL byte.
inline bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
bool iequals_ascii(std::string_view a, std::string_view b);
std::string to_lower_ascii(std::string_view s);
// Full Unicode lower-casing of valid UTF-8 (one code point may become several); ASCII stays fast.
std::string to_lower(std::string_view s);
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);
// One word for a POSIX shell: single-quoted, each ' written as '\''.
std::string posix_shell_quote(std::string_view s);

// Standard Base64 with padding; decoding refuses anything else.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view s);
std::string base64_encode(std::span<const uint8_t> bytes);
// The same, appended to `out`.
void base64_encode_to(std::string& out, std::span<const uint8_t> bytes);

inline std::string base64_encode(std::string_view s) {
  return base64_encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

}  // namespace vorn::text
