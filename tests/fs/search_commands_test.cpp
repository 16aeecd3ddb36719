// fs_list_files, fs_glob and fs_search through the dispatcher, on small fixture trees.
#include <gtest/gtest.h>

#include <unistd.h>

#include "fs_fixture.hpp"
#include "lib/assembly.hpp"
#include "modules/fs/search.hpp"

namespace vorn::modules::fs {
namespace {

using ipc::json;
namespace stdfs = std::filesystem;

// Each test gets an isolated home, a temp dir and an app whose states are registered in the
// constructor. ok() parses the body of a successful call and fails the test otherwise. fails()
// returns the body of a call that must fail.
class SearchCommands : public ::testing::Test {
 protected:
  SearchCommands() { lib::register_states(app, {}); }

  json ok(const std::string& cmd, const json& args) {
    auto a = test::call(app, cmd, args);
    EXPECT_TRUE(a.ok) << cmd << " " << args.dump() << ": " << a.body;
    // On failure an empty json is returned, so later checks fail as plain mismatches rather than
    // as a parse error.
    return a.ok ? json::parse(a.body) : json();
  }
  std::string fails(const std::string& cmd, const json& args) {
    auto a = test::call(app, cmd, args);
    EXPECT_FALSE(a.ok) << cmd << " " << args.dump() << ": " << a.body;
    return a.body;
  }
  std::string root() const { return tmp.path().string(); }

  // Members are built in declaration order and destroyed in reverse. home and tmp therefore exist
  // before app and outlive it.
  test::IsolatedHome home;
  test::TempDir tmp;
  ipc::App app;
};

// strings keeps the array's order. field sorts its output, so hits can be compared whatever order
// they came in.
std::vector<std::string> strings(const json& arr) {
  std::vector<std::string> v;
  for (const auto& s : arr) v.push_back(s.get<std::string>());
  return v;
}

std::vector<std::string> field(const json& hits, const char* key) {
  std::vector<std::string> v;
  for (const auto& h : hits) v.push_back(h[key].get<std::string>());
  std::sort(v.begin(), v.end());
  return v;
}

// fs_list_files orders paths case-insensitively, and names equal once lower-cased keep their walk
// order. The dump check shows "files" is written before "truncated".
TEST_F(SearchCommands, ListFilesOrderLimitsAndDepth) {
  tmp.write("b.txt", "");
  tmp.write("Readme.md", "");
  tmp.write("README.md", "");
  tmp.write("src/a/deep.rs", "");
  auto all = ok("fs_list_files", {{"root", root()}});
  const auto files = strings(all["files"]);
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0], "b.txt");
  // The two readme files are equal once lower-cased and keep their walk order.
  EXPECT_EQ(std::set<std::string>(files.begin() + 1, files.begin() + 3), (std::set<std::string>{"README.md", "Readme.md"}));
  EXPECT_EQ(files[3], "src/a/deep.rs");
  EXPECT_EQ(all["truncated"], false);
  EXPECT_EQ(all.dump().substr(0, 9), "{\"files\":");

  // Exactly `limit` files: all of them, and truncated.
  auto exact = ok("fs_list_files", {{"root", root()}, {"limit", 4}});
  EXPECT_EQ(exact["files"].size(), 4u);
  EXPECT_EQ(exact["truncated"], true);
  // limit 0 still answers with one file. maxDepth 0, 1 and 2 all give the three top-level files,
  // and only a depth of at least three reaches src/a/deep.rs.
  EXPECT_EQ(ok("fs_list_files", {{"root", root()}, {"limit", 0}})["files"].size(), 1u);
  EXPECT_EQ(ok("fs_list_files", {{"root", root()}, {"maxDepth", 1}})["files"].size(), 3u);
  EXPECT_EQ(ok("fs_list_files", {{"root", root()}, {"maxDepth", 0}})["files"].size(), 3u);
  EXPECT_EQ(ok("fs_list_files", {{"root", root()}, {"maxDepth", 2}})["files"].size(), 3u);
  EXPECT_EQ(ok("fs_list_files", {{"root", root()}, {"maxDepth", 40}})["files"].size(), 4u);
}

