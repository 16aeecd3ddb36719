/*
 * Parses URL text into a Url with a state machine and serializes it back through href. parse_url
 * turns the input into code points, strips surrounding C0 controls and spaces and every tab and
 * newline, then feeds one code point per step to the current State; a state that steps the pointer
 * back makes the next state see the same code point again. Authority text is split into userinfo,
 * host and port. parse_host turns the host into an IPv6, IPv4, opaque or domain host, with domains
 * passing through domain_to_ascii and one process-wide ICU UTS 46 object. Path, query and fragment
 * text is percent-encoded with the encode sets defined here.
 */
#include "modules/net/url.hpp"

#include <unicode/uidna.h>

#include <fmt/format.h>

#include "support/text.hpp"

namespace vorn::modules::net {
namespace {

// Fault descriptions, worded as users of URL libraries know them.
constexpr const char* kEmptyHost = "empty host";
constexpr const char* kInvalidPort = "invalid port number";
constexpr const char* kInvalidIpv4 = "invalid IPv4 address";
constexpr const char* kInvalidIpv6 = "invalid IPv6 address";
constexpr const char* kInvalidDomainChar = "invalid domain character";
constexpr const char* kInvalidIdn = "invalid international domain name";
constexpr const char* kNoBase = "relative URL without a base";
constexpr const char* kOpaqueBase = "relative URL with a cannot-be-a-base base";

// Marks the end of input. It lies above every Unicode code point (at most 0x10FFFF), so no decoded
// input equals it.
constexpr char32_t kEof = 0xFFFFFFFF;

bool is_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_hex(char32_t c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char32_t c) {
  if (is_digit(c)) return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return static_cast<int>(c - 'A' + 10);
}
// ASCII only; other code points are returned unchanged.
char32_t lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Percent-encode sets, as predicates over code points (every non-ASCII code point is in each of them).
bool in_c0_set(char32_t c) { return c < 0x20 || c > 0x7E; }
bool in_fragment_set(char32_t c) { return in_c0_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`'; }
bool in_query_set(char32_t c) { return in_c0_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>'; }
bool in_special_query_set(char32_t c) { return in_query_set(c) || c == '\''; }
bool in_path_set(char32_t c) { return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}'; }
// The range '[' to '^' covers '[', backslash, ']' and '^'.
bool in_userinfo_set(char32_t c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
         c == '|';
}

// A code point outside the set is ASCII here and is pushed as one byte. One inside the set becomes
// its UTF-8 bytes as upper-case %XX, so U+00E9 gives "%C3%A9" and a space in the path set gives
// "%20".
void percent_encode(std::string& out, char32_t c, bool (*in_set)(char32_t)) {
  if (!in_set(c)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  std::string utf8;
  text::append_utf8(utf8, c);
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char b : utf8) {
    out.push_back('%');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
}

std::u32string decode_input(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) out.push_back(text::next_code_point(s, i));
  return out;
}

std::string encode_utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) text::append_utf8(out, c);
  return out;
}

// Code points refused in an opaque host; domains refuse these plus the C0 range, '%' and DEL.
bool is_forbidden_host_cp(char32_t c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
bool is_forbidden_domain_cp(char32_t c) { return is_forbidden_host_cp(c) || c <= 0x1F || c == '%' || c == 0x7F; }

bool is_windows_drive_letter(std::u32string_view s) {
  // Exactly two code points, a letter then ':' or '|'; the normalized form below allows only ':'.
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}
// True for "c:" alone or followed by '/', backslash, '?' or '#'; "c:x" is false.
bool starts_with_windows_drive_letter(std::u32string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool iequals(std::string_view a, std::string_view b) { return text::iequals_ascii(a, b); }
// Dot segments also match percent-encoded dots in any case, such as "%2E", ".%2e" and "%2E%2E".
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// --- hosts ---------------------------------------------------------------------------------------

struct Host {
  // The parsed host's serialized text and, for IP hosts, the address bytes most significant first:
  // IPv4 uses the first four and IPv6 all sixteen.
  HostKind kind = HostKind::Empty;
  std::string text;
  std::array<uint8_t, 16> ip{};
};

// An IPv4 number: decimal, 0x hex or leading-0 octal. nullopt on failure; values saturate above 2^32.
std::optional<uint64_t> parse_ipv4_number(std::string_view s) {
  // Empty text is no number, but a bare prefix is zero: "0x" gives 0. "010" is octal 8, "0x1F" is
  // 31, and "0" stays decimal 0.
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  if (s.empty()) return 0;
  uint64_t v = 0;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    unsigned d;
    if (radix == 16 && is_hex(c))
      d = static_cast<unsigned>(hex_value(c));
    else if (radix == 10 && is_digit(c))
      d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7')
      d = c - '0';
    else
      return std::nullopt;
    v = v * radix + d;
    // Capping at 2^40 keeps v * 16 + 15 far below 2^64, so long digit strings never wrap, and the
    // capped value still fails every range check in parse_ipv4.
    if (v > (1ull << 40)) v = 1ull << 40;  // far past any valid value
  }
  return v;
}

// Always returns at least one part: "" gives [""], and "a.b." gives ["a","b",""].
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides whether a host must be read as IPv4. After one trailing empty label is dropped, the last
// label must be all digits or a valid IPv4 number. "1.2.3.4." and "a.0x10" qualify; "example.com"
// does not.
bool ends_in_a_number(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

Result<Host> parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  // More than four parts, after one trailing empty part is dropped, are refused.
  if (parts.size() > 4) return err(kInvalidIpv4);
  std::vector<uint64_t> numbers;
  for (auto p : parts) {
    auto n = parse_ipv4_number(p);
    if (!n) return err(kInvalidIpv4);
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return err(kInvalidIpv4);
  if (numbers.back() >= (1ull << (8 * (5 - numbers.size())))) return err(kInvalidIpv4);
  uint64_t v = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
  Host h;
  h.kind = HostKind::Ipv4;
  // Bytes are stored most significant first.
  for (int i = 0; i < 4; ++i) h.ip[static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
  h.text = fmt::format("{}.{}.{}.{}", h.ip[0], h.ip[1], h.ip[2], h.ip[3]);
  return h;
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces is compressed.
  int best = -1, best_len = 1;
  // best_len starts at 1, so a lone zero piece is never compressed, and the strict > keeps the
  // first of equal runs. Pieces 1,0,0,0,0,0,0,1 serialize as "[1::1]".
  for (int i = 0; i < 8;) {
    if (a[static_cast<size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[static_cast<size_t>(j)] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[static_cast<size_t>(i)] == 0) continue;
    ignore0 = false;
    // The compressed run is written as "::" at the start, or as one ':' after the previous piece's
    // colon, and its zero pieces are then skipped. Pieces are lower-case hex without leading
    // zeros.
    if (i == best) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    out += fmt::format("{:x}", a[static_cast<size_t>(i)]);
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// Fills eight 16-bit pieces. compress records the piece where "::" stood, and the pieces read
// after it are moved to the end at the close: "1::2" gives pieces 1,0,0,0,0,0,0,2.
Result<Host> parse_ipv6(std::u32string_view in) {
  std::array<uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  size_t p = 0;
  auto at = [&](size_t i) -> char32_t { return i < in.size() ? in[i] : kEof; };
  // A leading colon is allowed only as "::".
  if (at(p) == ':') {
    if (at(p + 1) != ':') return err(kInvalidIpv6);
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    // A ninth piece is refused.
    if (piece == 8) return err(kInvalidIpv6);
    if (at(p) == ':') {
      // Only one "::" is allowed.
      if (compress != -1) return err(kInvalidIpv6);
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    // At most four hex digits form a piece; a fifth digit reaches the refusal below.
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return err(kInvalidIpv6);
      // A '.' means the digits just read begin a dotted IPv4 tail. The pointer goes back to reread
      // them as decimal, and two pieces must still be free for it.
      p -= length;
      if (piece > 6) return err(kInvalidIpv6);
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return err(kInvalidIpv6);
        }
        if (!is_digit(at(p))) return err(kInvalidIpv6);
        while (is_digit(at(p))) {
          const int number = static_cast<int>(at(p) - '0');
          // A number may not start with 0 and continue, so "01" is refused while "0" alone is
          // accepted.
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return err(kInvalidIpv6);
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return err(kInvalidIpv6);
          ++p;
        }
        address[static_cast<size_t>(piece)] =
            static_cast<uint16_t>(address[static_cast<size_t>(piece)] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return err(kInvalidIpv6);
      // The IPv4 tail ends the address.
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single colon may not end the address.
      if (at(p) == kEof) return err(kInvalidIpv6);
    } else if (at(p) != kEof) {
      return err(kInvalidIpv6);
    }
    address[static_cast<size_t>(piece)] = static_cast<uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // With "::", the pieces read after compress are swapped into the last slots, leaving zeros
    // between; without it, all eight pieces must be present.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[static_cast<size_t>(piece)], address[static_cast<size_t>(compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return err(kInvalidIpv6);
  }
  Host h;
  h.kind = HostKind::Ipv6;
  for (size_t i = 0; i < 8; ++i) {
    h.ip[2 * i] = static_cast<uint8_t>(address[i] >> 8);
    h.ip[2 * i + 1] = static_cast<uint8_t>(address[i] & 0xFF);
  }
  h.text = serialize_ipv6(address);
  return h;
}

// Decodes %XX into raw bytes. A '%' not followed by two hex digits stays as it is, so "%zz" and a
// trailing "%4" are kept.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && is_hex(static_cast<unsigned char>(s[i + 1])) &&
        is_hex(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(s[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(s[i + 2]))));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Chooses the host kind: brackets mean IPv6, a non-special scheme's host is opaque, and anything
// else is a domain that may still turn out to be IPv4.
Result<Host> parse_host(std::u32string_view in, bool is_opaque) {
  if (!in.empty() && in[0] == '[') {
    // The brackets are stripped before parsing; an opening bracket without a closing one is
    // refused.
    if (in.back() != ']') return err(kInvalidIpv6);
    return parse_ipv6(in.substr(1, in.size() - 2));
  }
  if (is_opaque) {
    Host h;
    // Opaque hosts are checked for forbidden code points, and then only C0-set code points are
    // percent-encoded, so '%' stays; an empty result is HostKind::Empty.
    for (char32_t c : in)
      if (is_forbidden_host_cp(c)) return err(kInvalidDomainChar);
    for (char32_t c : in) percent_encode(h.text, c, in_c0_set);
    h.kind = h.text.empty() ? HostKind::Empty : HostKind::Opaque;
    return h;
  }
  // Domains are percent-decoded before IDNA, so "ex%61mple.com" becomes "example.com".
  const std::string domain = text::utf8_lossy(percent_decode(encode_utf8(in)));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return err(kInvalidIdn);
  for (unsigned char c : *ascii)
    if (is_forbidden_domain_cp(c)) return err(kInvalidDomainChar);
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  Host h;
  h.kind = HostKind::Domain;
  h.text = std::move(*ascii);
  return h;
}

// One UTS 46 object is opened on first use and kept. If opening fails it stays null, and every
// domain that leaves the ASCII fast path is refused.
const UIDNA* uts46() {
  static const UIDNA* idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* p = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    return U_FAILURE(status) ? nullptr : p;
  }();
  return idna;
}

// --- the state machine ---------------------------------------------------------------------------

enum class State {
  SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative, RelativeSlash,
  SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port, File, FileSlash, FileHost,
  PathStart, Path, OpaquePath, Query, Fragment,
};

// Special schemes are the five with a default port, plus file.
bool is_special_scheme(std::string_view s) { return default_port(s).has_value() || s == "file"; }

void shorten_path(Url& url) {
  // A file path holding only a normalized drive letter such as "C:" is not shortened, and an empty
  // path stays empty.
  if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

void set_host(Url& url, Host h) {
  url.host = std::move(h.text);
  url.host_kind = h.kind;
  url.ip = h.ip;
}

void copy_authority(Url& url, const Url& base) {
  url.username = base.username;
  url.password = base.password;
  url.host = base.host;
  url.host_kind = base.host_kind;
  url.ip = base.ip;
  url.port = base.port;
}

}  // namespace

// The same list decides which schemes are special, through is_special_scheme.
std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  bool ascii = true;
  for (unsigned char c : domain) ascii = ascii && c < 0x80;
  // Fast path: pure ASCII with no label starting "xn--" in any case is only lower-cased, and an
  // empty domain fails. All other input goes through ICU.
  if (ascii) {
    std::string low = text::to_lower_ascii(domain);
    bool punycode = false;
    for (auto label : split_dots(low)) punycode = punycode || text::starts_with(label, "xn--");
    if (!punycode) {
      if (low.empty()) return std::nullopt;
      return low;
    }
  }
  const UIDNA* idna = uts46();
  if (!idna) return std::nullopt;
  // The first try has room for four output bytes per input byte plus 64. On overflow ICU returns
  // the needed length n, and the call is repeated with exactly that much room.
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                     static_cast<int32_t>(out.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<size_t>(n), '\0');
    status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
  }
  if (U_FAILURE(status)) return std::nullopt;
  // CheckHyphens and VerifyDnsLength are off in the URL Standard's use of UTS 46.
  constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // Any other error reported in info, such as from the bidi or joiner checks, refuses the domain.
  if ((info.errors & ~kIgnored) != 0) return std::nullopt;
  out.resize(static_cast<size_t>(n));
  // An empty result counts as failure.
  if (out.empty()) return std::nullopt;
  return out;
}

bool Url::special() const { return is_special_scheme(scheme); }

uint16_t Url::port_or_default() const {
  if (port) return *port;
  // Gives 0 for a scheme with no default port, such as file.
  return default_port(scheme).value_or(0);
}

// An opaque path is returned as it is. A list path puts "/" before each segment, so ["a","b"]
// gives "/a/b" and an empty list gives "".
std::string Url::pathname() const {
  if (has_opaque_path) return opaque_path;
  std::string out;
  for (const auto& seg : path) {
    out += '/';
    out += seg;
  }
  return out;
}

std::string Url::href_without_fragment() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (has_credentials()) {
      out += username;
      // The password and its colon are written only when the password is non-empty.
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!has_opaque_path && path.size() > 1 && path[0].empty()) {
    out += "/.";
  }
  out += pathname();
  if (query) out += "?" + *query;
  return out;
}

std::string Url::href() const {
  std::string out = href_without_fragment();
  if (fragment) out += "#" + *fragment;
  return out;
}

// base, when given, resolves relative input. The first error met is returned; otherwise the Url is
// returned after the last code point has been handled.
Result<Url> parse_url(std::string_view raw, const Url* base) {
  std::u32string in = decode_input(raw);
  // Leading and trailing C0 controls and spaces go, then every tab and newline.
  size_t b = 0, e = in.size();
  while (b < e && in[b] <= 0x20) ++b;
  while (e > b && in[e - 1] <= 0x20) --e;
  std::u32string input;
  input.reserve(e - b);
  for (size_t i = b; i < e; ++i)
    if (in[i] != 0x09 && in[i] != 0x0A && in[i] != 0x0D) input.push_back(in[i]);

  Url url;
  State state = State::SchemeStart;
  std::u32string buffer;
  // at_sign_seen and password_token_seen persist across every '@' in the authority, and
  // inside_brackets keeps IPv6 colons from starting a port.
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const size_t n = input.size();
  auto at = [&](size_t i) -> char32_t { return i < n ? input[i] : kEof; };
  // Looks one code point past p.
  auto remaining_starts_with = [&](size_t p, char32_t c) { return at(p + 1) == c; };
  // Starting a query or fragment makes it present and empty, so the Query and Fragment states can
  // append through the optional.
  auto start_query = [&] {
    url.query = "";
    state = State::Query;
  };
  auto start_fragment = [&] {
    url.fragment = "";
    state = State::Fragment;
  };

  // The pointer may step back to one before the start; it moves in signed steps.
  for (std::ptrdiff_t p = 0;; ++p) {
    const char32_t c = p < 0 ? kEof : at(static_cast<size_t>(p));
    const size_t up = static_cast<size_t>(p);
    // special is fixed from the scheme at the start of each step; states that set the scheme call
    // url.special() again.
    const bool special = url.special();
    switch (state) {
      // A scheme must start with an ASCII letter; otherwise the same code point is reread as
      // schemeless input.
      case State::SchemeStart:
        if (is_alpha(c)) {
          buffer.push_back(lower(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(lower(c));
        } else if (c == ':') {
          // The scheme is already lower-cased, so "HTTP:" yields "http".
          url.scheme = encode_utf8(buffer);
          buffer.clear();
          if (url.scheme == "file") {
            state = State::File;
          } else if (url.special() && base && base->scheme == url.scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (url.special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with(up, '/')) {
            state = State::PathOrAuthority;
            ++p;
          } else {
            url.has_opaque_path = true;
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          // No ':' ended the scheme, so the whole input is reparsed from the start as relative
          // input; the loop's ++p brings p back to 0.
          p = -1;
        }
        break;

      case State::NoScheme:
        if (!base) return err(kNoBase);
        // Against a base with an opaque path, only fragment-only input such as "#x" can resolve,
        // and it keeps the base's path and query.
        if (base->has_opaque_path && c != '#') return err(kOpaqueBase);
        if (base->has_opaque_path && c == '#') {
          url.scheme = base->scheme;
          url.has_opaque_path = true;
          url.opaque_path = base->opaque_path;
          url.query = base->query;
          start_fragment();
        } else if (base->scheme != "file") {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining_starts_with(up, '/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        url.scheme = base->scheme;
        if (c == '/') {
          state = State::RelativeSlash;
        } else if (url.special() && c == '\\') {
          state = State::RelativeSlash;
        } else {
          copy_authority(url, *base);
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            start_query();
          } else if (c == '#') {
            start_fragment();
          } else if (c != kEof) {
            url.query.reset();
            shorten_path(url);
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        if (url.special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          // One slash, not two: the base's authority is kept and the input is an absolute path.
          copy_authority(url, *base);
          state = State::Path;
          --p;
        }
        break;

      // Both branches end in the slash-skipping state; for "//" the second slash is consumed here
      // and the first by the loop.
      case State::SpecialAuthoritySlashes:
        if (c == '/' && remaining_starts_with(up, '/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::SpecialAuthorityIgnoreSlashes;
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority:
        // Each '@' moves the buffered text into the userinfo. A later '@' means the earlier one
        // belonged to the userinfo, so it is restored as "%40". The first ':' across all of it
        // splits the username from the password: "u:p@x@h" gives username "u" and password
        // "p%40x".
        if (c == '@') {
          if (at_sign_seen) buffer.insert(0, U"%40");
          at_sign_seen = true;
          for (char32_t cp : buffer) {
            if (cp == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode(password_token_seen ? url.password : url.username, cp, in_userinfo_set);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          // An '@' with nothing after it means an empty host.
          if (at_sign_seen && buffer.empty()) return err(kEmptyHost);
          // The pointer rewinds past the buffered host text and the terminator, so the Host state
          // reads the host from its first code point: for "u@h/" it restarts at 'h'.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer.push_back(c);
        }
        break;

      case State::Host:
        // A ':' outside brackets ends the host and starts the port; an empty host before it is
        // refused.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return err(kEmptyHost);
          auto h = parse_host(buffer, !special);
          if (!h) return std::move(h).take_error();
          set_host(url, std::move(*h));
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && buffer.empty()) return err(kEmptyHost);
          auto h = parse_host(buffer, !special);
          if (!h) return std::move(h).take_error();
          set_host(url, std::move(*h));
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(c);
        }
        break;

      case State::Port:
        if (is_digit(c)) {
          buffer.push_back(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            uint32_t port = 0;
            for (char32_t d : buffer) {
              port = port * 10 + (d - '0');
              if (port > 65535) return err(kInvalidPort);
            }
            if (default_port(url.scheme) == port)
              url.port.reset();
            else
              url.port = static_cast<uint16_t>(port);
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return err(kInvalidPort);
        }
        break;

      // A file URL starts with an empty host. Against a file base, input without a leading slash
      // inherits the base's host, path and query as in Relative, except that input starting with a
      // drive letter replaces the whole path.
      case State::File:
        url.scheme = "file";
        url.host = "";
        url.host_kind = HostKind::Empty;
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base && base->scheme == "file") {
          url.host = base->host;
          url.host_kind = base->host_kind;
          url.ip = base->ip;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            start_query();
          } else if (c == '#') {
            start_fragment();
          } else if (c != kEof) {
            url.query.reset();
            if (!starts_with_windows_drive_letter(std::u32string_view(input).substr(up)))
              shorten_path(url);
            else
              url.path.clear();
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base && base->scheme == "file") {
            url.host = base->host;
            url.host_kind = base->host_kind;
            url.ip = base->ip;
            if (!starts_with_windows_drive_letter(std::u32string_view(input).substr(std::min(up, n))) &&
                !base->path.empty() && is_normalized_windows_drive_letter(base->path[0]))
              url.path.push_back(base->path[0]);
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            state = State::Path;  // the buffer stays and becomes the first path segment
          } else if (buffer.empty()) {
            url.host = "";
            url.host_kind = HostKind::Empty;
            state = State::PathStart;
          } else {
            auto h = parse_host(buffer, !special);
            if (!h) return std::move(h).take_error();
            // localhost is stored as the empty host.
            if (h->text == "localhost") {
              h->text.clear();
              h->kind = HostKind::Empty;
            }
            set_host(url, std::move(*h));
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(c);
        }
        break;

      case State::PathStart:
        // Special URLs consume one leading slash or backslash, and any other code point is reread
        // as path text. For non-special URLs, '?' and '#' after the host begin the query or
        // fragment, and EOF leaves the path empty.
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          start_query();
        } else if (c == '#') {
          start_fragment();
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path:
        if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          // The buffer holds percent-encoded text already (ASCII), kept as code points.
          std::string seg = encode_utf8(buffer);
          // Trace for "/a/./b/../c": "a" is added, "." before a slash is skipped, ".." drops "b",
          // and "c" ends the path as ["a","c"]. A final ".." or "." adds an empty segment, so
          // "/a/b/.." gives "/a/".
          if (is_double_dot(seg)) {
            shorten_path(url);
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(seg) && !slash) {
            url.path.emplace_back();
          } else if (!is_single_dot(seg)) {
            // A first file segment such as "C|" is stored as "C:".
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) seg[1] = ':';
            url.path.push_back(std::move(seg));
          }
          buffer.clear();
          if (c == '?') {
            start_query();
          }
          if (c == '#') {
            start_fragment();
          }
        } else {
          std::string enc;
          // Path code points are encoded as they are buffered, so the dot checks compare encoded
          // text. '%' itself is never encoded, which keeps "%2e" literal.
          percent_encode(enc, c, in_path_set);
          for (unsigned char ch : enc) buffer.push_back(ch);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          start_query();
        } else if (c == '#') {
          start_fragment();
        } else if (c != kEof) {
          // Opaque paths encode only C0-set code points.
          percent_encode(url.opaque_path, c, in_c0_set);
        }
        break;

      case State::Query:
        if (c == '#' || c == kEof) {
          // The query is encoded only when it ends, and special schemes also encode the
          // apostrophe.
          auto set = special ? in_special_query_set : in_query_set;
          for (char32_t cp : buffer) percent_encode(*url.query, cp, set);
          buffer.clear();
          if (c == '#') {
            start_fragment();
          }
        } else {
          buffer.push_back(c);
        }
        break;

      case State::Fragment:
        // Fragment code points are encoded one at a time, and EOF adds nothing.
        if (c != kEof) percent_encode(*url.fragment, c, in_fragment_set);
        break;
    }
    // The loop ends once the EOF step has run without stepping back; a state that steps back at
    // EOF hands EOF again to its next state.
    if (p >= 0 && static_cast<size_t>(p) >= n) break;
  }
  return url;
}

}  // namespace vorn::modules::net
