/*
 * These tests check the fuzzy matcher, where Pattern::parse splits a query into atoms and
 * Matcher::score gives a score, or nothing, for one text. A table of query and text pairs fixes
 * the syntax: case rules, the ^ and $ anchors, the ' substring mark, ! negation, backslash escapes
 * and diacritic folding. Further tests fix which texts score higher. The last test ranks generated
 * paths by score, then by length, and compares that order with fzf's path scheme.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "modules/fs/fuzzy.hpp"
#include "support/process.hpp"

namespace vorn::modules::fs::fuzzy {
namespace {

// A fresh Matcher is used for each call. nullopt means the text does not match.
std::optional<uint32_t> score_of(std::string_view query, std::string_view text) {
  Matcher m;
  return m.score(Pattern::parse(query), text);
}

TEST(FuzzyPattern, Syntax) {
  struct Case {
    const char* query;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"main", "src/Main.rs", true},   // lower case ignores case
      {"Main", "src/main.rs", false},  // an upper-case letter respects it
      {"smr", "src/main.rs", true},
      {"'main", "src/mxain.rs", false},
      {"'ain", "src/main.rs", true},
      {"^src", "src/main.rs", true},
      {"^main", "src/main.rs", false},
      {".rs$", "src/main.rs", true},
      {"main$", "src/main.rs", false},
      {"^src/main.rs$", "src/main.rs", true},
      {"^src$", "src/main.rs", false},
      {"'src/main.rs$", "src/main.rs", true},  // a substring mark with "$" is an exact match
      {"!test main", "src/main.rs", true},
      {"!test main", "test/main.rs", false},
      {"!^src", "src/main.rs", false},
      {"!.rs$", "src/main.rs", false},
      {"!tst", "test/x", true},  // a negated plain atom is a substring test
      {"\\!x", "a/!x", true},
      {"\\^x", "a^x", true},
      {"a\\$", "a$", true},
      {"a\\ b", "a b", true},
      {"a\\ b", "ab", false},
      {"cafe", "café.txt", true},    // diacritics folded for a plain query
      {"café", "cafe.txt", false},   // a query with diacritics is matched as written
      {"café", "café.txt", true},
      {"zzz", "abc", false},
  };
  // Only whether a text matches is checked here, not the score.
  for (const auto& c : cases) EXPECT_EQ(score_of(c.query, c.text).has_value(), c.match) << c.query << " ~ " << c.text;
}

// Queries made only of operators parse to no atoms. An empty pattern scores 0 on any text rather
// than failing to match.
TEST(FuzzyPattern, EmptyAtomsMatchEverythingWithZero) {
  for (const char* q : {"!", "^", "'", "$", "! ^"}) {
    auto p = Pattern::parse(q);
    EXPECT_TRUE(p.atoms.empty()) << q;
    Matcher m;
    EXPECT_EQ(m.score(p, "anything"), 0u) << q;
  }
}

TEST(FuzzyScore, BoundariesAndRunsScoreHigher) {
  // After a "/" beats inside a word; a contiguous run beats a scattered one.
  EXPECT_GT(*score_of("main", "src/main.rs"), *score_of("main", "src/domain.rs"));
  EXPECT_GT(*score_of("abc", "x/abc"), *score_of("abc", "x/a_b_c"));
  EXPECT_GT(*score_of("fb", "src/FooBar"), *score_of("fb", "src/foobar"));
  // Scores of separate atoms add up.
  EXPECT_EQ(*score_of("src main", "src/main.rs"), *score_of("src", "src/main.rs") + *score_of("main", "src/main.rs"));
}

// The order of fzf's path scheme with length tie-breaks, on generated candidate lists.
TEST(FuzzyScore, RankingAgreesWithFzf) {
  // The seed is fixed, so the same 3000 candidates are built on every run.
  if (!proc::find_executable("fzf")) GTEST_SKIP() << "fzf is not installed";
  std::mt19937 rng(20240611);
  const std::vector<std::string> words = {"src", "lib", "main", "Main", "test", "tests", "util", "utils", "FooBar",
                                          "foo_bar", "foo-bar", "index", "readme", "README", "config", "conf",
                                          "app", "App", "core", "x1", "v2", "api", "Api", "model", "models", "m",
                                          "a", "ab", "abc", "parser", "Parse", "fs", "search", "grep", "glob"};
  const std::vector<std::string> exts = {"", ".rs", ".ts", ".tsx", ".md", ".json", ".c", ".h", ".test.ts"};
  std::vector<std::string> cands;
  // Each candidate has one to four segments, each a word from the list. One segment in three gets
  // a second word appended, joined by "_" half the time. An extension, possibly empty, ends the
  // path.
  for (int i = 0; i < 3000; ++i) {
    std::string p;
    const int depth = 1 + static_cast<int>(rng() % 4);
    for (int d = 0; d < depth; ++d) {
      if (d) p += '/';
      p += words[rng() % words.size()];
      if (rng() % 3 == 0) p += (rng() % 2 ? "_" : "") + words[rng() % words.size()];
    }
    p += exts[rng() % exts.size()];
    cands.push_back(p);
  }
  std::string input;
  for (const auto& c : cands) input += c + "\n";

  const char* queries[] = {"main", "src main", "fb", "FooBar", "^src", ".ts$", "'test", "!test api", "abc", "rdme",
                           "cfg", "s/m", "mdl", "Api", "utl .rs$", "x1v2", "gr", "parse", "^lib$", "a b c"};
  for (const char* q : queries) {
    proc::Spec spec;
    spec.program = "fzf";
    // --filter prints the matches in rank order without the interactive screen, and
    // tiebreak=length makes shorter lines win ties.
    spec.args = {"--filter", q, "--scheme=path", "--tiebreak=length"};
    auto r = proc::run_captured(spec, {}, input);
    ASSERT_TRUE(r.ok()) << r.error();
    std::vector<std::string> theirs;
    // Each line of fzf's output up to its newline becomes one entry of theirs.
    for (size_t at = 0; at < r->out.size();) {
      const size_t nl = r->out.find('\n', at);
      theirs.push_back(r->out.substr(at, nl - at));
      at = nl + 1;
    }

    Matcher m;
    const Pattern p = Pattern::parse(q);
    std::vector<std::pair<uint32_t, size_t>> scored;
    for (size_t i = 0; i < cands.size(); ++i)
      if (auto s = m.score(p, cands[i])) scored.emplace_back(*s, i);
    // stable_sort keeps candidate order for texts with equal score and length, so our order is
    // fully fixed.
    std::stable_sort(scored.begin(), scored.end(), [&](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first > b.first;
      return cands[a.second].size() < cands[b.second].size();
    });
    std::vector<std::string> ours;
    for (auto& [s, i] : scored) ours.push_back(cands[i]);
    // The match sets are compared by size first. After that the first differing position is
    // reported along with both entries.
    ASSERT_EQ(ours.size(), theirs.size()) << q;
    size_t first_diff = 0;
    while (first_diff < ours.size() && ours[first_diff] == theirs[first_diff]) ++first_diff;
    EXPECT_EQ(first_diff, ours.size()) << q << ": first difference at " << first_diff << ": ours "
                                       << (first_diff < ours.size() ? ours[first_diff] : "") << " theirs "
                                       << (first_diff < theirs.size() ? theirs[first_diff] : "");
  }
}

}  // namespace
}  // namespace vorn::modules::fs::fuzzy
