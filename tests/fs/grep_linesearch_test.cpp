#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "modules/fs/linesearch.hpp"
#include "support/text.hpp"
#include "support/helpers.hpp"

namespace vorn::modules::fs {
namespace {

struct Hit {
  uint64_t line;
  std::string text;
  bool operator==(const Hit&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Hit& h) { return o << h.line << ":" << h.text; }

struct Run {
  std::vector<Hit> hits;
  LineSearcher::End end = LineSearcher::End::Done;
};

Run search(std::string_view pattern, std::string_view data, size_t chunk = kReadChunk, bool caseless = false) {
  auto re = Regex::compile(pattern, caseless);
  EXPECT_TRUE(re.ok()) << (re.ok() ? "" : re.error());
  LineSearcher s(*re);
  Run r;
  auto end = s.search_bytes(data, [&](uint64_t n, std::string_view line) {
    r.hits.push_back({n, std::string(line)});
    return true;
  }, chunk);
  EXPECT_TRUE(end.ok()) << (end.ok() ? "" : end.error());
  if (end.ok()) r.end = *end;
  return r;
}

std::string utf16(std::string_view utf8, bool be) {
  std::string out = be ? "\xFE\xFF" : "\xFF\xFE";
  auto le = text::utf8_to_utf16le(utf8);
  for (size_t i = 0; i + 1 < le.size(); i += 2) {
    out.push_back(static_cast<char>(be ? le[i + 1] : le[i]));
    out.push_back(static_cast<char>(be ? le[i] : le[i + 1]));
  }
  return out;
}

TEST(LineSearch, LinesAndNumbers) {
  struct Case {
    const char* pattern;
    std::string data;
    std::vector<Hit> hits;
  };
  const Case cases[] = {
      {"b", "a\nb\nc\nab\n", {{2, "b"}, {4, "ab"}}},
      {"c$", "abc", {{1, "abc"}}},                                  // last line without a line feed
      {"^$", "a\n\nb\n", {{2, ""}}},                                 // an empty line; nothing after the last feed
      {"x", "x\r\ny\r\n", {{1, "x\r"}}},                            // the carriage return stays
      {"a\\s+b", "a\nb\na  b\n", {{3, "a  b"}}},                     // \s never joins two lines
      {"a[^z]q", "a\nq\n", {}},                                     // nor does a negated class
      {"\\Aab", "xab\nab\n", {{2, "ab"}}},                           // line-alone anchors
      {"ab\\z", "ab\nabc\n", {{1, "ab"}}},
      {"(?<![a-z])q", "aq\nq\n", {{2, "q"}}},
      {"é", "café\n", {{1, "café"}}},
      {"\\w+", "данные\n", {{1, "данные"}}},                         // Unicode classes
      {"x*", "a\nb", {{1, "a"}, {2, "b"}}},
      {"zzz", "", {}},
  };
  for (const auto& c : cases)
    for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, kReadChunk})
      EXPECT_EQ(search(c.pattern, c.data, chunk).hits, c.hits) << c.pattern << " chunk " << chunk;
}

TEST(LineSearch, CaseFolding) {
  EXPECT_EQ(search("main", "MAIN\nMain\nmain\nmian\n", kReadChunk, true).hits.size(), 3u);
  EXPECT_EQ(search("σ", "Σ\n", kReadChunk, true).hits.size(), 1u);
}

TEST(LineSearch, ByteOrderMarks) {
  const std::string body = "first\nsecond match\nthird\n";
  for (bool be : {false, true}) {
    for (size_t chunk : {size_t{1}, size_t{3}, kReadChunk}) {
      auto r = search("match", utf16(body, be), chunk);
      EXPECT_EQ(r.hits, (std::vector<Hit>{{2, "second match"}})) << be << " " << chunk;
    }
  }
  // A character outside the basic plane survives a split surrogate pair.
  EXPECT_EQ(search("😀", utf16("a😀b\n", false), 1).hits, (std::vector<Hit>{{1, "a😀b"}}));
  auto bom8 = search("^first", "\xEF\xBB\xBF" + body);
  EXPECT_EQ(bom8.hits, (std::vector<Hit>{{1, "first"}}));
  // Without a mark, UTF-16 text is bytes with zeros in them.
  std::string bare = utf16(body, false).substr(2);
  EXPECT_EQ(search("s", bare).end, LineSearcher::End::Binary);
}

TEST(LineSearch, ZeroByteEndsTheFile) {
  using namespace std::string_literals;
  auto early = search("a", "a\na\0b\na\n"s);
  EXPECT_TRUE(early.hits.empty());
  EXPECT_EQ(early.end, LineSearcher::End::Binary);
  // Pieces read before the zero byte keep their hits; the piece with it is not searched.
  std::string data = std::string("hit\n") + std::string(kReadChunk - 4, 'x') + "\nhit\0\nhit\n"s;
  auto late = search("hit", data);
  EXPECT_EQ(late.hits, (std::vector<Hit>{{1, "hit"}}));
  EXPECT_EQ(late.end, LineSearcher::End::Binary);
}

TEST(LineSearch, LongLinesAndTheSizeCap) {
  std::string longline(3 * kReadChunk, 'a');
  longline += "needle";
  auto r = search("needle", "x\n" + longline + "\ny\n");
  ASSERT_EQ(r.hits.size(), 1u);
  EXPECT_EQ(r.hits[0].line, 2u);
  EXPECT_EQ(r.hits[0].text.size(), longline.size());

  // A file exactly at the cap is searched to its end; past it, the line that crosses the cap is not.
  std::string exact(kMaxSearchedFileBytes - 4, 'a');
  exact += "\nend";
  EXPECT_EQ(search("end", exact).hits.size(), 1u);
  std::string over = exact + "\nlast";
  auto cut = search("end|last", over);
  EXPECT_TRUE(cut.hits.empty());
}

TEST(LineSearch, SinkStops) {
  auto re = Regex::compile("a", false);
  LineSearcher s(*re);
  int seen = 0;
  auto end = s.search_bytes("a\na\na\n", [&](uint64_t, std::string_view) { return ++seen < 2; });
  EXPECT_EQ(*end, LineSearcher::End::Stopped);
  EXPECT_EQ(seen, 2);
}

TEST(LineSearch, ReadsFilesThroughDescriptors) {
  test::TempDir dir;
  auto p = dir.write("f.txt", "one\ntwo\n");
  auto re = Regex::compile("two", false);
  LineSearcher s(*re);
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<Hit> hits;
  auto end = s.search_fd(fd, [&](uint64_t n, std::string_view l) {
    hits.push_back({n, std::string(l)});
    return true;
  });
  ::close(fd);
  EXPECT_EQ(*end, LineSearcher::End::Done);
  EXPECT_EQ(hits, (std::vector<Hit>{{2, "two"}}));
  int dfd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  auto bad = s.search_fd(dfd, [](uint64_t, std::string_view) { return true; });
  ::close(dfd);
  EXPECT_EQ(*bad, LineSearcher::End::Unreadable);
}

TEST(Regex, CompileErrorsAndLimits) {
  auto bad = Regex::compile("a(b", false);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "missing closing parenthesis at offset 3");
  for (const char* lf : {"a\nb", "a\\nb", "[\\n]", "\\x0a", "\\x{A}", "\\012", "\\cJ", "\\N{U+000A}", "\\Qa\nb\\E"})
    EXPECT_FALSE(Regex::compile(lf, false).ok()) << lf;
  for (const char* ok : {"\\\\n", "\\r$", "\\x0b", "\\s", "n"}) EXPECT_TRUE(Regex::compile(ok, false).ok()) << ok;
  std::string deep(300, '(');
  deep += std::string(300, ')');
  EXPECT_FALSE(Regex::compile(deep, false).ok());

