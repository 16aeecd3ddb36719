// Ignore rules against git's own matcher on a fixture repository, and the rule-file syntax.
#include <gtest/gtest.h>

#include <functional>

#include "fs_fixture.hpp"
#include "modules/fs/ignore.hpp"

namespace vorn::modules::fs {
namespace {

namespace stdfs = std::filesystem;

// Every path below `root`, relative and "/"-separated; folders are marked.
void collect(const stdfs::path& root, const std::string& rel, std::vector<std::pair<std::string, bool>>& out) {
  // Folders reached through a symlink count as files and are not descended, matching the walker in
  // ours.
  for (const auto& e : stdfs::directory_iterator(rel.empty() ? root : root / rel)) {
    const std::string name = e.path().filename().string();
    if (rel.empty() && name == ".git") continue;
    const std::string r = rel.empty() ? name : rel + "/" + name;
    const bool dir = e.is_directory() && !e.is_symlink();
    out.emplace_back(r, dir);
    if (dir) collect(root, r, out);
  }
}

// Ours, walked as a walker walks: a folder's rules are added on the way down, and everything below
// an ignored folder is ignored.
std::set<std::string> ours(const stdfs::path& root, const IgnoreConfig& cfg) {
  std::set<std::string> got;
  // rules always belong to the folder being listed. child(r) adds that subfolder's rule files, and
  // inside_ignored marks everything below an ignored folder even where a deeper negation would
  // match.
  std::function<void(std::shared_ptr<const IgnoreRules>, const std::string&, bool)> walk =
      [&](std::shared_ptr<const IgnoreRules> rules, const std::string& rel, bool inside_ignored) {
        for (const auto& e : stdfs::directory_iterator(rel.empty() ? root : root / rel)) {
          const std::string name = e.path().filename().string();
          if (rel.empty() && name == ".git") continue;
          const std::string r = rel.empty() ? name : rel + "/" + name;
          const bool dir = e.is_directory() && !e.is_symlink();
          const bool ign = inside_ignored || rules->ignored(r, dir);
          if (ign) got.insert(r);
          if (dir) walk(rules->child(r), r, ign);
        }
      };
  auto rules = IgnoreRules::for_root(cfg, root);
  // The walk starts inside_ignored when the root itself lies in an ignored folder, so everything
  // under it is reported.
  walk(rules, "", rules->root_excluded());
  return got;
}

class IgnoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Rules above the repository are none of git's business.
    tmp.write(".gitignore", "*.txt\n");
    // The outer *.txt rule must leave repo/notes.txt unignored.
    repo = tmp.mkdir("repo");
    test::git(repo, {"init", "-q"});
    // The rules cover comments, negation, anchored and folder-only patterns, escaped "#" and "!",
    // an escaped trailing blank against trimmed ones, "**", and character classes.
    tmp.write("repo/.gitignore",
              "# comment\n"
              "*.log\n"
              "!keep.log\n"
              "/build/\n"
              "docs/*.tmp\n"
              "node_modules\n"
              "\\#hash\n"
              "\\!bang\n"
              "trailing\\ \n"
              "spaces   \n"
              "**/deep/**/x.c\n"
              "cache/\n"
              "!cache/keep\n"
              "lib/**\n"
              "!lib/keep/\n"
              "[ab]?.o\n"
              "*.[ch]pp\n"
              "!*.hpp\n");
    // /anchored.c is anchored to sub, so sub/inner/anchored.c stays unignored. !important.log
    // overrides the parent's *.log for sub.
    tmp.write("repo/sub/.gitignore", "!important.log\n*.md\n/anchored.c\nbuild\n");
    tmp.write("repo/sub/inner/.gitignore", "!README.md\n");
    tmp.write("repo/.git/info/exclude", "secret.c\n");
    tmp.write("home/global-ignore", "*.swp\n!sub/ok.swp\n");
    // The text after the quoted value is a git-config comment and must not become part of the
    // path.
    tmp.write("home/.gitconfig", "[user]\n\tname = t\n[core]\n\texcludesFile = \"" + (tmp / "home/global-ignore").string() +
                                     "\" ; the fixture\n");
    // sub/node_modules is a file, checking that "node_modules" without a slash matches files too.
    // Each entry is written with content "x".
    for (const char* f : {"a.log", "keep.log", "notes.txt", "build/out.o", "sub/build/x.o", "sub/important.log",
                          "sub/x.log", "sub/a.md", "sub/inner/README.md", "sub/inner/b.md", "sub/anchored.c",
                          "sub/inner/anchored.c", "docs/a.tmp", "docs/x/a.tmp", "node_modules/pkg/index.js",
                          "sub/node_modules", "#hash", "!bang", "trailing ", "spaces", "deep/x.c", "a/deep/b/c/x.c",
                          "cache/keep", "cache/a", "sub/cache", "secret.c", "sub/secret.c", "x.swp", "sub/ok.swp",
                          "lib/a.c", "lib/keep/b.c", "ab.o", "a1.o", "c1.o", "x.cpp", "x.hpp", "plain.c"})
      tmp.write("repo/" + std::string(f), "x");
  }

