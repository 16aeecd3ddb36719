// The top folder found without git against git's own answer, on real layouts: every case asks
// `git rev-parse --show-toplevel` in the same folder and compares.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "git/fixture.hpp"
#include "modules/git/discovery.hpp"

using namespace vorn;
using modules::git::find_top_folder;
using modules::git::TopFolder;
using ipc::json;

namespace {

class GitDiscovery : public test::GitFixture {
 protected:
  // git's answer in a folder: the top folder, or null outside any work tree.
  json git_answer(const std::filesystem::path& dir) {
    proc::Spec s;
    s.program = "git";
    s.args = {"rev-parse", "--show-toplevel"};
    s.cwd = dir;
    auto r = proc::run_captured(s, {});
    EXPECT_TRUE(r.ok());
    if (!r.ok() || r->status.code != 0) return nullptr;
    return r->out.substr(0, r->out.find('\n'));
  }
  // Ours, through the command.
  json our_answer(const std::filesystem::path& dir) {
    auto info = ok("git_resolve_repo", {{"cwd", dir.string()}});
    return info.is_null() ? json(nullptr) : info["repoRoot"];
  }
};

}  // namespace

TEST_F(GitDiscovery, SameTopFolderAsGit) {
  // Each folder is given with whether git must be asked (only git can settle those).
  sh("mkdir -p repo/src/deep plain/sub && git -C repo init -q && git -C repo commit -q --allow-empty -m one && "
     // a repository inside another, and a .git folder that is no repository
     "git init -q repo/inner && mkdir -p repo/inner/x repo/broken/.git repo/broken/sub && "
     // a .git file: a separate git folder, a linked worktree, garbage, a path to nowhere
     "git init -q --separate-git-dir sep.git sepwt && mkdir -p sepwt/a && "
     "git -C repo worktree add -q ../linked && mkdir -p linked/sub && "
     "mkdir -p repo/badfile && echo nonsense > repo/badfile/.git && "
     "mkdir -p gone && echo 'gitdir: /no/such/git' > gone/.git && "
     // bare repositories, and the inside of a .git folder
     "git init -q --bare bare.git && "
     // a .git link to a git folder, a folder link into a repository
     "git init -q realrepo && mkdir -p symrepo && ln -s ../realrepo/.git symrepo/.git && "
     "ln -s repo/src link && "
     // a HEAD git does not accept: the walk goes on above
     "git init -q repo/badhead && echo junk > repo/badhead/.git/HEAD && "
     // settings only git applies: bare, a configured work tree, a newer format, a line git cannot read
     "git init -q cfgbare && git -C cfgbare config core.bare true && "
     "mkdir -p elsewhere && git init -q cfgwt && git -C cfgwt config core.worktree \"$PWD/elsewhere\" && "
     "git init -q --object-format=sha256 sha && "
     "git init -q badcfg && printf '[core\\n' >> badcfg/.git/config && "
     // a submodule, whose git folder names its work tree
     "git init -q subsrc && git -C subsrc commit -q --allow-empty -m s && git init -q super && "
     "git -C super -c protocol.file.allow=always submodule add -q ../subsrc sub && mkdir -p super/sub/in");
  struct Case {
    const char* folder;
    bool ask_git;
  } cases[] = {
      {"repo", false},          {"repo/src/deep", false}, {"plain/sub", false},       {"repo/inner/x", false},
      {"repo/broken/sub", false}, {"sepwt/a", false},     {"linked/sub", false},      {"repo/badfile", false},
      {"gone", false},          {"bare.git", false},      {"bare.git/refs", false},   {"repo/.git", false},
      {"repo/.git/refs", false}, {"realrepo/.git", false}, {"symrepo", false},         {"link", false},
      {"repo/badhead", false},  {"cfgbare", true},        {"cfgwt", true},            {"sha", true},
      {"badcfg", true},         {"super/sub/in", true},   {"repo/.git/worktrees/linked", false},
  };
  for (const auto& c : cases) {
    const auto dir = std::filesystem::canonical(ws / c.folder);
    EXPECT_EQ(find_top_folder(dir).kind == TopFolder::Kind::AskGit, c.ask_git) << c.folder;
    // What git settles is git's answer already (and a configured work tree elsewhere is no
    // repository the commands can run in).
    if (!c.ask_git) {
      EXPECT_EQ(our_answer(dir), git_answer(dir)) << c.folder;
    }
  }
}

