/*
 * Compiles shell-style globs, with optional gitignore slash rules, braces, character classes and
 * case folding, and matches slash-separated paths against them. GlobCompiler decodes the pattern
 * into code points and parses them into tokens. It then either picks a string-comparison strategy
 * with one literal or builds a Thompson program of Char, Any, Class, Split, Jmp and Match
 * instructions inside the Glob. Glob::matches dispatches on that strategy; the automaton runs all
 * states at once as bitsets, using closures tabled at compile time for small programs. GlobSet
 * puts literal and basename globs in maps and tests the rest one by one.
 */
#include "modules/fs/glob.hpp"

#include <unicode/uchar.h>
#include <unicode/uniset.h>

#include <algorithm>
#include <array>
#include <memory>

#include "support/text.hpp"

namespace vorn::modules::fs {

namespace {

// Bytes that are not UTF-8 become lone surrogates, which valid UTF-8 never yields, so they match
// only wildcards and round-trip back to the same byte.
constexpr char32_t kRawBase = 0xDC00;

// Valid UTF-8 advances i by the whole sequence; a bad lead, a truncated or bad continuation, an
// overlong form, a surrogate or a value above 0x10FFFF consumes only the lead byte and returns it
// raw. Example: C0 80 is overlong, so C0 and 80 come back as two raw characters.
char32_t decode(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) len = 2, cp = b0 & 0x1F, min = 0x80;
  else if ((b0 & 0xF0) == 0xE0) len = 3, cp = b0 & 0x0F, min = 0x800;
  else if ((b0 & 0xF8) == 0xF0) len = 4, cp = b0 & 0x07, min = 0x10000;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return kRawBase + b0;
  }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kRawBase + b0;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kRawBase + b0;
  }
  i += len;
  return cp;
}

// Raw characters go back out as their single byte, so strategy literals and error messages keep
// the pattern's bytes.
void encode(std::string& out, char32_t cp) {
  if (cp >= kRawBase + 0x80 && cp <= kRawBase + 0xFF)
    out.push_back(static_cast<char>(cp - kRawBase));
  else
    text::append_utf8(out, cp);
}

// ASCII lower-cases directly, raw bytes stay as they are, and everything else uses ICU's default
// simple case folding.
char32_t fold(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  if (cp >= kRawBase && cp <= kRawBase + 0xFF) return cp;
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(cp), U_FOLD_CASE_DEFAULT));
}

// Parsed form: a sequence of tokens; an alternative group holds sequences.
struct Tok {
  // cp holds a Lit's character (folded when case-insensitive), cls a Cls token's index into the
  // Glob's classes_, and alts an Alt's branches.
  enum Kind : uint8_t { Lit, Any, Star, StarAll, AnyDirs, Cls, Alt } kind;
  char32_t cp = 0;
  uint32_t cls = 0;
  std::vector<std::vector<Tok>> alts = {};
};
using Seq = std::vector<Tok>;

// The character classes of POSIX brackets, in the C locale.
bool posix_class(std::string_view name, std::vector<std::pair<char32_t, char32_t>>& out) {
  using R = std::pair<char32_t, char32_t>;
  // Names match this ASCII-only table exactly; a known name appends its ranges to out, an unknown
  // one returns false.
  static const std::array<std::pair<std::string_view, std::vector<R>>, 12> table = {{
      {"alpha", {{'A', 'Z'}, {'a', 'z'}}},
      {"digit", {{'0', '9'}}},
      {"alnum", {{'0', '9'}, {'A', 'Z'}, {'a', 'z'}}},
      {"upper", {{'A', 'Z'}}},
      {"lower", {{'a', 'z'}}},
      {"space", {{'\t', '\r'}, {' ', ' '}}},
      {"blank", {{'\t', '\t'}, {' ', ' '}}},
      {"punct", {{'!', '/'}, {':', '@'}, {'[', '`'}, {'{', '~'}}},
      {"xdigit", {{'0', '9'}, {'A', 'F'}, {'a', 'f'}}},
      {"cntrl", {{0, 0x1F}, {0x7F, 0x7F}}},
      {"graph", {{'!', '~'}}},
      {"print", {{' ', '~'}}},
  }};
  for (const auto& [n, ranges] : table)
    if (n == name) {
      out.insert(out.end(), ranges.begin(), ranges.end());
      return true;
    }
  return false;
}

}  // namespace

