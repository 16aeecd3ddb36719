// fs_grep and fs_grep_interactive through the dispatcher; the parallel walk's stop rules.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "fs_fixture.hpp"
#include "lib/assembly.hpp"
#include "modules/fs/grep.hpp"
#include "support/text.hpp"

namespace vorn::modules::fs {
namespace {

using ipc::json;
using namespace std::string_literals;

// Each test gets an isolated home, its own temporary directory and an App whose states are
// registered in the constructor, so commands dispatched through test::call can reach states such
// as ContentSearchState.
class GrepCommands : public ::testing::Test {
 protected:
  GrepCommands() { lib::register_states(app, {}); }

  // Dispatches cmd and expects success. It fills "root" with the temporary directory only when the
  // caller gave none, so a test that passes "/no/such" keeps it. On failure it returns a null json
  // instead of parsing the error body.
  json ok(const std::string& cmd, json args) {
    if (!args.contains("root")) args["root"] = tmp.path().string();
    auto a = test::call(app, cmd, args);
    EXPECT_TRUE(a.ok) << cmd << " " << args.dump() << ": " << a.body;
    return a.ok ? json::parse(a.body) : json();
  }
  // Counterpart of ok for calls that must fail. It returns the raw error body so tests can compare
  // the message exactly or check its prefix with rfind(..., 0).
  std::string fails(const std::string& cmd, json args) {
    if (!args.contains("root")) args["root"] = tmp.path().string();
    auto a = test::call(app, cmd, args);
    EXPECT_FALSE(a.ok) << cmd << " " << args.dump() << ": " << a.body;
    return a.body;
  }
  // Collecting "rel" into a set makes assertions independent of the order of hits across files.
  std::set<std::string> rels(const json& r) {
    std::set<std::string> s;
    for (const auto& h : r["hits"]) s.insert(h["rel"].get<std::string>());
    return s;
  }

  test::IsolatedHome home;
  test::TempDir tmp;
  ipc::App app;
};

// Every produced line matches ".", so a file written with lines(n) contributes exactly n hits.
std::string lines(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}

TEST_F(GrepCommands, HitLimitsAndAnswerShape) {
  tmp.write("a.txt", lines(150));
  tmp.write("b.txt", lines(100));
  // 150 + 100 = 250 matching lines against the default cap give 200 hits with truncated set.
  auto over = ok("fs_grep", {{"pattern", "."}});
  EXPECT_EQ(over["hits"].size(), 200u);
  EXPECT_EQ(over["truncated"], true);
  // 150 + 50 = 200 lines land exactly on the cap, which is not reported as truncated.
  tmp.write("b.txt", lines(50));
  auto exact = ok("fs_grep", {{"pattern", "."}});
  EXPECT_EQ(exact["hits"].size(), 200u);
  EXPECT_EQ(exact["truncated"], false);
  EXPECT_EQ(exact["files_scanned"], 2);
  // A maxResults of 0 still yields one hit, not zero.
  EXPECT_EQ(ok("fs_grep", {{"pattern", "."}, {"maxResults", 0}})["hits"].size(), 1u);
  tmp.write("c.txt", lines(3000));
  // 150 + 50 + 3000 matching lines with maxResults 5000 still give 2000 hits, so requests above
  // 2000 are held to it.
  EXPECT_EQ(ok("fs_grep", {{"pattern", "."}, {"maxResults", 5000}})["hits"].size(), 2000u);

  // Key order of the answer and of a hit; lines within a file ascend.
  tmp.write("d.txt", "x\nneedle here\nneedle again\r\n");
  // The raw body is compared as text, so the key order of the answer and of each hit is part of
  // the contract.
  auto body = test::call(app, "fs_grep", {{"pattern", "needle"}, {"root", tmp.path().string()}}).body;
  // files_scanned is 4 because a.txt, b.txt and c.txt remain from above. Line numbers start at 1,
  // and the carriage return of the CRLF line stays in "text".
  EXPECT_EQ(body, R"({"hits":[{"path":")" + (tmp / "d.txt").string() +
                      R"(","rel":"d.txt","line":2,"text":"needle here"},{"path":")" + (tmp / "d.txt").string() +
                      R"(","rel":"d.txt","line":3,"text":"needle again\r"}],"truncated":false,"files_scanned":4})");
}

TEST_F(GrepCommands, FileSizeLimit) {
  auto write_size = [&](const char* name, size_t n) {
    std::string s(n, 'a');
    // The first line of each file is "hit"; the rest is one long run of 'a'.
    std::memcpy(s.data(), "hit\n", 4);
    tmp.write(name, s);
  };
  // 5242880 bytes is searched; 5242881 bytes is skipped whole and not counted in files_scanned.
  write_size("exact.txt", 5242880);
  write_size("over.txt", 5242881);
  auto r = ok("fs_grep", {{"pattern", "hit"}});
  EXPECT_EQ(rels(r), (std::set<std::string>{"exact.txt"}));
  EXPECT_EQ(r["files_scanned"], 1);
}

