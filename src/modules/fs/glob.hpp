#pragma once
// The one glob compiler: search globs ("*" crosses "/") and ignore-file patterns ("*" stops at "/")
// are dialects of one syntax. Matching runs a position-set automaton, never backtracking, so a
// crafted pattern costs at most pattern length times text length.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/result.hpp"

namespace vorn::modules::fs {

struct GlobOptions {
  bool literal_separator = false;  // "*", "?" and classes never match "/"
  bool backslash_escape = false;   // "\" makes the next character literal
  bool case_insensitive = false;   // simple Unicode case folding
  bool braces = true;              // "{a,b}" alternatives
  bool posix_classes = false;      // "[[:alpha:]]" inside classes
  // Ignore-file slash rules: a trailing "/" is dropped and marks the pattern as directory-only; a
  // leading "/" is dropped; a pattern without any other "/" matches at any depth ("**/" in front).
  bool gitignore_slashes = false;

  // Globs of the listing and content searches: case-sensitive, "*" crosses "/", "\" is a character.
  static GlobOptions search() { return {}; }
  // Lines of .gitignore and .ignore files (after the line syntax is taken off: comments, "!", blanks).
  static GlobOptions gitignore() { return {true, true, false, false, true, true}; }
};

class Glob {
 public:
  // Fails with "error parsing glob '<pattern>': <reason>".
  static Result<Glob> compile(std::string_view pattern, const GlobOptions& opts = GlobOptions::search());

  // Matches the whole text (a "/"-separated relative path). Bytes that are not UTF-8 match only
  // wildcards. Safe to call from many threads at once.
  bool matches(std::string_view path) const;

  const std::string& pattern() const { return pattern_; }
  // Ignore-file dialect: the pattern ended in "/" and names folders only.
  bool dir_only() const { return dir_only_; }

  struct Inst {
    enum Op : uint8_t { Char, Any, Class, Split, Jmp, Match } op;
    char32_t cp = 0;   // Char: the code point (folded when case-insensitive)
    uint32_t a = 0;    // Split/Jmp: first target; Class: index
    uint32_t b = 0;    // Split: second target
  };
  struct CharClass {
    bool negated = false;
    uint64_t ascii[2] = {0, 0};
    std::vector<std::pair<char32_t, char32_t>> ranges;  // sorted, beyond ASCII included
    bool contains(char32_t c) const;
  };

 private:
  enum class Strategy : uint8_t {
    Literal,        // path == lit
    Suffix,         // ends_with(lit)
    SuffixNoSlash,  // ends_with(lit) and no "/" before it
    Prefix,         // starts_with(lit)
    PrefixNoSlash,  // starts_with(lit) and no "/" after it
    AnyDepth,       // path == lit or ends_with("/" + lit)
    Automaton,
  };
  bool run_automaton(std::string_view path) const;

  std::string pattern_;
  bool dir_only_ = false;
  Strategy strategy_ = Strategy::Automaton;
  std::string lit_;
  bool literal_separator_ = false;
  bool case_insensitive_ = false;
  std::vector<Inst> prog_;
  std::vector<CharClass> classes_;
  size_t words_ = 0;                 // 64-bit words of one state set
  std::vector<uint64_t> closure_;    // per instruction: states reached after it consumes (small programs)

  friend class GlobCompiler;
  friend class GlobSet;
};

// Many globs matched together, as an ignore file or a glob list needs them. Whole-text and
// any-depth literals are looked up by hash; the rest are tried one by one.
class GlobSet {
 public:
  void add(Glob g);
  size_t size() const { return globs_.size(); }
  bool empty() const { return globs_.empty(); }
  const Glob& operator[](size_t i) const { return globs_[i]; }

  bool is_match(std::string_view path) const;
  // The highest index whose glob matches (the rule that decides in an ignore file); `accept` may
  // refuse a candidate (a directory-only rule for a file, say) and the search goes on below it.
  template <class Accept>
  std::optional<size_t> last_match(std::string_view path, Accept&& accept) const;
  std::optional<size_t> last_match(std::string_view path) const {
    return last_match(path, [](size_t) { return true; });
  }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Index = std::unordered_map<std::string, std::vector<size_t>, Hash, std::equal_to<>>;

  std::vector<Glob> globs_;
  Index whole_;      // Literal
  Index basename_;   // AnyDepth without "/" in it
  std::vector<size_t> rest_;
};

template <class Accept>
std::optional<size_t> GlobSet::last_match(std::string_view path, Accept&& accept) const {
  std::optional<size_t> best;
  for (size_t k = rest_.size(); k-- > 0;) {
    const size_t i = rest_[k];
    if (globs_[i].matches(path) && accept(i)) {
      best = i;
      break;
    }
  }
  auto consider = [&](const std::vector<size_t>& ids) {
    for (size_t k = ids.size(); k-- > 0;) {
      const size_t i = ids[k];
      if (best && i <= *best) return;
      if (accept(i)) {
        best = i;
        return;
      }
    }
  };
  if (!whole_.empty())
    if (auto it = whole_.find(path); it != whole_.end()) consider(it->second);
  if (!basename_.empty()) {
    const size_t slash = path.rfind('/');
    const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (auto it = basename_.find(base); it != basename_.end()) consider(it->second);
  }
  return best;
}

}  // namespace vorn::modules::fs
