/*
 * Scores a path against a parsed query made of atoms. Pattern::parse splits the query and turns
 * each piece into an Atom whose needle is already lower-cased and folded the way that atom
 * compares. Matcher::score first rejects texts by looking at raw bytes. It then decodes the text
 * once into code points and character classes. For each atom it folds that text again and picks,
 * by the atom's kind, an alignment (fuzzy), an occurrence search (substring) or an anchored
 * comparison, all scored by the same bonus rules. The Matcher's buffers hold the current text
 * between these steps, so one Matcher must not score two texts at once.
 */
#include "modules/fs/fuzzy.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>

#include "support/text.hpp"

namespace vorn::modules::fs::fuzzy {

namespace {

// Each matched character earns 16, and a gap costs 3 to open and 1 per further character; the
// bonuses below derive from these, so camel-case and digit starts earn 7 (8 - 1) and a run
// character keeps at least 4, what opening and extending a gap would cost.
constexpr int16_t kScoreMatch = 16;
constexpr int16_t kGapStart = -3;
constexpr int16_t kGapExtension = -1;
constexpr int16_t kBonusBoundary = kScoreMatch / 2;
constexpr int16_t kBonusNonWord = kScoreMatch / 2;
constexpr int16_t kBonusCamel123 = kBonusBoundary + kGapExtension;
constexpr int16_t kBonusConsecutive = -(kGapStart + kGapExtension);
// The first needle character's bonus counts twice.
constexpr int16_t kFirstCharMultiplier = 2;
// Beyond this many cells the full alignment is not worth it; a greedy window is scored instead.
constexpr size_t kMaxCells = 100 * 1024;

// Base letters of the Latin letters with diacritics: canonical decomposition where it gives an
// ASCII letter, and the few letters that carry their stroke inside (ø, đ, ł, ħ, ŧ, ı).
struct NormalTable {
  // Covers 0xC0 to 0x24F, 400 code points; a character whose decomposition does not start with an
  // ASCII letter maps to itself.
  static constexpr char32_t kFirst = 0xC0, kLast = 0x24F;
  std::array<char32_t, kLast - kFirst + 1> base{};
  NormalTable() {
    // When ICU cannot supply the NFD normalizer, the decomposition step is skipped for every
    // character and only the stroke letters below get a base.
    UErrorCode st = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(st);
    for (char32_t c = kFirst; c <= kLast; ++c) {
      char32_t b = c;
      icu::UnicodeString d;
      if (U_SUCCESS(st) && nfd->getDecomposition(static_cast<UChar32>(c), d) && d.length() > 0) {
        // Only the first code point of the decomposition is kept, the base before the combining
        // marks: é decomposes to e plus an accent and maps to e.
        const UChar32 first = d.char32At(0);
        if (first < 0x80 && std::isalpha(first)) b = static_cast<char32_t>(first);
      }
      base[c - kFirst] = b;
    }
    const std::pair<char32_t, char32_t> strokes[] = {{0xD8, 'O'}, {0xF8, 'o'}, {0x110, 'D'}, {0x111, 'd'},
                                                     {0x126, 'H'}, {0x127, 'h'}, {0x131, 'i'}, {0x141, 'L'},
                                                     {0x142, 'l'}, {0x166, 'T'}, {0x167, 't'}};
    // Stroke letters have no canonical decomposition, so they are set after the loop, overriding
    // their identity entries.
    for (auto [c, b] : strokes) base[c - kFirst] = b;
  }
};

// Built once on first use; a function-local static is initialized exactly once even when threads
// race to it.
const NormalTable& normal_table() {
  static const NormalTable t;
  return t;
}

// ASCII is lower-cased by arithmetic; other characters go through ICU's simple one-to-one
// lower-casing.
char32_t lower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

// Drives smart case: any upper-case letter in the needle, ASCII or not, makes the atom
// case-sensitive.
bool has_upper(std::u32string_view s) {
  for (char32_t c : s)
    if (c < 0x80 ? (c >= 'A' && c <= 'Z') : u_isupper(static_cast<UChar32>(c))) return true;
  return false;
}

// Into a buffer that is kept between texts, so that scoring a list allocates nothing per text.
void decode_into(std::string_view s, std::u32string& out) {
  out.clear();
  // The loop relies on text::next_code_point advancing i past the whole character; ASCII bytes
  // skip the call.
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
    } else {
      out.push_back(text::next_code_point(s, i));
    }
  }
}