TEST_F(GrepCommands, GlobsAndCase) {
  for (const char* f : {"a.ts", "b.tsx", "src/c.ts", "d.js"}) tmp.write(f, "Word\n");
  // "*.ts" matches src/c.ts as well, so globs apply to the file name at any depth. d.js is neither
  // searched nor counted.
  auto r = ok("fs_grep", {{"pattern", "Word"}, {"glob", {"*.ts", "*.tsx"}}});
  EXPECT_EQ(rels(r), (std::set<std::string>{"a.ts", "b.tsx", "src/c.ts"}));
  EXPECT_EQ(r["files_scanned"], 3);
  // An empty glob array filters nothing, so all four files are scanned.
  EXPECT_EQ(ok("fs_grep", {{"pattern", "Word"}, {"glob", json::array()}})["files_scanned"], 4);
  EXPECT_EQ(ok("fs_grep", {{"pattern", "word"}})["hits"].size(), 0u);
  EXPECT_EQ(ok("fs_grep", {{"pattern", "word"}, {"caseInsensitive", true}})["hits"].size(), 4u);

  // The message quotes the glob JSON-escaped first, then raw inside the parser's text.
  EXPECT_EQ(fails("fs_grep", {{"pattern", "x"}, {"glob", {"*.ts", "a\\[\"b"}}}),
            R"(bad glob "a\\[\"b": error parsing glob 'a\["b': unclosed character class; missing ']')");
  // A single string where an array is expected is rejected at argument parsing, before the command
  // runs.
  EXPECT_EQ(fails("fs_grep", {{"pattern", "x"}, {"glob", "*.ts"}}).rfind("invalid args `glob` for command `fs_grep`", 0), 0u);
  // The empty pattern is reported before the missing root is noticed.
  EXPECT_EQ(fails("fs_grep", {{"pattern", ""}, {"root", "/no/such"}}), "empty pattern");
  // fs_grep does not trim its pattern: a single blank is a real pattern and simply finds nothing
  // here.
  EXPECT_EQ(ok("fs_grep", {{"pattern", " "}})["hits"].size(), 0u);
  // The root is checked before the regex, so the broken "a(" goes unreported here.
  EXPECT_EQ(fails("fs_grep", {{"pattern", "a("}, {"root", "/no/such"}}), "not a directory: /no/such");
  EXPECT_EQ(fails("fs_grep", {{"pattern", "a("}}), "bad regex: missing closing parenthesis at offset 2");
  EXPECT_EQ(fails("fs_grep", {{"pattern", "a("}, {"glob", {"["}}}).rfind("bad regex: ", 0), 0u);  // regex before globs
}

TEST_F(GrepCommands, WhatIsSearched) {
  tmp.write(".hidden.txt", "needle\n");
  tmp.write(".dir/x.txt", "needle\n");
  tmp.write("node_modules/m.js", "needle\n");
  tmp.write("ignored.log", "needle\n");
  // UTF-16LE with a byte order mark is decoded before matching.
  tmp.write("utf16.txt", "\xFF\xFE" "n\0e\0e\0d\0l\0e\0\n\0"s);
  tmp.write("bom8.txt", "\xEF\xBB\xBFneedle\n");
  // The zero byte marks the file as binary: it yields no hits but still counts as scanned.
  tmp.write("binary.bin", "needle\n\0\n"s);
  tmp.write("latin1.txt", "needle \xE9\n");  // not UTF-8: the line is refused
  // The FIFO must not be opened for reading, or the walk would block on it.
  ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("bom8.txt", (tmp / "link.txt").c_str()), 0);
  // The repository makes .gitignore apply to ignored.log. Hidden entries are skipped as well,
  // while node_modules is searched.
  test::git(tmp.path(), {"init", "-q"});
  tmp.write(".gitignore", "*.log\n");

  auto r = ok("fs_grep", {{"pattern", "needle"}});
  EXPECT_EQ(rels(r), (std::set<std::string>{"node_modules/m.js", "utf16.txt", "bom8.txt"}));
  // Counted: the three with hits, the binary file and the latin-1 file; not the FIFO or the link.
  EXPECT_EQ(r["files_scanned"], 5);
  // Each hit's text is just "needle": the UTF-8 mark and the UTF-16 encoding are gone from the
  // reported line.
  for (const auto& h : r["hits"]) EXPECT_EQ(h["text"], "needle");
}

// A line too costly for the pattern ends the search of its file only: the hits before it and the
// other files are answered.
TEST_F(GrepCommands, MatchLimitSkipsTheFile) {
  tmp.write("a.txt", "good words\n" + std::string(40, 'a') + "!\nlater words\n");
  tmp.write("b.txt", "more words\n");
  auto r = ok("fs_grep", {{"pattern", "^(\\w+\\s?)*$"}});
  std::set<std::pair<std::string, int>> hits;
  for (const auto& h : r["hits"]) hits.insert({h["rel"].get<std::string>(), h["line"].get<int>()});
  EXPECT_EQ(hits, (std::set<std::pair<std::string, int>>{{"a.txt", 1}, {"b.txt", 1}}));
  EXPECT_EQ(r["files_scanned"], 2);
  EXPECT_EQ(r["truncated"], false);
  // A pattern that can match a line feed is refused at compile time, since lines are searched one
  // at a time.
  EXPECT_EQ(fails("fs_grep", {{"pattern", "a\\nb"}}).rfind("bad regex: the pattern names a line feed", 0), 0u);
}