TEST_F(GitDiscovery, AnswersFollowChangesOnDisk) {
  const auto dir = ws / "grow/sub";
  std::filesystem::create_directories(dir);
  EXPECT_EQ(our_answer(dir), nullptr);
  sh("git init -q", ws / "grow");
  EXPECT_EQ(our_answer(dir), (ws / "grow").string());
  sh("git init -q", dir);
  EXPECT_EQ(our_answer(dir), dir.string());
  sh("git config core.bare true", dir);
  EXPECT_EQ(our_answer(dir), git_answer(dir));
  sh("rm -rf .git", dir);
  EXPECT_EQ(our_answer(dir), (ws / "grow").string());
}

TEST_F(GitDiscovery, NoGitRunForTheTopFolder) {
  // Every git run goes through a wrapper that writes down its arguments.
  const auto log = tmp / "git.log";
  fake_program("git", "printf '%s\\n' \"$*\" >> '" + log.string() + "'\nexec /usr/bin/git \"$@\"");
  const auto r = repo();
  std::filesystem::create_directories(r / "src");
  ok("git_panel_snapshot", {{"cwd", (r / "src").string()}});
  ok("git_resolve_repo", {{"cwd", (r / "src").string()}});
  std::ifstream in(log);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(all.find("--show-toplevel"), std::string::npos) << all;
  EXPECT_NE(all.find("status --porcelain=v2"), std::string::npos) << all;
}

TEST_F(GitDiscovery, AnotherOwnerIsGitsToJudge) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a repository away";
  const auto r = repo("theirs");
  sh("chown -R 65534:65534 theirs");
  // Refused as dubious, then accepted once the configuration says so: the same answers as git's.
  EXPECT_EQ(our_answer(r), nullptr);
  EXPECT_EQ(git_answer(r), nullptr);
  std::ofstream(tmp / "home/.gitconfig", std::ios::app) << "[safe]\n\tdirectory = *\n";
  EXPECT_EQ(our_answer(r), r.string());
  EXPECT_EQ(git_answer(r), r.string());
}

TEST_F(GitDiscovery, WslFoldersStopAtTheDistributionRoot) {
  test::ScopedEnv path("PATH", std::string(VORN_TEST_FAKE_BIN) + ":" + ::getenv("PATH"));
  test::ScopedEnv root("VORN_WSL_ROOT", (tmp / "wsl").string());
  const auto distro = tmp / "wsl/Ubuntu";
  std::filesystem::create_directories(distro / "home/u/app/src");
  std::filesystem::create_directories(distro / "home/u/plain");
  // A repository on the host around the distribution's files is not the distribution's.
  sh("git init -q", tmp / "wsl");
  sh("git init -q", distro / "home/u/app");
  registry->insert_root(std::filesystem::canonical(distro / "home/u"));
  const json wsl = {{"kind", "wsl"}, {"distro", "Ubuntu"}};
  auto info = ok("git_resolve_repo", {{"cwd", "/home/u/app/src"}, {"workspace", wsl}});
  EXPECT_EQ(info["repoRoot"], "/home/u/app");
  // git inside the distribution names the same folder (here the stand-in runs git on the host).
  const std::string host = std::filesystem::canonical(distro).string();
  EXPECT_EQ(git_answer(distro / "home/u/app/src"), host + "/home/u/app");
  EXPECT_EQ(ok("git_resolve_repo", {{"cwd", "/home/u/plain"}, {"workspace", wsl}}), nullptr);
  auto snap = ok("git_panel_snapshot", {{"cwd", "\\home\\u\\app"}, {"workspace", wsl}});
  EXPECT_EQ(snap["repo"]["repoRoot"], "/home/u/app");
  EXPECT_EQ(snap["status"]["repoRoot"], "/home/u/app");
}
