/*
 * Validates, repairs and converts UTF-8 and UTF-16LE text, trims and splits it at Unicode white
 * space, lower-cases it, and encodes and decodes Base64. One decoder, utf8_sequence, serves
 * validation, lossy repair and code point iteration, so they all agree on which bytes are invalid.
 * next_code_point feeds the trimming, the splitting and the UTF-16 encoding. Lower-casing of
 * non-ASCII text goes through ICU, with one case map per thread.
 */
#include "support/text.hpp"

#include <unicode/ucasemap.h>

#include <memory>

namespace vorn::text {
namespace {

// Length of the valid sequence starting at s[i], or the length of its maximal invalid subpart as a negative.
int utf8_sequence(std::string_view s, size_t i, char32_t* cp) {
  // Callers keep i < s.size(). The result is never 0, so every caller advances.
  const auto b0 = static_cast<uint8_t>(s[i]);
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  int need;
  char32_t v;
  // lo and hi bound only the first continuation byte. E0 needs A0..BF, which rules out the
  // overlong three-byte form. ED needs 80..9F, which rules out surrogates. F0 needs 90..BF, which
  // rules out the overlong four-byte form. F4 needs 80..8F, which rules out anything above
  // U+10FFFF. Both reset to 80..BF after that byte.
  uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    v = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    v = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    v = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // C0, C1, F5..FF and a lone continuation byte each count as one invalid byte.
    return -1;
  }
  size_t j = i + 1;
  for (int k = 0; k < need; ++k, ++j) {
    // The negative count covers the lead byte and the continuation bytes accepted so far. E2 82 at
    // the end of s answers -2, one replacement for both bytes. E0 80 fails on its first
    // continuation byte and answers -1.
    if (j >= s.size()) return -static_cast<int>(j - i);
    const auto b = static_cast<uint8_t>(s[j]);
    if (b < lo || b > hi) return -static_cast<int>(j - i);
    lo = 0x80;
    hi = 0xBF;
    v = (v << 6) | (b & 0x3F);
  }
  *cp = v;
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    // Fast path over ASCII, eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t w;
      // memcpy reads the eight bytes without needing an aligned load. Any byte with its top bit
      // set stops the fast path at that word.
      __builtin_memcpy(&w, s.data() + i, 8);
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    if (static_cast<uint8_t>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    const int len = utf8_sequence(s, i, &cp);
    if (len < 0) return false;
    i += static_cast<size_t>(len);
  }
  return true;
}

// Encodes by range. 0xE9 gives C3 A9, since 0xE9 >> 6 is 3 and 0xE9 & 0x3F is 0x29.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string utf8_lossy(std::string_view s) {
  // Valid input is copied unchanged, without the repair walk.
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  // The slack leaves room for a few replacements, each three bytes in place of one to three.
  out.reserve(s.size() + 16);
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    const int len = utf8_sequence(s, i, &cp);
    if (len > 0) {
      out.append(s.substr(i, static_cast<size_t>(len)));
      i += static_cast<size_t>(len);
    } else {
      // U+FFFD in UTF-8. "A\xE2\x82" becomes "A" followed by a single U+FFFD.
      out.append("\xEF\xBF\xBD");
      i += static_cast<size_t>(-len);
    }
  }
  return out;
}

std::string utf16le_to_utf8(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() / 2 + 8);
  const size_t units = bytes.size() / 2;
  for (size_t u = 0; u < units; ++u) {
    char32_t c = bytes[2 * u] | (static_cast<char32_t>(bytes[2 * u + 1]) << 8);
    // A high surrogate followed by a low one forms one code point. D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (u + 1 < units) {
        const char32_t d = bytes[2 * u + 2] | (static_cast<char32_t>(bytes[2 * u + 3]) << 8);
        if (d >= 0xDC00 && d <= 0xDFFF) {
          append_utf8(out, 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00));
          ++u;
          continue;
        }
      }
      // A high surrogate with no low one after it, or at the end, becomes U+FFFD, and the next
      // unit is read on its own.
      c = 0xFFFD;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    append_utf8(out, c);
  }
  return out;
}

