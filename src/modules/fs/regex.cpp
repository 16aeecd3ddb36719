// Compiles content-search patterns with PCRE2 into two programs: one that runs on a single line,
// and, unless the pattern uses assertions that look past a line's ends, a multiline one for
// scanning whole blocks. Both programs get JIT when it is available. Before compiling, a pattern
// that spells a line feed is rejected. A required literal is then read off the pattern's top
// level, so that candidate lines can be found with memmem or memchr before the regex runs. A
// Scratch holds one thread's match data, a match context with the match, depth and heap limits,
// and a JIT stack. find_in_line and find_in_block hand it to run, which turns PCRE2's result into
// a Found span, none, or an error text.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "modules/fs/regex.hpp"

#include <pcre2.h>
#include <unicode/uchar.h>

#include <strings.h>

#include <cstring>

#include "support/text.hpp"

namespace vorn::modules::fs {

namespace {

// Per start position: enough for any sane pattern, small enough to fail fast on a pathological one.
constexpr uint32_t kMatchLimit = 10'000'000;
// Recursion depth limit for the interpreter; the heap limit below is in KiB, so 64 * 1024 is 64
// MiB of backtracking memory.
constexpr uint32_t kDepthLimit = 100'000;
constexpr uint32_t kHeapLimitKib = 64 * 1024;
// Applied at compile time: deeper parenthesis nesting fails compilation with PCRE2's message.
constexpr uint32_t kNestLimit = 250;
// Upper bound for each Scratch's JIT stack, which starts at 32 KiB.
constexpr size_t kJitStackMax = 4 * 1024 * 1024;

// A negative answer from pcre2_get_error_message (an unknown code, or a message too long for the
// 256-unit buffer) falls back to "unknown error" plus the number.
std::string pcre2_text(int code) {
  PCRE2_UCHAR buf[256];
  const int n = pcre2_get_error_message(code, buf, sizeof buf);
  return n < 0 ? "unknown error " + std::to_string(code) : std::string(reinterpret_cast<const char*>(buf), n);
}

// Answers -1 for a non-digit; callers also reject a digit at or above their base, so '8' and '9'
// fail inside \o{...}.
int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether the pattern writes the line feed itself: a raw one, \n, \x0a, \x{a}, \012, \o{12}, \cJ,
// \N{U+A}. A line never holds one, so such a pattern could never match as meant.
bool names_line_feed(std::string_view p) {
  // A backslash consumes the following character through ++i, so an escaped backslash followed by
  // n ("\\n" written as three bytes) is not taken for \n.
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '\n') return true;
    if (p[i] != '\\' || i + 1 >= p.size()) continue;
    const char c = p[++i];
    // Reads a braced number in the given base and answers true only for a non-empty value of
    // exactly 10. For example, \x{0a} gives 0*16+10 and \o{12} gives 1*8+2. Values past 0x10FFFF
    // stop the read early.
    auto braced = [&](int base, size_t from) -> bool {
      if (from >= p.size() || p[from] != '{') return false;
      const size_t close = p.find('}', from);
      if (close == std::string_view::npos) return false;
      long v = 0;
      for (size_t k = from + 1; k < close; ++k) {
        const int d = hex(p[k]);
        if (d < 0 || d >= base) return false;
        v = v * base + d;
        if (v > 0x10FFFF) return false;
      }
      return close > from + 1 && v == 10;
    };
    if (c == 'n') return true;
    if (c == 'x') {
      if (braced(16, i + 1)) return true;
      // Two-digit form only: the first digit must be 0 and the second a or A.
      if (i + 2 < p.size() && hex(p[i + 1]) == 0 && hex(p[i + 2]) == 10) return true;
    } else if (c == 'o') {
      if (braced(8, i + 1)) return true;
    } else if (c == '0' || c == '1') {
      // Matches on a prefix, so "\0123" counts as well, since its first three characters are
      // "012".
      if (p.substr(i, 3) == "012" || p.substr(i, 2) == "12") {
        // \012 is octal; \12 is octal only when the pattern has fewer than 12 groups, treat it so.
        return true;
      }
    } else if (c == 'c') {
      // Control-J is 0x0A; lower-case j is accepted as well.
      if (i + 1 < p.size() && (p[i + 1] == 'J' || p[i + 1] == 'j')) return true;
    } else if (c == 'N') {
      // p[i] is 'N', so the digits start at i+4, after "N{U+"; ok requires at least one digit
      // before the '}'.
      if (i + 3 < p.size() && p.substr(i + 1, 3) == "{U+") {
        const size_t close = p.find('}', i);
        if (close != std::string_view::npos) {
          long v = 0;
          bool ok = close > i + 4;
          for (size_t k = i + 4; ok && k < close; ++k) {
            const int d = hex(p[k]);
            ok = d >= 0 && (v = v * 16 + d) <= 0x10FFFF;
          }
          if (ok && v == 10) return true;
        }
      }
    } else if (c == 'Q') {
      // Literal text up to \E.
      const size_t e = p.find("\\E", i + 1);
      // Without \E, the rest of the pattern is literal; when \E is found, i is moved onto its 'E'
      // so that the loop's ++i steps past it.
      const std::string_view lit = p.substr(i + 1, e == std::string_view::npos ? std::string_view::npos : e - i - 1);
      if (lit.find('\n') != std::string_view::npos) return true;
      if (e == std::string_view::npos) return false;
      i = e + 1;
    }
  }
  return false;
}