// ASCII is answered from a 128-bit map in two words; other characters by binary search:
// upper_bound finds the first range starting after c, and the range before it must reach c.
// Negation flips either answer.
bool Glob::CharClass::contains(char32_t c) const {
  bool in;
  if (c < 128) {
    in = (ascii[c >> 6] >> (c & 63)) & 1;
  } else {
    auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                               [](char32_t v, const std::pair<char32_t, char32_t>& r) { return v < r.first; });
    in = it != ranges.begin() && c <= std::prev(it)->second;
  }
  return in != negated;
}

class GlobCompiler {
 public:
  GlobCompiler(std::string_view pattern, const GlobOptions& opts, Glob& out)
      : pattern_(pattern), opts_(opts), g_(out) {}

  // The order is fixed: slash rules trim the pattern text before decoding, the strategy is chosen
  // from the parsed sequence, and only Automaton globs get a program.
  Status run() {
    std::string_view p = pattern_;
    bool any_depth = false;
    // With gitignore slashes, an unescaped trailing '/' sets dir_only_ and is dropped, a leading
    // '/' anchors the pattern and is dropped, and a pattern then left without any '/', such as
    // 'build/' or '*.o', may match at any depth.
    if (opts_.gitignore_slashes) {
      if (!p.empty() && p.back() == '/' && !(opts_.backslash_escape && escaped_at(p, p.size() - 1))) {
        g_.dir_only_ = true;
        p.remove_suffix(1);
      }
      if (!p.empty() && p.front() == '/') {
        p.remove_prefix(1);
      } else if (p.find('/') == std::string_view::npos) {
        any_depth = true;
      }
    }
    decode_all(p);
    Seq seq;
    size_t pos = 0;
    if (auto s = parse_seq(pos, 0, seq); !s) return s;
    if (pos != cps_.size()) return fail("unopened alternate group; missing '{'");
    // A lone '**' already matches every path, so it needs no leading AnyDirs.
    if (any_depth && !(seq.size() == 1 && seq[0].kind == Tok::StarAll)) seq.insert(seq.begin(), Tok{Tok::AnyDirs});
    choose_strategy(seq);
    if (g_.strategy_ == Glob::Strategy::Automaton) build(seq);
    return {};
  }

 private:
  // One backslash before a character escapes it; two escape each other and leave it free.
  bool escaped_at(std::string_view p, size_t i) const {
    size_t n = 0;
    while (i > n && p[i - n - 1] == '\\') ++n;
    return n % 2 == 1;
  }

  Err fail(std::string_view reason) const {
    return err("error parsing glob '" + std::string(pattern_) + "': " + std::string(reason));
  }

  void decode_all(std::string_view p) {
    for (size_t i = 0; i < p.size();) cps_.push_back(decode(p, i));
  }

  bool at_boundary_before(size_t i) const { return i == 0 || cps_[i - 1] == '/'; }

  // Inside a group it returns at ',' or '}' with i left on that character for the caller; at depth
  // 0 those are a literal or an error, so the call runs to the end or fails.
  Status parse_seq(size_t& i, int depth, Seq& out) {
    while (i < cps_.size()) {
      const char32_t c = cps_[i];
      if (depth > 0 && (c == ',' || c == '}')) return {};
      if (c == '\\' && opts_.backslash_escape) {
        if (i + 1 >= cps_.size()) return fail("dangling '\\'");
        out.push_back(lit(cps_[i + 1]));
        i += 2;
      } else if (c == '?') {
        out.push_back(Tok{Tok::Any});
        ++i;
      } else if (c == '*') {
        size_t run = 0;
        const size_t start = i;
        while (i < cps_.size() && cps_[i] == '*') ++run, ++i;
        star_run(start, run, i, depth, out);
      } else if (c == '[') {
        if (auto s = parse_class(i, out); !s) return s;
      } else if (c == '{' && opts_.braces) {
        // Nesting is capped at 64 levels, which bounds the recursion here and in emit_seq.
        if (depth >= 64) return fail("alternate groups nested too deeply");
        Tok alt{Tok::Alt};
        ++i;
        for (;;) {
          Seq branch;
          if (auto s = parse_seq(i, depth + 1, branch); !s) return s;
          alt.alts.push_back(std::move(branch));
          // A branch that stopped at the end of input rather than at ',' or '}' means the group
          // was never closed.
          if (i >= cps_.size()) return fail("unclosed alternate group; missing '}'");
          if (cps_[i] == '}') {
            ++i;
            break;
          }
          ++i;  // ','
        }
        out.push_back(std::move(alt));
      } else if (c == '}' && opts_.braces) {
        return fail("unopened alternate group; missing '{'");
      } else {
        out.push_back(lit(c));
        ++i;
      }
    }
    return {};
  }