  // Catastrophic backtracking fails with PCRE2's text instead of running for ages.
  auto re = Regex::compile("^(\\w+\\s?)*$", false);
  ASSERT_TRUE(re.ok());
  LineSearcher s(*re);
  auto end = s.search_bytes(std::string(40, 'a') + "!\n", [](uint64_t, std::string_view) { return true; });
  ASSERT_FALSE(end.ok());
  EXPECT_EQ(end.error(), "match limit exceeded");
}

TEST(Regex, RequiredLiteral) {
  const std::pair<const char*, const char*> cases[] = {
      {"\\w+_probe_dt\\(", "_probe_dt("},
      {"kobject_uevent_env", "kobject_uevent_env"},
      {"abcd?ef", "abc"},        // an optional character ends the run before it
      {"ab+cdef", "cdef"},
      {"x{0,2}yz", "yz"},
      {"(foo)barbaz", "barbaz"},
      {"foo|barbaz", ""},        // alternation: no single literal
      {"(?i)foobar", ""},        // inline options could change the case
      {"[abc]de\\.fg", "de.fg"},
      {"a.b", ""},
      {"caf\u00e9+", "caf\u00e9"},  // a repeated multi-byte character stays whole
  };
  for (const auto& [p, lit] : cases) EXPECT_EQ(Regex::compile(p, false)->required_literal(), lit) << p;
  // Caseless literals keep to ASCII without k and s (the Kelvin sign and the long s fold to them).
  EXPECT_EQ(Regex::compile("\\bDEADBEEF\\b", true)->required_literal(), "deadbeef");
  EXPECT_EQ(Regex::compile("risk_task", true)->required_literal(), "_ta");
  // Candidates found by the literal are still confirmed by the whole pattern.
  EXPECT_EQ(search("\\w+_x\\(", "_x(\nab_x(\n").hits, (std::vector<Hit>{{2, "ab_x("}}));
  EXPECT_EQ(search("deadbeef", "DeadBeef\nxx\ndEADBEEF", kReadChunk, true).hits.size(), 2u);
  EXPECT_EQ(search("sk", "\u212A\nSK\n\u017Fk\n", kReadChunk, true).hits.size(), 2u);
}

TEST(Regex, EscapeAndSmartCase) {
  EXPECT_EQ(Regex::escape("a.b(c)|[d]{e}^$\\*+? x"), "a\\.b\\(c\\)\\|\\[d\\]\\{e\\}\\^\\$\\\\\\*\\+\\? x");
  EXPECT_TRUE(Regex::all_lower("main ünd"));
  EXPECT_FALSE(Regex::all_lower("Main"));
  EXPECT_FALSE(Regex::all_lower("ärger Ü"));
}

}  // namespace
}  // namespace vorn::modules::fs