// Assertions whose answer at a line's ends differs between the line alone and the line inside a block.
bool needs_line_by_line(std::string_view p) {
  // A plain substring test that also fires on an escaped backslash before A or z. That only costs
  // the block scan. It covers anchors, \G, \K, negative lookarounds, conditionals and (* verbs.
  for (std::string_view s : {"\\A", "\\z", "\\Z", "\\G", "\\K", "(?!", "(?<!", "(?(", "(*"})
    if (p.find(s) != std::string_view::npos) return true;
  return false;
}

// Skips a bracketed class starting at p[i] == '['; answers the index after its ']'.
size_t skip_class(std::string_view p, size_t i) {
  size_t j = i + 1;
  if (j < p.size() && p[j] == '^') ++j;
  if (j < p.size() && p[j] == ']') ++j;
  while (j < p.size() && p[j] != ']') {
    if (p[j] == '\\') ++j;
    else if (p[j] == '[' && j + 1 < p.size() && p[j + 1] == ':') {
      const size_t e = p.find(":]", j + 2);
      if (e != std::string_view::npos) j = e + 1;
    }
    ++j;
  }
  return j + 1;
}

// The longest run of literal text that every match must contain, read off the pattern's top level:
// groups, classes, escapes and optional characters end a run; alternation or inline options give none.
// Caseless runs keep to ASCII without "k" and "s", whose Unicode case partners (the Kelvin sign, the
// long s) an ASCII comparison would miss.
std::string literal_of(std::string_view p, bool caseless) {
  // Any "(?" (options, lookarounds, named groups) or \Q gives no literal.
  if (p.find("(?") != std::string_view::npos || p.find("\\Q") != std::string_view::npos) return {};
  std::string best, run;
  // Lets an optional quantifier remove only the last character, with all bytes of a multi-byte
  // one.
  size_t last_start = std::string::npos;  // where the last character of run begins
  auto end_run = [&] {
    if (run.size() > best.size()) best = run;
    run.clear();
    last_start = std::string::npos;
  };
  auto add = [&](std::string_view bytes) {
    const auto c0 = static_cast<unsigned char>(bytes[0]);
    // In caseless mode, a non-ASCII lead byte or k/s ends the run instead of joining it, so the
    // later tolower and strncasecmp stay correct.
    if (caseless && (c0 >= 0x80 || c0 == 'k' || c0 == 'K' || c0 == 's' || c0 == 'S')) {
      end_run();
      return;
    }
    last_start = run.size();
    run.append(bytes);
  };
  size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    if (c == '|') return {};
    if (c == '*' || c == '?' || c == '+' || c == '{') {
      // A repetition of the item before: optional ones leave the run, "+" and {n,} keep one copy.
      bool optional = c == '*' || c == '?';
      size_t j = i + 1;
      if (c == '{') {
        const size_t close = p.find('}', i);
        if (close == std::string_view::npos) {  // a literal "{"
          add(p.substr(i, 1));
          ++i;
          continue;
        }
        // Only a count starting with 0, as in {0,2}, makes the item optional; {2} keeps it.
        optional = p.substr(i + 1, close - i - 1).rfind('0', 0) == 0;
        j = close + 1;
      }
      // For an optional item, its character is cut from the run first. Either way the run ends,
      // because repeated copies may follow.
      if (optional && last_start != std::string::npos) run.resize(last_start);
      end_run();
      // Skips a lazy '?' or possessive '+' after the quantifier.
      if (j < p.size() && (p[j] == '?' || p[j] == '+')) ++j;
      i = j;
      continue;
    }
    if (c == '\\') {
      if (i + 1 >= p.size()) return {};
      const char e = p[i + 1];
      // Alphanumeric escapes (\d, \w, backreferences, \x...) end the run. For braced forms the
      // braces are skipped, and \c skips its control letter. Escaped punctuation is taken as that
      // literal character.
      if (std::isalnum(static_cast<unsigned char>(e))) {
        end_run();
        i += 2;
        if (i < p.size() && p[i] == '{' && (e == 'x' || e == 'p' || e == 'P' || e == 'N' || e == 'o' || e == 'g')) {
          const size_t close = p.find('}', i);
          i = close == std::string_view::npos ? p.size() : close + 1;
        } else if (i < p.size() && (e == 'c')) {
          ++i;
        }
        continue;
      }
      add(p.substr(i + 1, 1));
      i += 2;
      continue;
    }
    if (c == '[') {
      end_run();
      i = skip_class(p, i);
      continue;
    }
    if (c == '(') {
      // The group is skipped whole by counting parentheses, stepping over escapes and classes, so
      // nothing inside it contributes to a run.
      end_run();
      int depth = 0;
      for (; i < p.size(); ++i) {
        if (p[i] == '\\') ++i;
        else if (p[i] == '[') i = skip_class(p, i) - 1;
        else if (p[i] == '(') ++depth;
        else if (p[i] == ')' && --depth == 0) break;
        else if (p[i] == '|' && depth == 0) return {};
      }
      ++i;
      continue;
    }
    if (c == '.' || c == '^' || c == '$' || c == ')') {
      end_run();
      ++i;
      continue;
    }
    // One literal character (all bytes of a multi-byte one).
    size_t len = 1;
    const auto u = static_cast<unsigned char>(c);
    // The length is taken from the UTF-8 lead byte, and clamped at the pattern's end.
    if (u >= 0xF0) len = 4;
    else if (u >= 0xE0) len = 3;
    else if (u >= 0xC0) len = 2;
    add(p.substr(i, std::min(len, p.size() - i)));
    i += len;
  }
  end_run();
  // The caseless runs hold only ASCII letters other than k and s, so tolower makes lit[0] the
  // lower-case form that find_literal relies on.
  if (caseless)
    for (char& ch : best) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return best.size() >= 2 ? best : std::string();
}

}  // namespace