// fs_grep_interactive escapes the pattern, so "a.b" misses "axb". An all-lowercase pattern matches
// any case ("main" finds MAIN, Main and main: 3), while one capital makes it exact.
TEST_F(GrepCommands, InteractiveIsLiteralWithSmartCase) {
  tmp.write("a.txt", "a.b\naxb\nfoo(bar\nMAIN\nMain\nmain\nend \nend\n");
  EXPECT_EQ(ok("fs_grep_interactive", {{"pattern", "a.b"}})["hits"].size(), 1u);
  EXPECT_EQ(ok("fs_grep_interactive", {{"pattern", "foo(bar"}})["hits"].size(), 1u);
  EXPECT_EQ(ok("fs_grep_interactive", {{"pattern", "main"}})["hits"].size(), 3u);
  EXPECT_EQ(ok("fs_grep_interactive", {{"pattern", "Main"}})["hits"].size(), 1u);
  EXPECT_EQ(ok("fs_grep_interactive", {{"pattern", "end "}})["hits"].size(), 1u);  // the blank counts

  // generation counts the interactive searches that got past validation.
  auto& state = app.must_state<ContentSearchState>();
  const uint64_t before = state.generation.load();
  // A pattern of only blanks counts as empty here and is rejected before the generation moves.
  EXPECT_EQ(fails("fs_grep_interactive", {{"pattern", " \t"}}), "empty pattern");
  EXPECT_EQ(state.generation.load(), before);
  // A bad root, in contrast, fails after the search has taken a generation number.
  EXPECT_EQ(fails("fs_grep_interactive", {{"pattern", "x"}, {"root", "/no/such"}}), "not a directory: /no/such");
  EXPECT_EQ(state.generation.load(), before + 1);
}

// The walk stops at the first entry after the search became outdated; what it found stays.
TEST(GrepWalk, SupersededSearchAnswersWhatItHas) {
  test::IsolatedHome home;
  test::TempDir tmp;
  // 200 files, one hit each.
  for (int i = 0; i < 200; ++i) tmp.write("f" + std::to_string(i) + ".txt", "hit\n");
  auto re = Regex::compile("hit", false);
  std::atomic<int> entries{0};
  GrepRequest r;
  r.mapped_root = tmp.path();
  r.root_text = tmp.path().string();
  r.matcher = &*re;
  r.max_results = 2000;
  r.threads = 4;
  // The callback counts its calls and reports outdated from the 21st on. The checks below only
  // bound files_scanned under 40 rather than fixing it at 20, since four threads share the walk.
  r.outdated = [&] { return ++entries > 20; };
  auto out = grep_parallel_walk(r);
  // Stopping because the search is outdated is not reported as truncation.
  EXPECT_FALSE(out.truncated);
  EXPECT_GE(out.hits.size(), 1u);
  EXPECT_LT(out.files_scanned, 40u);
  // With one hit per file, equal counts show that every scanned file's hit was kept.
  EXPECT_EQ(out.hits.size(), out.files_scanned);
}

TEST_F(GrepCommands, NewerInteractiveSearchSupersedesOlder) {
  // 20 folders of 100 files make 2000 files of 50 lines, enough work for the older search to still
  // be running.
  for (int d = 0; d < 20; ++d)
    for (int i = 0; i < 100; ++i) tmp.write("d" + std::to_string(d) + "/f" + std::to_string(i), lines(50));
  ipc::Answer first;
  std::thread older([&] {
    first = test::call(app, "fs_grep_interactive",
                       {{"pattern", "line 48"}, {"root", tmp.path().string()}, {"maxResults", 2000}});
  });
  auto& state = app.must_state<ContentSearchState>();
  while (state.generation.load() == 0) std::this_thread::yield();
  auto newer = ok("fs_grep_interactive", {{"pattern", "line 49"}, {"maxResults", 2000}});
  older.join();
  // The newer search is not cut short and covers all 2000 files.
  EXPECT_EQ(newer["files_scanned"], 2000);
  ASSERT_TRUE(first.ok) << first.body;
  const json f = json::parse(first.body);
  // The superseded search still answers successfully, with at most the whole tree and without the
  // truncated flag.
  EXPECT_EQ(f["truncated"], false);
  EXPECT_LE(f["files_scanned"].get<int>(), 2000);
  // Two accepted searches give two generations.
  EXPECT_EQ(state.generation.load(), 2u);
}

}  // namespace
}  // namespace vorn::modules::fs