// Entries whose names are in the heavy list are dropped even when they are files, as "build" is
// here. Dot entries are dropped unless showHidden is set, and links to files or folders are
// dropped in both cases.
TEST_F(SearchCommands, ListFilesFiltersHiddenIgnoredAndLinks) {
  tmp.write("keep.txt", "");
  tmp.write("build", "");              // a file named like a heavy folder
  tmp.write("target/x.txt", "");
  tmp.write("node_modules/m.js", "");
  tmp.write("Build/y.txt", "");        // the names compare case-sensitively
  tmp.write(".env", "");
  tmp.write(".hidden/z.txt", "");
  tmp.write("other/x.log", "");
  tmp.write("other/.gitignore", "*.log\n");  // outside any repository: not honoured
  ASSERT_EQ(::symlink("keep.txt", (tmp / "link.txt").c_str()), 0);
  ASSERT_EQ(::symlink("Build", (tmp / "linkdir").c_str()), 0);

  EXPECT_EQ(strings(ok("fs_list_files", {{"root", root()}})["files"]),
            (std::vector<std::string>{"Build/y.txt", "keep.txt", "other/x.log"}));
  EXPECT_EQ(strings(ok("fs_list_files", {{"root", root()}, {"showHidden", true}})["files"]),
            (std::vector<std::string>{".env", ".hidden/z.txt", "Build/y.txt", "keep.txt", "other/.gitignore",
                                      "other/x.log"}));

  // Inside a repository the same rule applies.
  test::git(tmp.path(), {"init", "-q"});
  // After git init, other/.gitignore now applies, so other/x.log drops out.
  EXPECT_EQ(strings(ok("fs_list_files", {{"root", root()}})["files"]),
            (std::vector<std::string>{"Build/y.txt", "keep.txt"}));
}

// A file given as root gives "not a directory" for all three commands. A missing required key
// names the key and the command. For a negative limit only the message's prefix is checked.
TEST_F(SearchCommands, RootAndArgumentErrors) {
  tmp.write("f.txt", "");
  const std::string file = (tmp / "f.txt").string();
  for (const char* cmd : {"fs_list_files", "fs_search"})
    EXPECT_EQ(fails(cmd, {{"root", file}, {"query", "x"}}), "not a directory: " + file);
  EXPECT_EQ(fails("fs_glob", {{"pattern", "*"}, {"root", file}}), "not a directory: " + file);
  EXPECT_EQ(fails("fs_list_files", {}), "invalid args `root` for command `fs_list_files`: command fs_list_files missing required key root");
  EXPECT_EQ(fails("fs_list_files", {{"root", root()}, {"limit", -1}}).rfind("invalid args `limit` for command `fs_list_files`: ", 0), 0u);
  EXPECT_EQ(fails("fs_search", {{"root", root()}}), "invalid args `query` for command `fs_search`: command fs_search missing required key query");
}

// fs_glob matches the pattern against names at any depth, so src/main.rs matches "*.rs". It skips
// dot files, compares case-sensitively and expands braces.
TEST_F(SearchCommands, Glob) {
  tmp.write("src/main.rs", "");
  tmp.write("lib.rs", "");
  tmp.write("src/.secret.rs", "");
  tmp.write("a.txt", "");
  auto hits = ok("fs_glob", {{"pattern", "*.rs"}, {"root", root()}});
  EXPECT_EQ(field(hits["hits"], "rel"), (std::vector<std::string>{"lib.rs", "src/main.rs"}));
  // path is rel joined onto the root.
  EXPECT_EQ(hits["hits"][0]["path"], (tmp / hits["hits"][0]["rel"].get<std::string>()).string());
  EXPECT_EQ(hits["truncated"], false);
  EXPECT_TRUE(ok("fs_glob", {{"pattern", "*.RS"}, {"root", root()}})["hits"].empty());
  EXPECT_TRUE(ok("fs_glob", {{"pattern", "{a,b}.txt"}, {"root", root()}})["hits"].size() == 1);

  // An empty pattern is refused before the root is looked at, since "/no/such/dir" does not exist.
  EXPECT_EQ(fails("fs_glob", {{"pattern", ""}, {"root", "/no/such/dir"}}), "empty pattern");
  EXPECT_EQ(fails("fs_glob", {{"pattern", "["}, {"root", root()}}),
            "bad glob: error parsing glob '[': unclosed character class; missing ']'");

}

TEST_F(SearchCommands, GlobTruncationNeedsAFurtherEntry) {
  // A lone folder with one file: the file is the walk's last entry.
  tmp.write("only.rs", "");
  auto one = ok("fs_glob", {{"pattern", "*.rs"}, {"root", root()}, {"maxResults", 1}});
  EXPECT_EQ(one["hits"].size(), 1u);
  EXPECT_EQ(one["truncated"], false);
  tmp.write("zz.txt", "");
  auto more = ok("fs_glob", {{"pattern", "*"}, {"root", root()}, {"maxResults", 1}});
  EXPECT_EQ(more["hits"].size(), 1u);
  EXPECT_EQ(more["truncated"], true);
}