std::u32string decode(std::string_view s) {
  std::u32string out;
  decode_into(s, out);
  return out;
}

// Smart folding keeps normalization on only when normalize_char would change no needle character,
// so a typed é matches only é while a typed e also matches é in the text. The needle gets the same
// lower-casing and folding that atom_score later applies to the text, so the two compare code
// point by code point.
Atom make_atom(std::u32string needle, Atom::Kind kind, bool negative, const Config& cfg) {
  Atom a;
  a.kind = kind;
  a.negative = negative;
  a.case_sensitive = !cfg.ignore_case || has_upper(needle);
  bool plain = true;
  for (char32_t c : needle)
    if (normalize_char(c) != c) plain = false;
  a.normalize = cfg.normalize && plain;
  for (char32_t& c : needle) {
    if (!a.case_sensitive) c = lower(c);
    if (a.normalize) c = normalize_char(c);
  }
  a.needle = std::move(needle);
  return a;
}

// False only when the needle is ASCII and its characters do not occur in order in the bytes.
bool ascii_subsequence(std::string_view text, std::u32string_view needle, bool case_sensitive) {
  size_t i = 0;
  for (char32_t c : needle) {
    if (c >= 0x80) return true;
    const char lo = static_cast<char>(c);
    // Case-insensitive needles are lower-case already, so up adds the upper-case ASCII form.
    // Example: needle 'ab' passes 'xAyB' at bytes 1 and 3.
    const char up = (!case_sensitive && lo >= 'a' && lo <= 'z') ? static_cast<char>(lo - 32) : lo;
    // A byte of a non-ASCII character may fold to anything (the Kelvin sign to "k", say).
    while (i < text.size() && text[i] != lo && text[i] != up && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    // Running off the end means this needle character has no candidate after the previous one, so
    // the text cannot match.
    if (i == text.size()) return false;
    ++i;
  }
  return true;
}

}  // namespace

// Characters outside the table's range, all ASCII included, come back unchanged.
char32_t normalize_char(char32_t c) {
  if (c < NormalTable::kFirst || c > NormalTable::kLast) return c;
  return normal_table().base[c - NormalTable::kFirst];
}