  Tok lit(char32_t c) const { return Tok{Tok::Lit, opts_.case_insensitive ? fold(c) : c}; }

  // "**" is recursive only as a whole path component; any other run of stars is one "*".
  void star_run(size_t start, size_t run, size_t& i, int depth, Seq& out) {
    const bool before = at_boundary_before(start) && (start > 0 || depth == 0);
    const bool at_end = i == cps_.size();
    const bool slash_after = !at_end && cps_[i] == '/';
    if (run == 2 && before && (at_end || slash_after)) {
      if (at_end) {
        out.push_back(Tok{Tok::StarAll});
      } else {
        out.push_back(Tok{Tok::AnyDirs});  // "**/" : zero or more leading folders
        ++i;
      }
      return;
    }
    // A plain star stays within one component only when literal_separator is set.
    out.push_back(Tok{opts_.literal_separator ? Tok::Star : Tok::StarAll});
  }

  Status parse_class(size_t& i, Seq& out) {
    ++i;
    Glob::CharClass cls;
    // A '!' or '^' right after '[' negates the class; a ']' first after that is a member, as in
    // '[]a]'.
    if (i < cps_.size() && (cps_[i] == '!' || cps_[i] == '^')) {
      cls.negated = true;
      ++i;
    }
    std::vector<std::pair<char32_t, char32_t>> ranges;
    bool first = true;
    for (;;) {
      if (i >= cps_.size()) return fail("unclosed character class; missing ']'");
      char32_t c = cps_[i];
      if (c == ']' && !first) {
        ++i;
        break;
      }
      first = false;
      // '[:' starts a POSIX class only if ':]' follows after ASCII characters; otherwise '[' is an
      // ordinary member.
      if (c == '[' && opts_.posix_classes && i + 1 < cps_.size() && cps_[i + 1] == ':') {
        size_t j = i + 2;
        std::string name;
        while (j + 1 < cps_.size() && !(cps_[j] == ':' && cps_[j + 1] == ']') && cps_[j] < 128)
          name.push_back(static_cast<char>(cps_[j++]));
        if (j + 1 < cps_.size() && cps_[j] == ':' && cps_[j + 1] == ']') {
          if (!posix_class(name, ranges)) return fail("unknown character class '" + name + "'");
          i = j + 2;
          continue;
        }
      }
      if (c == '\\' && opts_.backslash_escape) {
        if (i + 1 >= cps_.size()) return fail("dangling '\\'");
        c = cps_[++i];
      }
      ++i;
      char32_t hi = c;
      // A '-' just before ']' is a member, so '[a-]' holds 'a' and '-'; a reversed range such as
      // 'z-a' is an error.
      if (i + 1 < cps_.size() && cps_[i] == '-' && cps_[i + 1] != ']') {
        hi = cps_[i + 1];
        i += 2;
        if (hi == '\\' && opts_.backslash_escape) {
          if (i >= cps_.size()) return fail("dangling '\\'");
          hi = cps_[i++];
        }
        if (hi < c) {
          std::string r = "invalid character range ";
          encode(r, c);
          r += '-';
          encode(r, hi);
          return fail(r);
        }
      }
      ranges.emplace_back(c, hi);
    }
    // Case-insensitive classes are closed over case with ICU, so 'a-z' also admits 'A-Z', and the
    // set's ranges replace the typed ones.
    if (opts_.case_insensitive) {
      icu::UnicodeSet set;
      for (auto [lo, hi] : ranges) set.add(static_cast<UChar32>(lo), static_cast<UChar32>(hi));
      set.closeOver(USET_CASE_INSENSITIVE);
      ranges.clear();
      for (int32_t k = 0; k < set.getRangeCount(); ++k)
        ranges.emplace_back(static_cast<char32_t>(set.getRangeStart(k)), static_cast<char32_t>(set.getRangeEnd(k)));
    }
    std::sort(ranges.begin(), ranges.end());
    for (auto [lo, hi] : ranges) {
      // Members below 128 go into the bitmap; the part of a range above 127 joins the range list,
      // merged with the previous entry when they overlap or touch. Example: (0x41, 0x200) sets
      // bits 0x41 to 0x7F and adds (0x80, 0x200).
      for (char32_t c = lo; c <= hi && c < 128; ++c) cls.ascii[c >> 6] |= uint64_t{1} << (c & 63);
      if (hi >= 128) {
        const char32_t from = std::max<char32_t>(lo, 128);
        if (!cls.ranges.empty() && from <= cls.ranges.back().second + 1)
          cls.ranges.back().second = std::max(cls.ranges.back().second, hi);
        else
          cls.ranges.emplace_back(from, hi);
      }
    }
    // Classes live in the Glob, and the token and later the Class instruction refer to them by
    // this index.
    out.push_back(Tok{Tok::Cls, 0, static_cast<uint32_t>(g_.classes_.size())});
    g_.classes_.push_back(std::move(cls));
    return {};
  }

