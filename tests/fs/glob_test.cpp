/*
 * Checks how Glob::compile turns patterns into matchers under the search and gitignore option
 * sets, and how GlobSet picks among several compiled globs. Each table case compiles a pattern and
 * matches one whole path. Error texts for malformed patterns are pinned exactly. Further cases
 * cover non-UTF-8 bytes, case folding and patterns that would blow up a backtracking matcher.
 */
#include <gtest/gtest.h>

#include "modules/fs/glob.hpp"

namespace vorn::modules::fs {
namespace {

// One table row: the pattern, the path tried against it and the expected result.
struct Case {
  const char* pattern;
  const char* path;
  bool match;
};

// A pattern that fails to compile is a test failure and counts as no match.
bool glob_matches(const char* pattern, const char* path, const GlobOptions& o) {
  auto g = Glob::compile(pattern, o);
  EXPECT_TRUE(g.ok()) << pattern << ": " << (g.ok() ? "" : g.error());
  return g.ok() && g->matches(path);
}

// In the search options "*" and "?" cross "/", braces give alternatives, and the whole path must
// match: no basename rule applies.
TEST(Glob, SearchDialect) {
  const Case cases[] = {
      {"*.rs", "src/main.rs", true},  // "*" crosses "/"
      {"*.rs", "main.rs", true},
      {"*.RS", "main.rs", false},     // case-sensitive
      {"src/*.rs", "src/a/b.rs", true},
      {"?", "/", true},
      {"a?c", "a/c", true},
      {"**/*.ts", "a/b/c.ts", true},
      {"**/*.ts", "c.ts", true},
      {"src/**", "src/a/b", true},
      {"src/**", "src", false},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "a/xb", false},
      {"a**b", "a/x/b", true},
      {"*.{ts,tsx}", "x/y.tsx", true},
      {"*.{ts,tsx}", "x/y.js", false},
      {"{a,b{c,d}}e", "bde", true},
      {"{,x}y", "y", true},
      {"[abc].txt", "b.txt", true},
      {"[!abc].txt", "d.txt", true},
      {"[!abc].txt", "a.txt", false},
      {"[^abc].txt", "a.txt", false},
      {"[a-c]x", "bx", true},
      {"[]]", "]", true},
      {"[a-]", "-", true},
      {"a\\b", "a\\b", true},  // backslash is a character
      {"[é]", "é", true},
      {"*é", "café", true},
      {"???", "ééé", true},
      {"", "", true},
      {"", "a", false},
      {" ", " ", true},
      {"build", "a/build", false},  // whole text, no basename rule
  };
  for (const auto& c : cases) EXPECT_EQ(glob_matches(c.pattern, c.path, GlobOptions::search()), c.match) << c.pattern << " ~ " << c.path;
}

// In the gitignore options a pattern without a slash matches at any depth, while a leading or
// middle slash anchors it. "*" stops at "/", and braces are literal.
TEST(Glob, IgnoreDialect) {
  const auto o = GlobOptions::gitignore();
  const Case cases[] = {
      {"*.o", "a/b/c.o", true},  // no slash: any depth
      {"*.o", "c.o", true},
      {"foo", "a/foo", true},
      {"foo", "afoo", false},
      {"/foo", "foo", true},
      {"/foo", "a/foo", false},
      {"a/*.c", "a/b.c", true},
      {"a/*.c", "a/b/c.c", false},  // "*" stops at "/"
      {"a/?", "a//", false},
      {"doc/frotz", "x/doc/frotz", false},  // a middle slash anchors
      {"**/foo", "x/y/foo", true},
      {"**/foo/bar", "x/foo/bar", true},
      {"foo/**", "foo/a/b", true},
      {"foo/**", "foo", false},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"\\*x", "*x", true},
      {"\\*x", "ax", false},
      {"\\#a", "#a", true},
      {"{a,b}", "{a,b}", true},  // no braces in ignore files
      {"[[:digit:]]x", "7x", true},
      {"[[:alpha:]]x", "7x", false},
      {"a[/]b", "a/b", false},
      {"*", "a/b/c", true},
      {"a*", "x/ab", true},
      {"a*", "x/a/b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_matches(c.pattern, c.path, o), c.match) << c.pattern << " ~ " << c.path;

  // A trailing slash marks the glob as matching directories only, and it is not part of the text
  // matched: "build/" matches "x/build".
  auto dir = Glob::compile("build/", o);
  ASSERT_TRUE(dir.ok());
  EXPECT_TRUE(dir->dir_only());
  EXPECT_TRUE(dir->matches("x/build"));
  auto plain = Glob::compile("build", o);
  EXPECT_FALSE(plain->dir_only());
}

// Folding is one character to one character, so ß never expands to "ss".
TEST(Glob, CaseFolding) {
  GlobOptions o;
  o.case_insensitive = true;
  const Case cases[] = {
      {"*.RS", "main.rs", true},
      {"readme.MD", "README.md", true},
      {"[A-C]x", "bX", true},
      {"ÄBC", "äbc", true},
      {"σ*", "Σx", true},
      {"[σ]", "Σ", true},
      {"straße", "STRASSE", false},  // simple folding only
  };
  for (const auto& c : cases) EXPECT_EQ(glob_matches(c.pattern, c.path, o), c.match) << c.pattern << " ~ " << c.path;
}

TEST(Glob, Errors) {
  const std::pair<const char*, const char*> cases[] = {
      {"[", "error parsing glob '[': unclosed character class; missing ']'"},
      {"a[b", "error parsing glob 'a[b': unclosed character class; missing ']'"},
      {"{a,b", "error parsing glob '{a,b': unclosed alternate group; missing '}'"},
      {"a}", "error parsing glob 'a}': unopened alternate group; missing '{'"},
      {"[z-a]", "error parsing glob '[z-a]': invalid character range z-a"},
  };
  for (const auto& [p, text] : cases) {
    auto g = Glob::compile(p);
    ASSERT_FALSE(g.ok()) << p;
    EXPECT_EQ(g.error(), text);
  }
  // A trailing backslash is an error only in the gitignore options; in the search options a
  // backslash is an ordinary character.
  auto dangling = Glob::compile("a\\", GlobOptions::gitignore());
  ASSERT_FALSE(dangling.ok());
  EXPECT_EQ(dangling.error(), "error parsing glob 'a\\': dangling '\\'");
}

TEST(Glob, NonUtf8BytesMatchOnlyWildcards) {
  const std::string raw = "a\xff" "b";
  EXPECT_TRUE(Glob::compile("a?b")->matches(raw));
  EXPECT_TRUE(Glob::compile("*b")->matches(raw));
  EXPECT_TRUE(Glob::compile(raw)->matches(raw));
  // "[!x]" still needs one character, so it cannot match the empty gap in "ab".
  EXPECT_FALSE(Glob::compile("a[!x]b", GlobOptions::gitignore())->matches("ab"));
}

// Patterns that make a backtracking matcher take exponential time; the automaton answers at once.
TEST(Glob, NoExponentialBacktracking) {
  // 4000 'a' with no 'b' forces a matcher to try every split before failing.
  const std::string text(4000, 'a');
  for (const char* p : {"*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", "**/**/**/**/**/**/**/**/**/b", "{a,aa,aaa}{a,aa,aaa}{a,aa,aaa}*b"}) {
    for (const auto& o : {GlobOptions::search(), GlobOptions::gitignore()}) {
      auto g = Glob::compile(p, o);
      ASSERT_TRUE(g.ok()) << p;
      EXPECT_FALSE(g->matches(text)) << p;
    }
  }
  std::string deep;
  // 300 "a/" segments with no final "b".
  for (int i = 0; i < 300; ++i) deep += "a/";
  EXPECT_FALSE(Glob::compile("**/a/**/a/**/a/**/a/**/b", GlobOptions::gitignore())->matches(deep));
  // A long pattern (its state table is not precomputed) still matches.
  std::string long_pattern;
  // Each "?*" needs at least one character, so 400 pairs need 400 or more: 500 characters match
  // and 399 do not.
  for (int i = 0; i < 400; ++i) long_pattern += "?*";
  EXPECT_TRUE(Glob::compile(long_pattern)->matches(std::string(500, 'x')));
  EXPECT_FALSE(Glob::compile(long_pattern)->matches(std::string(399, 'x')));
}

// Indices follow the order of add, and last_match returns the highest matching index, so later
// rules win.
TEST(GlobSet, LastMatchDecides) {
  GlobSet set;
  for (const char* p : {"*.log", "build", "!keep", "debug.log", "src/*.c", "*.c"})
    set.add(*Glob::compile(p, GlobOptions::gitignore()));
  EXPECT_EQ(set.last_match("a/x.log"), 0u);
  // "a/debug.log" matches both index 0 and index 3, and 3 wins; likewise "src/y.c" matches 4 and
  // 5, and 5 wins.
  EXPECT_EQ(set.last_match("a/debug.log"), 3u);
  EXPECT_EQ(set.last_match("x/build"), 1u);
  EXPECT_EQ(set.last_match("src/y.c"), 5u);
  EXPECT_EQ(set.last_match("other"), std::nullopt);
  EXPECT_TRUE(set.is_match("debug.log"));
  EXPECT_FALSE(set.is_match("debug.txt"));
  // A refused candidate lets a lower rule decide.
  EXPECT_EQ(set.last_match("a/debug.log", [](size_t i) { return i != 3; }), 0u);
  EXPECT_EQ(set.last_match("src/y.c", [](size_t i) { return i < 5; }), 4u);
}

}  // namespace
}  // namespace vorn::modules::fs