// Example: 'src !test ^lib$' yields three atoms: fuzzy 'src', a negative substring 'test' and an
// exact 'lib'.
Pattern Pattern::parse(std::string_view query, const Config& cfg) {
  Pattern p;
  // Split at spaces that follow no backslash.
  std::vector<std::string_view> pieces;
  size_t start = 0;
  // Only the previous character is tracked, so a space right after any backslash stays in the
  // piece and later becomes a plain space.
  bool saw_backslash = false;
  for (size_t i = 0; i < query.size(); ++i) {
    const char c = query[i];
    if (c == ' ' && !saw_backslash) {
      pieces.push_back(query.substr(start, i - start));
      start = i + 1;
      continue;
    }
    saw_backslash = c == '\\';
  }
  pieces.push_back(query.substr(start));

  for (std::string_view raw : pieces) {
    // Runs of spaces leave empty pieces, which are skipped.
    if (raw.empty()) continue;
    std::string_view s = raw;
    bool negative = false;
    if (text::starts_with(s, "!")) {
      negative = true;
      s.remove_prefix(1);
    } else if (text::starts_with(s, "\\!")) {
      s.remove_prefix(1);
    }
    Atom::Kind kind = Atom::Kind::Fuzzy;
    if (text::starts_with(s, "^")) {
      kind = Atom::Kind::Prefix;
      s.remove_prefix(1);
    } else if (text::starts_with(s, "'")) {
      kind = Atom::Kind::Substring;
      s.remove_prefix(1);
    } else if (text::starts_with(s, "\\^") || text::starts_with(s, "\\'")) {
      s.remove_prefix(1);
    }
    bool append_dollar = false;
    // An escaped trailing dollar is removed here and put back after the spaces are unescaped, so
    // it stays literal and leaves the kind alone.
    if (text::ends_with(s, "\\$")) {
      append_dollar = true;
      s.remove_suffix(2);
    } else if (text::ends_with(s, "$")) {
      // A trailing '$' makes a plain atom Postfix and any atom already marked with '^' or '''
      // Exact, so '^lib$' must equal the whole text.
      kind = kind == Atom::Kind::Fuzzy ? Atom::Kind::Postfix : Atom::Kind::Exact;
      s.remove_suffix(1);
    }
    // Negative atoms never use the fuzzy alignment: without a kind mark they compare as
    // substrings, so '!test' rejects only texts containing 'test' as one run.
    if (negative && kind == Atom::Kind::Fuzzy) kind = Atom::Kind::Substring;
    // "\ " stands for a space inside the atom.
    std::string text = text::replace_all(s, "\\ ", " ");
    if (append_dollar) text += '$';
    // Atoms left empty by their marks, such as a lone '!' or '^', are dropped, so every stored
    // needle is non-empty.
    if (text.empty()) continue;
    p.atoms.push_back(make_atom(decode(text), kind, negative, cfg));
  }
  return p;
}

// Precomputes the class of every ASCII character; letters, digits and whitespace are tested before
// the configured delimiters, so a delimiter from those groups keeps its word class.
Matcher::Matcher(Config cfg) : cfg_(std::move(cfg)) {
  for (int i = 0; i < 128; ++i) {
    const auto c = static_cast<char32_t>(i);
    Cls k = NonWord;
    if (c >= 'a' && c <= 'z') k = Lower;
    else if (c >= 'A' && c <= 'Z') k = Upper;
    else if (c >= '0' && c <= '9') k = Number;
    else if (c == ' ' || (c >= '\t' && c <= '\r')) k = White;
    else if (cfg_.delimiters.find(c) != std::u32string::npos) k = Delimiter;
    ascii_class_[i] = k;
  }
}

Matcher::Cls Matcher::class_of(char32_t c) const {
  // Non-ASCII characters are classified through ICU on each call, tested in the same order as the
  // ASCII table.
  if (c < 128) return static_cast<Cls>(ascii_class_[c]);
  const auto u = static_cast<UChar32>(c);
  if (u_islower(u)) return Lower;
  if (u_isupper(u)) return Upper;
  const int8_t t = u_charType(u);
  if (t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER) return Number;
  if (u_isalpha(u)) return Letter;
  if (u_isUWhiteSpace(u)) return White;
  if (cfg_.delimiters.find(c) != std::u32string::npos) return Delimiter;
  return NonWord;
}

// The enum's order matters: cur > NonWord holds for Delimiter and every word class. With the
// default config, 'm' in 'src/main' follows a Delimiter and earns 9, 'B' in 'fooBar' earns 7, and
// a lower-case letter after another earns 0.
int16_t Matcher::bonus(Cls prev, Cls cur) const {
  if (cur > NonWord) {
    if (prev == White) return cfg_.bonus_boundary_white;
    if (prev == Delimiter) return cfg_.bonus_boundary_delimiter;
    if (prev == NonWord) return kBonusBoundary;
  }
  if ((prev == Lower && cur == Upper) || (prev != Number && cur == Number)) return kBonusCamel123;
  if (cur == NonWord) return kBonusNonWord;
  if (cur == White) return cfg_.bonus_boundary_white;
  return 0;
}