std::string utf16le_to_utf8(std::string_view bytes) {
  return utf16le_to_utf8(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::vector<uint8_t> utf8_to_utf16le(std::string_view s) {
  std::vector<uint8_t> out;
  out.reserve(s.size() * 2);
  size_t i = 0;
  while (i < s.size()) {
    // next_code_point turns each invalid byte into its own U+FFFD, rather than one per maximal
    // subpart as utf8_lossy does.
    char32_t cp = next_code_point(s, i);
    auto put = [&](char32_t u) {
      out.push_back(static_cast<uint8_t>(u & 0xFF));
      out.push_back(static_cast<uint8_t>(u >> 8));
    };
    // Above the BMP the code point is split into a surrogate pair, reversing the arithmetic in
    // utf16le_to_utf8.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

char32_t next_code_point(std::string_view s, size_t& i) {
  char32_t cp;
  const int len = utf8_sequence(s, i, &cp);
  if (len < 0) {
    // Advancing by one byte means a run of bad bytes yields one U+FFFD per byte.
    i += 1;
    return 0xFFFD;
  }
  i += static_cast<size_t>(len);
  return cp;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t j = i;
    // j is a copy, so i stays at the start of the first non-space code point.
    if (!is_unicode_space(next_code_point(s, j))) break;
    i = j;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  // Walk forward, remembering where the last non-space code point ended.
  size_t i = 0, end = 0;
  while (i < s.size()) {
    const char32_t cp = next_code_point(s, i);
    // Invalid bytes decode to U+FFFD, which is not white space, so they are kept.
    if (!is_unicode_space(cp)) end = i;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool is_blank(std::string_view s) { return trim(s).empty(); }

std::vector<std::string_view> split_whitespace(std::string_view s) {
  std::vector<std::string_view> out;
  // start is npos while the walk is between fields.
  size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    const size_t at = i;
    const char32_t cp = next_code_point(s, i);
    if (is_unicode_space(cp)) {
      if (start != std::string_view::npos) {
        out.push_back(s.substr(start, at - start));
        start = std::string_view::npos;
      }
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  // The last field has no white space after it to close it.
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

// substr clamps to s, so a prefix longer than s simply compares unequal.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only A..Z fold. Bytes from 0x80 up must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string to_lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::string to_lower(std::string_view s) {
  bool ascii = true;
  for (char c : s)
    if (static_cast<uint8_t>(c) >= 0x80) {
      ascii = false;
      break;
    }
  // Text with no byte from 0x80 up needs no ICU.
  if (ascii) return to_lower_ascii(s);
  // The root locale: no language-specific rules, final sigma handled in context.
  UErrorCode status = U_ZERO_ERROR;
  // Each thread opens one case map on first use and closes it at thread exit. status matters only
  // for that first open. A failed open leaves map null, and the text comes back unchanged.
  thread_local std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status),
                                                                         ucasemap_close);
  if (!map) return std::string(s);
  // The buffer starts with a few bytes of slack, since lower-casing can lengthen text. On
  // U_BUFFER_OVERFLOW_ERROR, ICU answers the length it needs, the buffer grows to that length, and
  // the second attempt fills it.
  std::string out(s.size() + 8, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), s.data(),
                                           static_cast<int32_t>(s.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<size_t>(n));
      continue;
    }
    // Any other failure, or a second overflow, gives back the input unchanged.
    if (U_FAILURE(status)) return std::string(s);
    out.resize(static_cast<size_t>(n));
    return out;
  }
  return std::string(s);
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (true) {
    const size_t j = s.find(from, i);
    // An empty from would match at every position, so the loop stops at once and s comes back
    // whole.
    if (j == std::string_view::npos || from.empty()) break;
    out.append(s.substr(i, j - i));
    out.append(to);
    // Searching resumes after the replaced text, so matches never overlap: "aaa" with "aa"
    // replaced by "b" gives "ba".
    i = j + from.size();
  }
  out.append(s.substr(i));
  return out;
}

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Both characters of every 12-bit group: one lookup and one store per half of a 3-byte group.
struct Base64Pairs {
  // Entry v holds the characters for v's top six bits and its bottom six bits, filled in at
  // compile time.
  char pair[4096][2];
  constexpr Base64Pairs() : pair{} {
    for (int v = 0; v < 4096; ++v) {
      pair[v][0] = kBase64[v >> 6];
      pair[v][1] = kBase64[v & 63];
    }
  }
};
constexpr Base64Pairs kPairs;

}  // namespace

void base64_encode_to(std::string& out, std::span<const uint8_t> in) {
  const size_t at = out.size();
  // The output is sized for whole four-character groups and prefilled with '=', so the padding of
  // a final partial group is already in place.
  out.resize(at + (in.size() + 2) / 3 * 4, '=');
  char* o = out.data() + at;
  const uint8_t* p = in.data();
  const uint8_t* const end = p + in.size() / 3 * 3;
  for (; p != end; p += 3, o += 4) {
    const uint32_t v = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    // v >> 12 is the top twelve of the 24 bits, and v & 4095 is the bottom twelve.
    __builtin_memcpy(o, kPairs.pair[v >> 12], 2);
    __builtin_memcpy(o + 2, kPairs.pair[v & 4095], 2);
  }
  const size_t rest = in.size() % 3;
  if (rest) {
    // Handles one or two leftover bytes. The single byte 0x4D gives v = 0x4D0000, which yields
    // characters 19 and 16, that is T and Q. The '=' fill then completes "TQ==".
    uint32_t v = uint32_t(p[0]) << 16;
    if (rest == 2) v |= uint32_t(p[1]) << 8;
    o[0] = kBase64[v >> 18];
    o[1] = kBase64[(v >> 12) & 63];
    if (rest == 2) o[2] = kBase64[(v >> 6) & 63];
  }
}

std::string base64_encode(std::span<const uint8_t> in) {
  std::string out;
  base64_encode_to(out, in);
  return out;
}

std::string posix_shell_quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    // it's becomes 'it'\''s': close the quote, add an escaped quote, reopen.
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

std::optional<std::vector<uint8_t>> base64_decode(std::string_view s) {
  // Empty input passes this check and decodes to no bytes.
  if (s.size() % 4 != 0) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::vector<uint8_t> out;
  out.reserve(s.size() / 4 * 3);
  for (size_t i = 0; i < s.size(); i += 4) {
    const bool last = i + 4 == s.size();
    // Padding counts only in the last group. An '=' anywhere else is not a Base64 digit and fails
    // below.
    const int pad = last ? (s[i + 3] == '=') + (s[i + 2] == '=') : 0;
    // A single '=' must be the last character, so "AB=C" is refused.
    if (pad == 1 && s[i + 2] == '=') return std::nullopt;
    int v[4];
    for (int k = 0; k < 4 - pad; ++k)
      if ((v[k] = value(s[i + k])) < 0) return std::nullopt;
    for (int k = 4 - pad; k < 4; ++k) v[k] = 0;
    // For "TQ==": pad is 2 and v is 19, 16, 0, 0, so n is 0x4D0000 and exactly one byte, 0x4D,
    // goes out.
    const uint32_t n = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
    out.push_back(uint8_t(n >> 16));
    if (pad < 2) out.push_back(uint8_t(n >> 8));
    if (pad < 1) out.push_back(uint8_t(n));
  }
  return out;
}

}  // namespace vorn::text