  // An empty range counts as literal with empty text, so a lone '*' gets an empty suffix and the
  // empty pattern becomes the Literal ''.
  static bool literal_run(const Seq& s, size_t from, size_t to, std::string& text) {
    text.clear();
    for (size_t k = from; k < to; ++k) {
      if (s[k].kind != Tok::Lit) return false;
      encode(text, s[k].cp);
    }
    return true;
  }

  void choose_strategy(const Seq& s) {
    using S = Glob::Strategy;
    g_.strategy_ = S::Automaton;
    if (opts_.case_insensitive) return;
    const size_t n = s.size();
    std::string t;
    if (literal_run(s, 0, n, t)) {
      g_.strategy_ = S::Literal;
    } else if (n >= 1 && (s[0].kind == Tok::StarAll || s[0].kind == Tok::Star) && literal_run(s, 1, n, t)) {
      g_.strategy_ = s[0].kind == Tok::StarAll ? S::Suffix : S::SuffixNoSlash;
    } else if (n >= 1 && (s[n - 1].kind == Tok::StarAll || s[n - 1].kind == Tok::Star) && literal_run(s, 0, n - 1, t)) {
      g_.strategy_ = s[n - 1].kind == Tok::StarAll ? S::Prefix : S::PrefixNoSlash;
    } else if (n >= 1 && s[0].kind == Tok::AnyDirs && literal_run(s, 1, n, t)) {
      g_.strategy_ = S::AnyDepth;
    } else if (n >= 2 && s[0].kind == Tok::AnyDirs && (s[1].kind == Tok::Star || s[1].kind == Tok::StarAll) &&
               literal_run(s, 2, n, t) && t.find('/') == std::string::npos) {
      g_.strategy_ = S::Suffix;  // the last component ends with the text
    } else {
      return;
    }
    // A suffix that contains '/' falls back to the automaton.
    if (g_.strategy_ == S::SuffixNoSlash && t.find('/') != std::string::npos) {
      g_.strategy_ = S::Automaton;
      return;
    }
    g_.lit_ = std::move(t);
  }

  // Thompson construction: every consuming instruction falls through to the next one.
  using Inst = Glob::Inst;
  // Returns the new index so callers can patch its targets once later code exists.
  uint32_t emit(Inst in) {
    g_.prog_.push_back(in);
    return static_cast<uint32_t>(g_.prog_.size() - 1);
  }
  uint32_t here() const { return static_cast<uint32_t>(g_.prog_.size()); }

  // The Split's first target enters the body and its second leaves; the Any's cp is a flag for
  // whether '/' may be consumed.
  void emit_loop_any(bool cross_slash) {
    // L: split(B, out); B: any; jmp L
    const uint32_t l = emit({Inst::Split});
    g_.prog_[l].a = here();
    emit({Inst::Any, cross_slash ? char32_t{1} : char32_t{0}});
    emit({Inst::Jmp, 0, l});
    g_.prog_[l].b = here();
  }