char32_t Matcher::fold_char(char32_t c, Cls cls, bool case_sensitive, bool normalize) const {
  // ASCII characters other than upper-case letters are their own lower case, so only Upper and
  // non-ASCII characters need lower().
  if (!case_sensitive && (cls == Upper || c >= 0x80)) c = lower(c);
  if (normalize) c = normalize_char(c);
  return c;
}

// The best alignment of the needle's characters in order, gaps allowed.
std::optional<int> Matcher::fuzzy(const Atom& a) {
  const std::u32string& pat = a.needle;
  const size_t m = pat.size();
  const size_t n = folded_.size();
  // A needle longer than the text cannot fit; needles are never empty, so pat[0] below is valid.
  if (m > n) return std::nullopt;
  const std::u32string& t = folded_;

  if (n * m > kMaxCells) {
    // Greedy window: first complete occurrence forward, then the shortest start backward.
    size_t p = 0, sidx = n, eidx = n;
    // Example: text 'a_ab', needle 'ab': the forward pass ends after index 3, the backward pass
    // meets 'b' at 3 and 'a' at 2, so the window is [2, 4), the tightest start before that end.
    for (size_t i = 0; i < n; ++i)
      if (t[i] == pat[p]) {
        if (sidx == n) sidx = i;
        if (++p == m) {
          eidx = i + 1;
          break;
        }
      }
    if (eidx == n && p != m) return std::nullopt;
    size_t q = m;
    for (size_t i = eidx; i-- > sidx;)
      if (t[i] == pat[q - 1] && --q == 0) {
        sidx = i;
        break;
      }
    // The window gets one greedy alignment, not the best one.
    return span_score(a, sidx, eidx);
  }

  // The first pass computes the bonuses at each position, row 0 of the score matrix, and f_, the
  // earliest position each needle character can take when the earlier ones are placed greedily.
  h0_.assign(n, 0);
  c0_.assign(n, 0);
  b_.assign(n, 0);
  f_.assign(m, 0);
  int16_t max_score = 0;
  size_t pidx = 0, last_idx = 0;
  const char32_t p0 = pat[0];
  char32_t pc = pat[0];
  int16_t prev_h0 = 0;
  Cls prev = Delimiter;
  bool in_gap = false;
  for (size_t off = 0; off < n; ++off) {
    const char32_t c = t[off];
    const int16_t bon = bonus(prev, cls_[off]);
    b_[off] = bon;
    prev = cls_[off];
    if (c == pc) {
      if (pidx < m) {
        f_[pidx] = static_cast<int32_t>(off);
        ++pidx;
        // Once the needle is complete, pc stays at its last character, so last_idx ends at that
        // character's last occurrence, the right edge of any alignment.
        pc = pat[std::min(pidx, m - 1)];
      }
      last_idx = off;
    }
    if (c == p0) {
      // A match of the first needle character scores 16 plus twice its bonus, so 16 + 2 * 9 = 34
      // right after a '/'.
      const int16_t s = kScoreMatch + bon * kFirstCharMultiplier;
      h0_[off] = s;
      c0_[off] = 1;
      if (m == 1 && s > max_score) {
        max_score = s;
        // A one-character needle needs nothing more, and scanning stops at the first occurrence
        // whose bonus reaches the boundary level.
        if (bon >= kBonusBoundary) break;
      }
      in_gap = false;
    } else {
      // Elsewhere row 0 carries the previous score forward minus the gap cost, never below 0.
      h0_[off] = std::max<int16_t>(prev_h0 + (in_gap ? kGapExtension : kGapStart), 0);
      c0_[off] = 0;
      in_gap = true;
    }
    prev_h0 = h0_[off];
  }
  if (pidx != m) return std::nullopt;
  if (m == 1) return max_score;

  // The matrix spans only columns f_[0] to last_idx, since no alignment uses a position outside
  // them; row pi starts at pi * width.
  const size_t f0 = static_cast<size_t>(f_[0]);
  const size_t width = last_idx - f0 + 1;
  h_.assign(width * m, 0);
  c_.assign(width * m, 0);
  std::copy(h0_.begin() + f0, h0_.begin() + last_idx + 1, h_.begin());
  std::copy(c0_.begin() + f0, c0_.begin() + last_idx + 1, c_.begin());
  for (size_t pi = 1; pi < m; ++pi) {
    const size_t f = static_cast<size_t>(f_[pi]);
    const char32_t pch = pat[pi];
    const size_t row = pi * width;
    bool gap = false;
    int16_t* hrow = &h_[row];
    int16_t* crow = &c_[row];
    const int16_t* hprev = &h_[row - width];
    const int16_t* cprev = &c_[row - width];
    // f_[pi] lies after f_[pi-1], which is at least f0, so this column index is valid; the row's
    // first gap candidate reads this zero.
    hrow[f - f0 - 1] = 0;  // the cell left of the first column of this row
    for (size_t col = f; col <= last_idx; ++col) {
      const size_t x = col - f0;
      int16_t s1 = 0, consecutive = 0;
      // s2 skips this text character as a gap; s1, set only on a match, extends the previous
      // needle character's diagonal cell.
      const int16_t s2 = hrow[x - 1] + (gap ? kGapExtension : kGapStart);
      if (pch == t[col]) {
        s1 = hprev[x - 1] + kScoreMatch;
        int16_t b = b_[col];
        consecutive = cprev[x - 1] + 1;
        if (consecutive > 1) {
          const int16_t fb = b_[col - consecutive + 1];
          // A run restarts here when this position is a stronger boundary than the run's start;
          // otherwise the character earns the largest of its own bonus, the start's bonus and 4.
          // Example: in 'src/x', 's' scores 34, then 'r' and 'c' each add 16 + 9, giving 84.
          if (b >= kBonusBoundary && b > fb) {
            consecutive = 1;
          } else {
            b = std::max(b, std::max(kBonusConsecutive, fb));
          }
        }
        // When even the bonus cannot lift the match above the gap path, the match keeps only its
        // own bonus, the run is cut and the cell takes the gap score.
        if (s1 + b < s2) {
          s1 += b_[col];
          consecutive = 0;
        } else {
          s1 += b;
        }
      }
      crow[x] = consecutive;
      gap = s1 < s2;
      const int16_t score = std::max<int16_t>(std::max(s1, s2), 0);
      // Only the last row holds complete alignments.
      if (pi == m - 1 && score > max_score) max_score = score;
      hrow[x] = score;
    }
  }
  return max_score;
}