// With a wsl workspace the root is a Linux path mapped under VORN_WSL_ROOT/Ubuntu. fs_glob,
// fs_search and fs_grep all report Linux-side paths, and a trailing "/" on the root does not
// change rel.
TEST_F(SearchCommands, WslDisplayPaths) {
  test::TempDir shares;
  test::ScopedEnv env("VORN_WSL_ROOT", shares.path().string());
  shares.write("Ubuntu/home/ana/app/src/main.rs", "fn main() {}\n");
  const json wsl = {{"kind", "wsl"}, {"distro", "Ubuntu"}};
  for (const char* r : {"/home/ana/app", "/home/ana/app/"}) {
    auto g = ok("fs_glob", {{"pattern", "*.rs"}, {"root", r}, {"workspace", wsl}});
    ASSERT_EQ(g["hits"].size(), 1u);
    EXPECT_EQ(g["hits"][0]["path"], "/home/ana/app/src/main.rs");
    EXPECT_EQ(g["hits"][0]["rel"], "src/main.rs");
  }
  auto s = ok("fs_search", {{"root", "/home/ana/app"}, {"query", "main"}, {"workspace", wsl}});
  ASSERT_FALSE(s["hits"].empty());
  EXPECT_EQ(s["hits"][0]["path"], "/home/ana/app/src/main.rs");
  auto grep = ok("fs_grep", {{"pattern", "fn"}, {"root", "/home/ana/app"}, {"workspace", wsl}});
  ASSERT_EQ(grep["hits"].size(), 1u);
  EXPECT_EQ(grep["hits"][0]["path"], "/home/ana/app/src/main.rs");
}

TEST_F(SearchCommands, FuzzySearch) {
  tmp.write("src/Main.rs", "");
  tmp.write("src/domain.rs", "");
  tmp.write("test/main_test.rs", "");
  tmp.write("node_modules/main.js", "");
  tmp.write(".hidden/main.txt", "");
  tmp.mkdir("main");
  ASSERT_EQ(::symlink("src", (tmp / "mainlink").c_str()), 0);

  // Blank queries answer at once, without looking at the root.
  EXPECT_EQ(ok("fs_search", {{"root", "/no/such"}, {"query", " \t "}}).dump(), R"({"hits":[],"truncated":false})");

  auto r = ok("fs_search", {{"root", root()}, {"query", "main"}});
  const auto& hits = r["hits"];
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0]["rel"], "main");  // a whole folder name beats the rest
  EXPECT_EQ(hits[0]["is_dir"], true);
  EXPECT_EQ(hits[0]["name"], "main");
  // The raw body is checked as well, to fix the field order path, rel, name, is_dir and to show
  // the whole-name folder comes first.
  EXPECT_EQ(test::call(app, "fs_search", {{"root", root()}, {"query", "main"}}).body.rfind(
                R"({"hits":[{"path":")" + root() + R"(/main","rel":"main","name":"main","is_dir":true},)", 0),
            0u);
  std::map<std::string, bool> dirs;
  for (const auto& h : hits) dirs[h["rel"]] = h["is_dir"];
  EXPECT_TRUE(dirs.count("src/Main.rs"));
  EXPECT_FALSE(dirs.count("node_modules/main.js"));
  EXPECT_FALSE(dirs.count(".hidden/main.txt"));
  EXPECT_EQ(dirs.at("mainlink"), false);  // a link to a folder is no folder
  // The root itself is never a hit, so no rel is empty.
  EXPECT_FALSE(dirs.count(""));

  EXPECT_TRUE(ok("fs_search", {{"root", root()}, {"query", "main"}, {"showHidden", true}}).dump().find(".hidden/main.txt") !=
              std::string::npos);
  // A query with a capital letter matches case-sensitively, so every hit contains "Main".
  auto upper = ok("fs_search", {{"root", root()}, {"query", "Main"}});
  for (const auto& h : upper["hits"]) EXPECT_NE(h["rel"].get<std::string>().find("Main"), std::string::npos);
  auto neg = ok("fs_search", {{"root", root()}, {"query", "!test main"}});
  for (const auto& h : neg["hits"]) EXPECT_EQ(h["rel"].get<std::string>().find("test"), std::string::npos);
  // limit 0 gives no hits and truncated false, unlike fs_list_files, where limit 0 still returns
  // one file.
  auto zero = ok("fs_search", {{"root", root()}, {"query", "main"}, {"limit", 0}});
  EXPECT_TRUE(zero["hits"].empty());
  EXPECT_EQ(zero["truncated"], false);
}

TEST_F(SearchCommands, FuzzyTiesGoToTheShorterPathThenWalkOrder) {
  tmp.write("b/x.c", "");
  tmp.write("a/x.c", "");
  tmp.write("x.c", "");
  // The empty-atom query scores everything 0: the order is length, then walk order.
  auto r = ok("fs_search", {{"root", root()}, {"query", "!"}});
  std::vector<std::string> rels;
  for (const auto& h : r["hits"]) rels.push_back(h["rel"]);
  ASSERT_EQ(rels.size(), 5u);
  EXPECT_EQ(rels[0].size(), 1u);  // "a" or "b"
  EXPECT_EQ(rels[1].size(), 1u);
  EXPECT_EQ(rels[2], "x.c");
  // Walk order of equal lengths: whatever the folder listing gave, but the same in both answers.
  auto again = ok("fs_search", {{"root", root()}, {"query", "!"}});
  EXPECT_EQ(r, again);
}

}  // namespace
}  // namespace vorn::modules::fs