  void emit_seq(const Seq& s) {
    for (const Tok& t : s) {
      switch (t.kind) {
        case Tok::Lit: emit({Inst::Char, t.cp}); break;
        // '?' may consume '/' unless literal_separator is set.
        case Tok::Any: emit({Inst::Any, opts_.literal_separator ? char32_t{0} : char32_t{1}}); break;
        case Tok::Star: emit_loop_any(false); break;
        case Tok::StarAll: emit_loop_any(true); break;
        case Tok::AnyDirs: {
          // (.*/)?  : split(X, out); X: loop-any-all; '/'
          const uint32_t s0 = emit({Inst::Split});
          g_.prog_[s0].a = here();
          emit_loop_any(true);
          emit({Inst::Char, '/'});
          g_.prog_[s0].b = here();
          break;
        }
        case Tok::Cls: emit({Inst::Class, 0, t.cls}); break;
        case Tok::Alt: {
          // Every branch but the last is entered from a Split whose second target is the next
          // branch, and ends in a Jmp patched to after the group; the last falls through.
          // '{a,b,c}' becomes Split, a, Jmp, Split, b, Jmp, c.
          std::vector<uint32_t> jumps;
          for (size_t k = 0; k < t.alts.size(); ++k) {
            uint32_t split = 0;
            const bool last = k + 1 == t.alts.size();
            if (!last) {
              split = emit({Inst::Split});
              g_.prog_[split].a = here();
            }
            emit_seq(t.alts[k]);
            if (!last) {
              jumps.push_back(emit({Inst::Jmp}));
              g_.prog_[split].b = here();
            }
          }
          for (uint32_t j : jumps) g_.prog_[j].a = here();
          break;
        }
      }
    }
  }

  void build(const Seq& s) {
    emit_seq(s);
    emit({Inst::Match});
    // The bitset length in 64-bit words, one bit per instruction.
    g_.words_ = (g_.prog_.size() + 63) / 64;
    // Closures are tabled for programs up to 512 states (32 KiB); bigger ones close on the fly.
    if (g_.prog_.size() <= 512) {
      const size_t n = g_.prog_.size();
      // One row per start index 0 to n; row n lies past the program and stays empty.
      g_.closure_.assign((n + 1) * g_.words_, 0);
      for (size_t i = 0; i <= n; ++i) close_into(static_cast<uint32_t>(i), &g_.closure_[i * g_.words_]);
    }
  }

 public:
  // States reachable from `start` through splits and jumps: consuming states and the match state.
  static void close(const Glob& g, uint32_t start, uint64_t* set, std::vector<uint32_t>& stack) {
    // Splits and jumps get bits too; run_automaton ignores them because they consume nothing.
    // Testing the bit before expanding ends the cycles that star loops form.
    if (start >= g.prog_.size()) return;
    stack.clear();
    stack.push_back(start);
    while (!stack.empty()) {
      const uint32_t s = stack.back();
      stack.pop_back();
      uint64_t& w = set[s >> 6];
      const uint64_t bit = uint64_t{1} << (s & 63);
      if (w & bit) continue;
      w |= bit;
      const Inst& in = g.prog_[s];
      if (in.op == Inst::Split) {
        stack.push_back(in.b);
        stack.push_back(in.a);
      } else if (in.op == Inst::Jmp) {
        stack.push_back(in.a);
      }
    }
  }

 private:
  void close_into(uint32_t start, uint64_t* set) {
    std::vector<uint32_t> stack;
    close(g_, start, set, stack);
  }

  std::string_view pattern_;
  const GlobOptions& opts_;
  Glob& g_;
  std::vector<char32_t> cps_;
};

Result<Glob> Glob::compile(std::string_view pattern, const GlobOptions& opts) {
  // The Glob keeps its own copy of the pattern and the options matching needs; the compiler fills
  // the rest in place, and a parse error is returned instead of the Glob.
  Glob g;
  g.pattern_ = std::string(pattern);
  g.literal_separator_ = opts.literal_separator;
  g.case_insensitive_ = opts.case_insensitive;
  GlobCompiler c(pattern, opts, g);
  if (auto s = c.run(); !s) return std::move(s).take_error();
  return g;
}