// Owns one compiled program; Regex copies share it through shared_ptr, and it is freed with the
// last one.
struct Regex::Code {
  pcre2_code* code = nullptr;
  ~Code() { pcre2_code_free(code); }
};

// Steps in order: reject a spelled line feed, then set up the context (LF newline, \R as
// CR/LF/CRLF, nest limit), then compile the line program. Failure of the line program is returned
// as the error; failure of the block program only turns block scanning off.
Result<Regex> Regex::compile(std::string_view pattern, bool caseless) {
  if (names_line_feed(pattern)) return err("the pattern names a line feed, which never occurs inside a line");
  pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
  pcre2_set_newline(cc, PCRE2_NEWLINE_LF);
  pcre2_set_bsr(cc, PCRE2_BSR_ANYCRLF);
  pcre2_set_parens_nest_limit(cc, kNestLimit);
  // PCRE2_MATCH_INVALID_UTF lets subjects with broken UTF-8 be searched instead of failing.
  uint32_t opts = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (caseless) opts |= PCRE2_CASELESS;

  auto build = [&](uint32_t extra) -> Result<std::shared_ptr<const Code>> {
    int code = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), opts | extra,
                                  &code, &offset, cc);
    if (!c) return err(pcre2_text(code) + " at offset " + std::to_string(offset));
    auto holder = std::make_shared<Code>();
    holder->code = c;
    // Without JIT (no executable memory) the interpreter still answers, only slower.
    (void)pcre2_jit_compile(c, PCRE2_JIT_COMPLETE);
    return std::shared_ptr<const Code>(std::move(holder));
  };
  Regex re;
  auto line = build(0);
  if (!line) {
    pcre2_compile_context_free(cc);
    return std::move(line).take_error();
  }
  re.line_ = *line;
  // The block program with PCRE2_MULTILINE is built only for patterns that needs_line_by_line
  // accepts.
  re.block_scan_ = !needs_line_by_line(pattern);
  if (re.block_scan_) {
    auto block = build(PCRE2_MULTILINE);
    if (block) re.block_ = *block;
    else re.block_scan_ = false;
  }
  pcre2_compile_context_free(cc);
  re.literal_ = literal_of(pattern, caseless);
  re.literal_caseless_ = caseless;
  return re;
}