  test::IsolatedHome home;
  test::TempDir tmp;
  // Members initialize in declaration order, so tmp already exists when this path is built from
  // it.
  test::ScopedEnv global{"GIT_CONFIG_GLOBAL", (tmp / "home/.gitconfig").string()};
  stdfs::path repo;
};

TEST_F(IgnoreFixture, AgreesWithGitCheckIgnore) {
  std::vector<std::pair<std::string, bool>> all;
  collect(repo, "", all);
  std::vector<std::string> rels;
  for (const auto& [r, d] : all) rels.push_back(r);
  // The expected set comes from git itself, over every file and folder found by collect.
  const auto expected = test::git_ignored(repo, rels);
  ASSERT_TRUE(expected.count("a.log")) << "fixture sanity";

  IgnoreConfig cfg;
  // .ignore is not a git source, so it is switched off for a fair comparison with git.
  cfg.dot_ignore = false;
  EXPECT_EQ(ours(repo, cfg), expected);
  // The same answers when the walk starts below the top, with the parents' files read on the way in.
  const auto below = ours(repo / "sub", cfg);
  std::set<std::string> expected_below;
  for (const auto& e : expected)
    if (e.rfind("sub/", 0) == 0) expected_below.insert(e.substr(4));
  EXPECT_EQ(below, expected_below);
}

TEST_F(IgnoreFixture, RootInsideAnIgnoredFolder) {
  IgnoreConfig cfg;
  // build is ignored by /build/, and node_modules/pkg lies inside the ignored node_modules.
  // sub/inner is not excluded.
  EXPECT_TRUE(IgnoreRules::for_root(cfg, repo / "build")->root_excluded());
  EXPECT_FALSE(IgnoreRules::for_root(cfg, repo / "lib")->root_excluded()) << "lib/** ignores what is in lib, not lib";
  EXPECT_TRUE(IgnoreRules::for_root(cfg, repo / "node_modules/pkg")->root_excluded());
  EXPECT_FALSE(IgnoreRules::for_root(cfg, repo / "sub/inner")->root_excluded());
  // repository() is the enclosing repository even when the walk starts in a subfolder.
  EXPECT_EQ(IgnoreRules::for_root(cfg, repo / "sub")->repository(), repo);
}