// Score of the needle laid over t[from, to) as one alignment.
int Matcher::span_score(const Atom& a, size_t from, size_t to) {
  const std::u32string& pat = a.needle;
  size_t pidx = 0;
  int score = 0;
  bool in_gap = false;
  int consecutive = 0;
  int16_t first_bonus = 0;
  // A span at the text's start counts as following a delimiter, as in fuzzy.
  Cls prev = from > 0 ? cls_[from - 1] : Delimiter;
  for (size_t i = from; i < to && pidx < pat.size(); ++i) {
    const Cls cls = cls_[i];
    // Characters match greedily in order, and the loop ends at the last needle character, so
    // trailing text adds no gap cost.
    if (folded_[i] == pat[pidx]) {
      score += kScoreMatch;
      int16_t b = bonus(prev, cls);
      if (consecutive == 0) {
        first_bonus = b;
      } else {
        // Inside a run a stronger boundary becomes the run's bonus, and every run character earns
        // at least that bonus and 4.
        if (b >= kBonusBoundary && b > first_bonus) first_bonus = b;
        b = std::max(std::max(b, first_bonus), kBonusConsecutive);
      }
      score += pidx == 0 ? b * kFirstCharMultiplier : b;
      in_gap = false;
      ++consecutive;
      ++pidx;
    } else {
      // Unmatched characters cost 3 for the first and 1 for each further one, and end any run.
      score += in_gap ? kGapExtension : kGapStart;
      in_gap = true;
      consecutive = 0;
      first_bonus = 0;
    }
    prev = cls;
  }
  return score;
}

