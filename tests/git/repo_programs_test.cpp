// Programs a repository's own configuration names: the program's own git runs start none of them,
// while the runs a person starts (stage, commit, checkout) keep filters and hooks as git itself does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "git/fixture.hpp"

using namespace vorn;
using ipc::json;

namespace {

class GitRepoPrograms : public test::GitRepoFixture {
 protected:
  std::filesystem::path marks = tmp / "marks";

  void SetUp() override {
    GitRepoFixture::SetUp();
    std::filesystem::create_directories(marks);
    // Each configured program leaves a file named after itself, then does what git expects of it.
    const std::string m = marks.string();
    fake_program("leave-mark", "touch \"" + m + "/$1\"; shift; exec \"$@\"");
    fake_program("fake-gpg", "touch \"" + m + "/gpg\"; exit 1");
    sh("printf '*.txt filter=evil diff=evil\\n*.dat filter=proc\\n' > .gitattributes && "
       "printf 'd\\n' > x.dat && git add .gitattributes x.dat && git commit -qm attrs && "
       "git config core.fsmonitor 'leave-mark fsmonitor false' && "
       "git config filter.evil.clean 'leave-mark clean cat' && "
       "git config filter.evil.smudge 'leave-mark smudge cat' && "
       "git config filter.evil.required true && "
       "git config filter.proc.process 'leave-mark process cat' && "
       "git config diff.evil.textconv 'leave-mark textconv cat' && "
       "git config diff.evil.command 'leave-mark extdiff true' && "
       "git config gpg.program fake-gpg && git config log.showSignature true && "
       "git config core.hooksPath '" + (tmp / "hooks").string() + "'",
       r);
    std::filesystem::create_directories(tmp / "hooks");
    std::ofstream(tmp / "hooks/pre-commit") << "#!/bin/sh\ntouch '" << m << "/pre-commit'\n";
    std::filesystem::permissions(tmp / "hooks/pre-commit", std::filesystem::perms::owner_all);
    // A signed commit: the signature check would run gpg.program.
    sh("c=$(printf 'tree %s\\nparent %s\\nauthor a <a@b> 1 +0000\\ncommitter a <a@b> 1 +0000\\n"
       "gpgsig -----BEGIN PGP SIGNATURE-----\\n \\n AAAA\\n -----END PGP SIGNATURE-----\\n\\nsigned\\n' "
       "$(git rev-parse HEAD^{tree}) $(git rev-parse HEAD) | git hash-object -t commit -w --stdin) && "
       "git update-ref HEAD $c",
       r);
    // Changed content of the same size with an old stamp: git must read the file to see the change.
    sh("printf 'two\\n' > a.txt && printf 'e\\n' > x.dat && touch -d 2001-01-01 a.txt x.dat", r);
    clear();
  }

  std::vector<std::string> left() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(marks)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  void clear() {
    for (const auto& e : std::filesystem::directory_iterator(marks)) std::filesystem::remove(e.path());
  }
  std::string head() { return sh("git rev-parse HEAD", r).substr(0, 40); }
};

using Names = std::vector<std::string>;

}  // namespace

TEST_F(GitRepoPrograms, ThePlainGitOfThisRepositoryRunsThem) {
  // The fixture itself is sound: plain git starts each program.
  sh("git status --porcelain >/dev/null && git diff >/dev/null && git diff --no-ext-diff >/dev/null && "
     "git log -1 >/dev/null",
     r);
  EXPECT_THAT(left(), ::testing::IsSupersetOf({"clean", "extdiff", "fsmonitor", "gpg", "process", "textconv"}));
}

TEST_F(GitRepoPrograms, OwnReadsStartNone) {
  const std::string sha = head();
  struct Read {
    const char* command;
    json args;
  };
  const Read reads[] = {
      {"git_panel_snapshot", {{"cwd", r.string()}}},
      {"git_resolve_repo", {{"cwd", r.string()}}},
      {"git_status", args()},
      {"git_diff", args({{"path", nullptr}, {"staged", false}})},
      {"git_diff", args({{"path", "a.txt"}, {"staged", false}})},
      {"git_diff_content", args({{"path", "a.txt"}, {"staged", false}})},
      {"git_diff_content", args({{"path", "x.dat"}, {"staged", false}})},
      {"git_show_commit", args({{"sha", sha}})},
      {"git_commit_files", args({{"sha", sha}})},
      {"git_commit_file_diff", args({{"sha", sha}, {"path", "a.txt"}})},
      {"git_log", args({{"limit", 5}})},
      {"git_list_branches", args()},
      {"git_remote_url", args()},
  };
  for (const auto& read : reads) {
    ok(read.command, read.args);
    EXPECT_EQ(left(), Names{}) << read.command << " " << read.args.dump();
    clear();
  }
  // The answers are still git's: the change is seen, and the blob is shown as stored.
  const auto snap = ok("git_panel_snapshot", {{"cwd", r.string()}});
  EXPECT_EQ(snap["status"]["changedFiles"].size(), 2u) << snap.dump();
  const auto c = ok("git_diff_content", args({{"path", "a.txt"}, {"staged", false}}));
  EXPECT_EQ(c["originalContent"], "one\n");
  EXPECT_NE(c["fallbackPatch"].get<std::string>().find("+two"), std::string::npos) << c.dump();
  EXPECT_EQ(left(), Names{});
}

TEST_F(GitRepoPrograms, RunsThePersonStartsKeepFiltersAndHooks) {
  // x.dat's stale stamp makes every run that looks at the work tree read it through its filter, as
  // plain git does. fsmonitor only ever spares git a scan: no run starts it.
  ok("git_stage", args({{"paths", {"a.txt"}}}));
  EXPECT_EQ(left(), Names{"clean"});
  clear();
  ok("git_commit", args({{"message", "mine"}}));
  EXPECT_EQ(left(), (Names{"pre-commit", "process"}));
  clear();
  sh("git branch other", r);
  ok("git_checkout_branch", args({{"branch", "other"}}));
  EXPECT_EQ(left(), Names{"process"});
  clear();
  sh("printf 'three\\n' > a.txt", r);
  ok("git_discard", args({{"entries", {{{"path", "a.txt"}, {"untracked", false}}}}}));
  EXPECT_EQ(left(), Names{"smudge"});
}

TEST_F(GitRepoPrograms, DriverNameThatWouldRewriteTheOverrideIsRefused) {
  // "-c filter.a.clean=X;x.clean=" would set a clean command rather than empty one.
  sh("git config 'filter.a.clean=leave-mark injected cat;x.clean' y && printf '*.md filter=a\\n' >> .gitattributes && "
     "printf 'm\\n' > n.md && git add n.md .gitattributes && git -c core.hooksPath=/dev/null commit -qm md && "
     "printf 'M\\n' > n.md && touch -d 2001-01-01 n.md",
     r);
  clear();
  const std::string text = fails("git_status", args());
  EXPECT_NE(text.find("filter"), std::string::npos) << text;
  EXPECT_EQ(left(), Names{});
  // Runs that read no work-tree file start no filter of any name, so they are not refused: the
  // repository and its history still show.
  EXPECT_EQ(ok("git_resolve_repo", {{"cwd", r.string()}})["repoRoot"], r.string());
  const auto log = ok("git_log", args({{"limit", 5}}));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0]["subject"], "md");
  EXPECT_EQ(left(), Names{});
}