// The caseless path reads lit[0] and lit.size() - 1, so it expects a non-empty literal.
size_t Regex::find_literal(std::string_view hay, size_t from) const {
  const std::string& lit = literal_;
  if (from >= hay.size() || hay.size() - from < lit.size()) return std::string_view::npos;
  if (!literal_caseless_) {
    const void* p = memmem(hay.data() + from, hay.size() - from, lit.data(), lit.size());
    return p ? static_cast<size_t>(static_cast<const char*>(p) - hay.data()) : std::string_view::npos;
  }
  // Both cases of the first letter, each found with memchr, then the rest compared without case.
  const char lo = lit[0];
  const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(lo)));
  // The last start index at which the whole literal still fits; memchr is bounded by it.
  const size_t last = hay.size() - lit.size();
  auto next = [&](char c, size_t at) -> size_t {
    if (at > last) return std::string_view::npos;
    const void* p = std::memchr(hay.data() + at, c, last - at + 1);
    return p ? static_cast<size_t>(static_cast<const char*>(p) - hay.data()) : std::string_view::npos;
  };
  // Two cursors, one per case of the first letter; a byte with no case (a digit or '.') uses one.
  // Example: literal "foo" in "xFoo" gives a = npos and b = 1, and strncasecmp("oo", "oo")
  // confirms position 1.
  size_t a = next(lo, from), b = lo == up ? std::string_view::npos : next(up, from);
  while (a != std::string_view::npos || b != std::string_view::npos) {
    // npos is the largest size_t, so an exhausted cursor is never picked while the other is live.
    const size_t at = std::min(a, b);
    if (strncasecmp(hay.data() + at + 1, lit.data() + 1, lit.size() - 1) == 0) return at;
    if (at == a) a = next(lo, at + 1);
    else b = next(up, at + 1);
  }
  return std::string_view::npos;
}

// The Regex argument is not read. The match data holds one pair, the whole match. If the JIT stack
// cannot be created, JIT matching keeps PCRE2's default stack.
Regex::Scratch::Scratch(const Regex&) {
  data_ = pcre2_match_data_create(1, nullptr);
  auto* mc = pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(mc, kMatchLimit);
  pcre2_set_depth_limit(mc, kDepthLimit);
  pcre2_set_heap_limit(mc, kHeapLimitKib);
  auto* js = pcre2_jit_stack_create(32 * 1024, kJitStackMax, nullptr);
  if (js) pcre2_jit_stack_assign(mc, nullptr, js);
  context_ = mc;
  stack_ = js;
}

Regex::Scratch::~Scratch() {
  pcre2_match_data_free(static_cast<pcre2_match_data*>(data_));
  pcre2_match_context_free(static_cast<pcre2_match_context*>(context_));
  if (stack_) pcre2_jit_stack_free(static_cast<pcre2_jit_stack*>(stack_));
}

namespace {

// Matches from byte offset `from` with no options. NOMATCH becomes an empty optional, and any
// other negative code (a limit hit, a bad offset) becomes the error text. The answer is ovector[0]
// and ovector[1] as byte offsets into the subject.
Result<std::optional<Regex::Found>> run(const pcre2_code* code, std::string_view subject, size_t from,
                                        void* data, void* context) {
  auto* md = static_cast<pcre2_match_data*>(data);
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from, 0, md,
                             static_cast<pcre2_match_context*>(context));
  if (rc == PCRE2_ERROR_NOMATCH) return std::optional<Regex::Found>();
  if (rc < 0) return err(pcre2_text(rc));
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  return std::optional<Regex::Found>(Regex::Found{ov[0], ov[1]});
}

}  // namespace

Result<std::optional<Regex::Found>> Regex::find_in_line(std::string_view line, Scratch& s) const {
  return run(line_->code, line, 0, s.data_, s.context_);
}

Result<std::optional<Regex::Found>> Regex::find_in_block(std::string_view block, size_t from, Scratch& s) const {
  return run(block_->code, block, from, s.data_, s.context_);
}

// Example "a.b" becomes "a\.b".
std::string Regex::escape(std::string_view literal) {
  static constexpr std::string_view kMeta = "\\.+*?()|[]{}^$";
  std::string out;
  out.reserve(literal.size() + 8);
  for (char c : literal) {
    if (kMeta.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Decodes code points with text::next_code_point, which advances i. Only ICU upper-case letters
// count, so digits and punctuation keep the answer true and "Ä" makes it false.
bool Regex::all_lower(std::string_view t) {
  for (size_t i = 0; i < t.size();) {
    const char32_t cp = text::next_code_point(t, i);
    if (u_isupper(static_cast<UChar32>(cp))) return false;
  }
  return true;
}

}  // namespace vorn::modules::fs