// The occurrence whose first character has the highest bonus (the first such, or the first at a boundary).
std::optional<int> Matcher::substring(const Atom& a) {
  const std::u32string& pat = a.needle;
  const size_t n = folded_.size(), m = pat.size();
  if (m > n) return std::nullopt;
  std::optional<size_t> best;
  // With the default config no bonus is below -1, so the first occurrence is kept and a later one
  // replaces it only with a strictly higher bonus.
  int16_t best_bonus = -1;
  // Searching again from pos + 1 also finds overlapping occurrences, e.g. 'aa' at 0 and 1 in
  // 'aaa'.
  for (size_t pos = folded_.find(pat); pos != std::u32string::npos; pos = folded_.find(pat, pos + 1)) {
    const int16_t b = bonus(pos > 0 ? cls_[pos - 1] : Delimiter, cls_[pos]);
    if (b > best_bonus) {
      best = pos;
      best_bonus = b;
    }
    // An occurrence at a boundary ends the search, even if a later one has a higher boundary
    // bonus.
    if (b >= kBonusBoundary) break;
  }
  if (!best) return std::nullopt;
  return span_score(a, *best, *best + m);
}

std::optional<int> Matcher::atom_score(const Atom& a) {
  // Fold the text the way this atom compares.
  folded_.resize(text_.size());
  // Atoms may differ in case and folding, so the text is refolded per atom from the code points
  // and classes computed once in score.
  for (size_t i = 0; i < text_.size(); ++i) folded_[i] = fold_char(text_[i], cls_[i], a.case_sensitive, a.normalize);
  const size_t n = folded_.size(), m = a.needle.size();
  std::u32string_view t(folded_);
  switch (a.kind) {
    case Atom::Kind::Fuzzy: return fuzzy(a);
    case Atom::Kind::Substring: return substring(a);
    case Atom::Kind::Prefix:
      if (!t.starts_with(a.needle)) return std::nullopt;
      return span_score(a, 0, m);
    case Atom::Kind::Postfix:
      if (!t.ends_with(a.needle)) return std::nullopt;
      // ends_with has already failed when m > n, so n - m cannot wrap.
      return span_score(a, n - m, n);
    case Atom::Kind::Exact:
      if (t != a.needle) return std::nullopt;
      // Scored as if every character followed whitespace, with the first counted twice: at the
      // default bonus of 8, three characters give (16 + 8) * 3 + 8 = 80.
      return (kScoreMatch + cfg_.bonus_boundary_white) * static_cast<int>(m) +
             (kFirstCharMultiplier - 1) * cfg_.bonus_boundary_white;
  }
  return std::nullopt;
}

// Atoms combine as AND: a failing positive atom or a matching negative atom rejects the text, and
// positive scores below 0 add nothing.
std::optional<uint32_t> Matcher::score(const Pattern& p, std::string_view text) {
  // Cheap refusal before any decoding: every positive atom needs its characters in order.
  for (const Atom& a : p.atoms)
    if (!a.negative && !ascii_subsequence(text, a.needle, a.case_sensitive)) return std::nullopt;

  // Code points and classes are computed once per text and shared by all atoms.
  decode_into(text, text_);
  cls_.resize(text_.size());
  for (size_t i = 0; i < text_.size(); ++i) cls_[i] = class_of(text_[i]);
  uint32_t total = 0;
  for (const Atom& a : p.atoms) {
    auto s = atom_score(a);
    if (a.negative) {
      if (s) return std::nullopt;
      continue;
    }
    if (!s) return std::nullopt;
    total += static_cast<uint32_t>(std::max(*s, 0));
  }
  return total;
}

}  // namespace vorn::modules::fs::fuzzy
