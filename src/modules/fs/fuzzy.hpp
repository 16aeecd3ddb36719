#pragma once
// Fuzzy matching of file paths against a typed query: the query syntax (fuzzy, 'substring, ^prefix,
// suffix$, ^exact$, !negation, smart case, smart folding of diacritics) and an alignment score that
// rewards matches at path-component starts, word starts and in runs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::modules::fs::fuzzy {

// Path preset: "/" and "\" are delimiters and the start of the text counts as one.
struct Config {
  std::u32string delimiters = U"/\\";
  int16_t bonus_boundary_white = 8;
  int16_t bonus_boundary_delimiter = 9;
  bool normalize = true;
  bool ignore_case = true;
};

struct Atom {
  enum class Kind { Fuzzy, Substring, Prefix, Postfix, Exact };
  Kind kind = Kind::Fuzzy;
  bool negative = false;
  bool case_sensitive = false;
  bool normalize = false;
  std::u32string needle;  // lower-cased unless case-sensitive, folded when normalizing
};

struct Pattern {
  std::vector<Atom> atoms;
  // Splits at unescaped spaces and reads every atom's prefix and suffix marks.
  static Pattern parse(std::string_view query, const Config& cfg = {});
};

// Scores texts against one pattern. Keeps scratch memory between calls: one per thread.
class Matcher {
 public:
  explicit Matcher(Config cfg = {});
  // None when the text does not match; otherwise the sum over the positive atoms.
  std::optional<uint32_t> score(const Pattern& p, std::string_view text);

 private:
  enum Cls : uint8_t { White, NonWord, Delimiter, Lower, Upper, Letter, Number };
  Cls class_of(char32_t c) const;
  int16_t bonus(Cls prev, Cls cur) const;
  char32_t fold_char(char32_t c, Cls cls, bool case_sensitive, bool normalize) const;

  std::optional<int> fuzzy(const Atom& a);
  std::optional<int> substring(const Atom& a);
  int span_score(const Atom& a, size_t from, size_t to);
  std::optional<int> atom_score(const Atom& a);

  Config cfg_;
  uint8_t ascii_class_[128];
  // The current text: code points and their classes.
  std::u32string text_;
  std::vector<Cls> cls_;
  std::u32string folded_;
  std::vector<int16_t> h0_, c0_, b_, h_, c_;
  std::vector<int32_t> f_;
};

// Latin letters with diacritics to their base letter; other characters unchanged.
char32_t normalize_char(char32_t c);

}  // namespace vorn::modules::fs::fuzzy
