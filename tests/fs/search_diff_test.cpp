// Listings on seeded generated trees against git's and rg's own lists of the same tree (as sets:
// the walk order is the file system's).
#include <gtest/gtest.h>

#include <fstream>

#include "lib/assembly.hpp"
#include "modules/fs/search.hpp"
#include "search_tree.hpp"

namespace vorn::modules::fs {
namespace {

using ipc::json;

// The path is split on '/' and each segment is checked against the names. For example,
// "a/node_modules/b.js" is heavy because of its second segment. The loop's "<=" makes the last
// segment count too.
bool heavy(const std::string& rel) {
  static const std::set<std::string> names = {"node_modules", ".git", "target", "dist", "build",
                                              ".next", ".turbo", ".cache", ".venv", "__pycache__"};
  size_t i = 0;
  while (i <= rel.size()) {
    size_t j = rel.find('/', i);
    if (j == std::string::npos) j = rel.size();
    if (names.count(rel.substr(i, j - i))) return true;
    i = j + 1;
  }
  return false;
}

std::set<std::string> without_heavy(std::set<std::string> s) {
  std::erase_if(s, heavy);
  return s;
}

// Each seed builds a tree in a fresh git repo. .git/info/exclude drops *.md, and the global ignore
// in the isolated home drops *.rs except util.rs, so the list must follow all three sources of
// ignore rules.
class ListingDiff : public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override {
    if (!proc::find_executable("rg")) GTEST_SKIP() << "rg is not installed";
    lib::register_states(app, {});
    repo = tmp.mkdir("repo");
    test::git(repo, {"init", "-q"});
    std::ofstream(repo / ".git/info/exclude") << "*.md\n";
    std::filesystem::create_directories(home.home() / ".config/git");
    std::ofstream(home.home() / ".config/git/ignore") << "*.rs\n!util.rs\n";
  }

  // listed sets the root and expects an answer that is not truncated, so the set is the whole
  // listing.
  std::set<std::string> listed(json args) {
    args["root"] = repo.string();
    auto a = test::call(app, "fs_list_files", args);
    EXPECT_TRUE(a.ok) << a.body;
    if (!a.ok) return {};
    auto j = json::parse(a.body);
    EXPECT_EQ(j["truncated"], false);
    std::set<std::string> out;
    for (const auto& f : j["files"]) out.insert(f.get<std::string>());
    return out;
  }
  std::set<std::string> globbed() {
    auto a = test::call(app, "fs_glob", {{"pattern", "*"}, {"root", repo.string()}, {"maxResults", 2000}});
    EXPECT_TRUE(a.ok) << a.body;
    const json j = json::parse(a.body);
    std::set<std::string> out;
    for (const auto& h : j["hits"]) out.insert(h["rel"].get<std::string>());
    return out;
  }

  test::IsolatedHome home;
  test::TempDir tmp;
  std::filesystem::path repo;
  ipc::App app;
};

TEST_P(ListingDiff, GitIgnoreRulesAgreeWithGitAndRg) {
  test::generate_tree(repo, {GetParam(), 500, false, false});
  const auto ours = listed({{"showHidden", true}, {"limit", 10000}, {"maxDepth", 16}});
  // git ls-files with --cached, --others and --exclude-standard lists every file git does not
  // ignore. Heavy paths are removed to match what fs_list_files skips.
  const auto git = without_heavy(
      test::split_set(test::git(repo, {"ls-files", "-z", "--cached", "--others", "--exclude-standard"}), '\0'));
  const auto rg = without_heavy(test::split_set(test::run_out(repo, "rg", {"--files", "--hidden", "--no-config"}), '\n'));
  EXPECT_GT(ours.size(), 50u);
  EXPECT_EQ(ours, git);
  EXPECT_EQ(ours, rg);
}

TEST_P(ListingDiff, DotIgnoreAndHiddenAgreeWithRg) {
  // The seed is offset by 100, so this tree differs from the first test's. Without --hidden, rg
  // leaves out dot entries as fs_list_files does without showHidden.
  test::generate_tree(repo, {GetParam() + 100, 500, true, false});
  const auto rg_hidden = test::split_set(test::run_out(repo, "rg", {"--files", "--no-config"}), '\n');
  EXPECT_EQ(listed({{"limit", 10000}, {"maxDepth", 16}}), without_heavy(rg_hidden));
  // fs_glob walks without the heavy-folder filter.
  EXPECT_EQ(globbed(), rg_hidden);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ListingDiff, ::testing::Values(1u, 2u, 3u));

}  // namespace
}  // namespace vorn::modules::fs
