/*
 * Builds reproducible folder trees inside a git repository for the search tests, plus two helpers
 * those tests use. generate_tree takes every choice from one generator seeded by
 * TreeOptions::seed: first it makes folders, then ignore files in some of them, then text files in
 * random folders. run_out runs a program in a folder and returns its standard output. split_set
 * turns that output into a sorted set of distinct pieces. Callers fill the tree first and then
 * query the programs, comparing the split outputs.
 */
#pragma once
// Seeded generated trees for the differential tests of the searches: nested folders, ignore files
// of several kinds, hidden entries, and text files with known words in them.
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fs_fixture.hpp"

namespace vorn::test {

// The four fields can be given in order, as in {7, 1500, true, false}.
struct TreeOptions {
  unsigned seed = 1;
  // Number of files written; a later file can land on the path of an earlier one and replace it,
  // so the tree may hold fewer.
  size_t files = 600;
  bool dot_ignore = true;   // ".ignore" files beside the ".gitignore" ones
  bool utf16 = false;       // some files in UTF-16 with a byte-order mark
};

// Fills `root` (a fresh git repository) and answers nothing; the caller asks the peers.
inline void generate_tree(const std::filesystem::path& root, const TreeOptions& o) {
  // Every draw comes from this one generator in a fixed order, so a seed gives the same tree on
  // each run; adding or moving a draw changes the tree for every seed.
  std::mt19937 rng(o.seed);
  // Returns a reference into the given list, which lives until the function returns; the modulo
  // keeps the index in range for any non-empty list.
  auto pick = [&](const std::vector<std::string>& v) -> const std::string& { return v[rng() % v.size()]; };
  const std::vector<std::string> dirs = {"src", "lib", "sub1", "sub2", "gen", "doc", "cache", "x", "deep", "Mixed",
                                         ".conf", "tmpdir", "node_modules"};
  const std::vector<std::string> files = {"a.txt", "abc.txt", "keep.tmp", "x.tmp", "main.o", "important.o",
                                          "root_only.txt", "readme.md", "b.dat", "c.dat", ".hidden.txt", "y.txt",
                                          "#hash.txt", "data.json", "main.ts", "view.tsx", "util.rs", "Notes.MD",
                                          "z.log", "ümlaut.txt"};
  const std::vector<std::string> rules = {"*.tmp", "!keep.tmp", "/root_only.txt", "sub*/", "**/gen/**", "doc/*.md",
                                          "a?c.txt", "[ab]*.dat", "*.o", "cache/", "!important.o", "x/**/y.txt",
                                          "\\#hash.txt", "*.log", "!z.log", "deep/", "Mixed/*.ts", "*.json"};
  const std::vector<std::string> words = {"foo", "Foo", "FOO", "bar", "fooBar", "return", "  return x;", "über",
                                          "Über", "123", "4567", "a.c", "abc", "tab\there", "end.", "αβγ", "x1y2"};

  auto text_body = [&]() {
    std::string s;
    // Draws 1 to 12 lines, each of 1 to 4 words joined by single spaces; rng() % 12 == 3 gives
    // four lines.
    const int n = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) {
      const int k = 1 + static_cast<int>(rng() % 4);
      for (int j = 0; j < k; ++j) s += (j ? " " : "") + pick(words);
      // About one line in eight ends in CR LF, so line endings are mixed within a file.
      s += rng() % 8 == 0 ? "\r\n" : "\n";
    }
    // pop_back drops only the last character, so a body whose last line ended in CR LF keeps its
    // CR.
    if (rng() % 5 == 0) s.pop_back();  // no final line feed
    return s;
  };

  std::vector<std::filesystem::path> folders = {root};
  for (int i = 0; i < 60; ++i) {
    auto parent = folders[rng() % folders.size()];
    // Path component counts bound the depth. With a root of 3 components, a parent of 9 is skipped
    // (3 + 5 < 9), while a parent of 8 still gets a child, so folders reach at most six levels
    // below the root. A skipped draw adds nothing, so fewer than 60 folders may be made.
    if (std::distance(root.begin(), root.end()) + 5 < std::distance(parent.begin(), parent.end())) continue;
    auto d = parent / pick(dirs);
    std::filesystem::create_directories(d);
    // A repeated name under the same parent pushes the same path again, which makes later picks
    // favour it; create_directories accepts an existing folder.
    folders.push_back(d);
  }
  for (const auto& d : folders) {
    if (rng() % 3 == 0) {
      std::string g;
      // About a third of the folders get a .gitignore of 1 to 4 rules, which may repeat.
      for (int k = 0, n = 1 + static_cast<int>(rng() % 4); k < n; ++k) g += pick(rules) + "\n";
      std::ofstream(d / ".gitignore") << g;
    }
    // When enabled, about one folder in six also gets a .ignore with a single rule.
    if (o.dot_ignore && rng() % 6 == 0) std::ofstream(d / ".ignore") << pick(rules) << "\n";
  }
  for (size_t i = 0; i < o.files; ++i) {
    auto d = folders[rng() % folders.size()];
    std::string name = pick(files);
    // One name in three gets the file's index as a prefix, which gives unique names beside the
    // repeated fixed ones.
    if (rng() % 3 == 0) name = std::to_string(i) + "_" + name;
    const std::string body = text_body();
    if (o.utf16 && rng() % 10 == 0) {
      // After the two-byte mark, each byte of the body is followed by a zero byte.
      std::string u = "\xFF\xFE";
      for (char c : body) {
        u.push_back(c);
        u.push_back('\0');
      }
      std::ofstream(d / name, std::ios::binary) << u;
    } else {
      std::ofstream(d / name, std::ios::binary) << body;
    }
  }
}

// Runs a program and answers its standard output (the test fails when it cannot start).
inline std::string run_out(const std::filesystem::path& cwd, const std::string& program, std::vector<std::string> args) {
  proc::Spec spec;
  spec.program = program;
  spec.args = std::move(args);
  spec.cwd = cwd;
  spec.env = {{"RIPGREP_CONFIG_PATH", std::nullopt}};
  proc::Limits lim;
  // Output is captured up to 64 MiB (67,108,864 bytes).
  lim.stdout_cap = 64 * 1024 * 1024;
  auto r = proc::run_captured(spec, lim);
  // A failure to start is recorded as a test failure with its message, and an empty string comes
  // back so the caller can go on.
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? r->out : std::string();
}

// Splits on sep into a sorted set in which empty pieces and repeats vanish: "b\na\n\nb" split on
// '\n' gives {"a", "b"}.
inline std::set<std::string> split_set(const std::string& s, char sep) {
  std::set<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = s.find(sep, i);
    if (j == std::string::npos) j = s.size();
    if (j > i) out.insert(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

}  // namespace vorn::test