bool Glob::matches(std::string_view p) const {
  switch (strategy_) {
    case Strategy::Literal: return p == lit_;
    case Strategy::Suffix: return p.size() >= lit_.size() && p.substr(p.size() - lit_.size()) == lit_;
    case Strategy::SuffixNoSlash:
      return p.size() >= lit_.size() && p.substr(p.size() - lit_.size()) == lit_ &&
             p.substr(0, p.size() - lit_.size()).find('/') == std::string_view::npos;
    // A path shorter than the literal yields a shorter substring, which never compares equal.
    case Strategy::Prefix: return p.substr(0, lit_.size()) == lit_;
    case Strategy::PrefixNoSlash:
      return p.size() >= lit_.size() && p.substr(0, lit_.size()) == lit_ &&
             p.substr(lit_.size()).find('/') == std::string_view::npos;
    // Example: literal 'build' matches 'build' and 'a/build' but not 'abuild'.
    case Strategy::AnyDepth:
      return p == lit_ || (p.size() > lit_.size() && p.substr(p.size() - lit_.size()) == lit_ &&
                           p[p.size() - lit_.size() - 1] == '/');
    case Strategy::Automaton: return run_automaton(p);
  }
  return false;
}

// cur holds the live states before the next character, next those after it. Bitsets up to 16 words
// (1024 instructions) sit on the stack; larger programs put both on the heap.
bool Glob::run_automaton(std::string_view p) const {
  const size_t n = prog_.size();
  const size_t w = words_;
  std::array<uint64_t, 16> small_a{}, small_b{};
  std::unique_ptr<uint64_t[]> big;
  uint64_t* cur = small_a.data();
  uint64_t* next = small_b.data();
  if (w > small_a.size()) {
    big.reset(new uint64_t[2 * w]());
    cur = big.get();
    next = big.get() + w;
  }
  std::vector<uint32_t> stack;
  // Uses the tabled closure when the program was small enough to have one; otherwise walks splits
  // and jumps now.
  auto add_closure = [&](uint32_t from, uint64_t* set) {
    if (!closure_.empty()) {
      const uint64_t* c = &closure_[from * w];
      for (size_t k = 0; k < w; ++k) set[k] |= c[k];
    } else {
      GlobCompiler::close(*this, from, set, stack);
    }
  };
  add_closure(0, cur);
  for (size_t i = 0; i < p.size();) {
    // The path is decoded like the pattern, so invalid bytes become the same raw characters, and
    // folded when the glob ignores case.
    char32_t c = decode(p, i);
    if (case_insensitive_) c = fold(c);
    std::fill(next, next + w, 0);
    bool any = false;
    for (size_t k = 0; k < w; ++k) {
      uint64_t bits = cur[k];
      while (bits) {
        const uint32_t s = static_cast<uint32_t>(k * 64 + __builtin_ctzll(bits));
        bits &= bits - 1;
        const Inst& in = prog_[s];
        bool ok = false;
        switch (in.op) {
          case Inst::Char: ok = in.cp == c; break;
          case Inst::Any: ok = in.cp || c != '/'; break;
          case Inst::Class: ok = !(literal_separator_ && c == '/') && classes_[in.a].contains(c); break;
          default: break;
        }
        if (ok) {
          // An accepting instruction continues at the next index, the invariant the compiler
          // keeps.
          add_closure(s + 1, next);
          any = true;
        }
      }
    }
    // With no live state nothing later can match, so the scan stops early.
    if (!any) return false;
    std::swap(cur, next);
  }
  const size_t m = n - 1;  // the match instruction is last
  // The path matches only if the Match instruction is live after the last character.
  return (cur[m >> 6] >> (m & 63)) & 1;
}

// Literal globs are keyed by their whole text and slash-free AnyDepth globs by their last
// component; all others are tried one by one. The stored values are positions in globs_.
void GlobSet::add(Glob g) {
  const size_t i = globs_.size();
  if (g.strategy_ == Glob::Strategy::Literal) {
    whole_[g.lit_].push_back(i);
  } else if (g.strategy_ == Glob::Strategy::AnyDepth && g.lit_.find('/') == std::string::npos) {
    basename_[g.lit_].push_back(i);
  } else {
    rest_.push_back(i);
  }
  globs_.push_back(std::move(g));
}

// Example: 'src/build' is looked up whole, then as 'build' in the basename map, the same test
// AnyDepth makes for a slash-free literal.
bool GlobSet::is_match(std::string_view path) const {
  if (!whole_.empty() && whole_.find(path) != whole_.end()) return true;
  if (!basename_.empty()) {
    const size_t slash = path.rfind('/');
    if (basename_.find(slash == std::string_view::npos ? path : path.substr(slash + 1)) != basename_.end()) return true;
  }
  for (size_t i : rest_)
    if (globs_[i].matches(path)) return true;
  return false;
}

}  // namespace vorn::modules::fs