TEST_F(IgnoreFixture, SourcesCanBeSwitchedOff) {
  tmp.write("repo/.ignore", "plain.c\n!a.log\n");
  IgnoreConfig cfg;
  // With all sources on, a .ignore negation re-includes a.log over the .gitignore rule.
  auto all = IgnoreRules::for_root(cfg, repo);
  EXPECT_TRUE(all->ignored("plain.c", false));
  EXPECT_FALSE(all->ignored("a.log", false)) << ".ignore outranks .gitignore";

  // Sources are switched off one at a time. Each check picks a file only the just-disabled source
  // ignores.
  cfg.dot_ignore = false;
  EXPECT_FALSE(IgnoreRules::for_root(cfg, repo)->ignored("plain.c", false));
  cfg.git_global = false;
  EXPECT_FALSE(IgnoreRules::for_root(cfg, repo)->ignored("x.swp", false));
  cfg.git_exclude = false;
  EXPECT_FALSE(IgnoreRules::for_root(cfg, repo)->ignored("secret.c", false));
  // Without parents, the repository top's .gitignore is unread from sub, while sub's own file
  // still ignores a.md.
  cfg.parents = false;
  auto sub = IgnoreRules::for_root(cfg, repo / "sub");
  EXPECT_FALSE(sub->ignored("x.log", false)) << "the top's .gitignore is a parent's file";
  EXPECT_TRUE(sub->ignored("a.md", false));
}

TEST(IgnoreRules, GitRulesNeedARepository) {
  test::IsolatedHome home;
  test::TempDir tmp;
  tmp.write("plain/.gitignore", "*.o\n");
  tmp.write("plain/.ignore", "*.tmp\n");
  // A .git folder holding only HEAD is enough for nested to count as a repository.
  tmp.write("plain/nested/.git/HEAD", "ref: refs/heads/main\n");
  tmp.write("plain/nested/.gitignore", "*.bin\n");
  IgnoreConfig cfg;
  // Without an enclosing repository, .gitignore is skipped while .ignore still applies.
  auto rules = IgnoreRules::for_root(cfg, tmp / "plain");
  EXPECT_FALSE(rules->ignored("a.o", false));
  EXPECT_TRUE(rules->ignored("a.tmp", false));
  auto nested = rules->child("nested");
  EXPECT_TRUE(nested->ignored("nested/a.bin", false));
  EXPECT_FALSE(nested->ignored("nested/a.o", false)) << "a repository begins below the outer .gitignore";

  // require_git off makes .gitignore apply outside a repository.
  cfg.require_git = false;
  EXPECT_TRUE(IgnoreRules::for_root(cfg, tmp / "plain")->ignored("a.o", false));
}

TEST(IgnoreRules, WorktreeGitFileFindsTheCommonExcludeFile) {
  test::IsolatedHome home;
  test::TempDir tmp;
  tmp.write("main/.git/info/exclude", "local-only\n");
  // commondir is resolved against the worktree's git dir, leading back to main/.git, whose
  // info/exclude then applies to wt.
  tmp.write("main/.git/worktrees/wt/commondir", "../..\n");
  tmp.write("wt/.git", "gitdir: " + (tmp / "main/.git/worktrees/wt").string() + "\n");
  auto rules = IgnoreRules::for_root({}, tmp / "wt");
  EXPECT_TRUE(rules->ignored("local-only", false));
}

TEST(IgnoreRules, GlobalExcludesFileFromConfiguration) {
  test::IsolatedHome home;
  const auto xdg_default = home.home() / ".config/git/ignore";
  // With no configuration, the default lies under the isolated home.
  EXPECT_EQ(global_excludes_file(), xdg_default);
  test::TempDir tmp;
  // Section and key names match case-insensitively, a subsection [core "x"] does not count, "~"
  // expands to the home, and the "# c" comment is dropped.
  const auto cfg = tmp.write("gitconfig", "[core \"x\"]\nexcludesfile = wrong\n[Core]\n  ExcludesFile = ~/ign # c\n");
  test::ScopedEnv g("GIT_CONFIG_GLOBAL", cfg.string());
  EXPECT_EQ(global_excludes_file(), home.home() / "ign");
  tmp.write("repo-git/config", "[core]\n\texcludesFile = \"/abs/with space\"\n");
  // Given a git dir, its config is read, and a quoted value keeps its inner blank.
  EXPECT_EQ(global_excludes_file(tmp / "repo-git"), stdfs::path("/abs/with space"));
}

}  // namespace
}  // namespace vorn::modules::fs
