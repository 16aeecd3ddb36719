// Discovery, status, staging, discarding and commits through the dispatcher, on real repositories.
#include <gtest/gtest.h>

#include "git/fixture.hpp"

using namespace vorn;
using ipc::json;

namespace {

// Adds only a porcelain reader to the shared repository fixture; --untracked-files=all makes git
// list each untracked file by its own path instead of collapsing a new folder into one line, so
// the exact-text checks below see nested files.
class GitRepo : public test::GitRepoFixture {
 protected:
  // Porcelain status lines, for checking what git itself sees.
  std::string porcelain() { return sh("git status --porcelain --untracked-files=all", r); }
};

}  // namespace

TEST_F(GitRepo, DiscoveryFromASubfolderAndOutsideAnyRepository) {
  std::filesystem::create_directories(r / "src/deep");
  auto info = ok("git_resolve_repo", {{"cwd", (r / "src/deep").string()}});
  // Asked from two levels down, the answer names the top of the repository and reports a null
  // upstream and an attached head.
  EXPECT_EQ(info.dump(), json::parse(R"({"repoRoot":")" + r.string() +
                                     R"(","branch":"main","upstream":null,"isDetached":false})")
                             .dump());
  std::filesystem::create_directories(ws / "plain");
  // The root count taken before looking at a plain folder shows, once compared after, that a
  // folder outside any repository registers nothing.
  const auto roots = registry->roots().size();
  EXPECT_EQ(ok("git_resolve_repo", {{"cwd", (ws / "plain").string()}}), nullptr);
  // Outside a repository the snapshot still succeeds, with both halves null rather than an error.
  EXPECT_EQ(ok("git_panel_snapshot", {{"cwd", (ws / "plain").string()}}).dump(), R"({"repo":null,"status":null})");
  EXPECT_EQ(registry->roots().size(), roots);

  EXPECT_EQ(fails("git_resolve_repo", {{"cwd", "/no/such/dir"}}), "not a directory: /no/such/dir");
  // tmp lies above the workspace, so it is refused; the message names the canonical path, hence
  // the expected text is canonicalized too.
  EXPECT_EQ(fails("git_status", {{"repoRoot", tmp.path().string()}}),
            "path is outside the authorized workspace: " + std::filesystem::canonical(tmp.path()).string());
  EXPECT_EQ(fails("git_status", json::object()),
            "invalid args `repoRoot` for command `git_status`: command git_status missing required key repoRoot");
  // rfind with position 0 checks only the prefix: an integer workspace is rejected by argument
  // parsing before any path is looked at.
  EXPECT_EQ(fails("git_status", {{"repoRoot", r.string()}, {"workspace", 3}}).rfind("invalid args `workspace`", 0), 0u);
}

TEST_F(GitRepo, DiscoveryRegistersATopFolderAboveTheWorkspace) {
  const auto outside = tmp / "outside";
  std::filesystem::create_directories(outside / "sub");
  sh("git init -q", outside);
  // Only the subfolder is authorized, while the repository's top is its parent, one level above.
  registry->insert_root(std::filesystem::canonical(outside / "sub"));
  const std::string top = std::filesystem::canonical(outside).string();
  EXPECT_EQ(fails("git_status", {{"repoRoot", top}}), "path is outside the authorized workspace: " + top);
  // Discovery from the authorized subfolder still finds the top folder of the repository.
  auto snap = ok("git_panel_snapshot", {{"cwd", (outside / "sub").string()}});
  EXPECT_EQ(snap["repo"]["repoRoot"], top);
  EXPECT_EQ(snap["repo"]["branch"], "main");  // no commit yet
  EXPECT_EQ(snap["status"]["branch"], "main");
  // The same status call that failed before the snapshot now succeeds: discovery made the top
  // folder an authorized root.
  EXPECT_EQ(ok("git_status", {{"repoRoot", top}})["repoRoot"], top);
}

TEST_F(GitRepo, UnbornAndDetachedHeads) {
  const auto empty = repo("empty", false);
  auto info = ok("git_resolve_repo", {{"cwd", empty.string()}});
  EXPECT_EQ(info["branch"], "main");
  EXPECT_EQ(info["isDetached"], false);

  // Detached head: resolve reports git's literal "HEAD" while the snapshot labels the same state
  // "(detached)", so the two answers differ on purpose.
  sh("git checkout -q --detach", r);
  info = ok("git_resolve_repo", {{"cwd", r.string()}});
  EXPECT_EQ(info["branch"], "HEAD");
  EXPECT_EQ(info["isDetached"], true);
  auto snap = ok("git_panel_snapshot", {{"cwd", r.string()}});
  EXPECT_EQ(snap["repo"]["branch"], "(detached)");
  EXPECT_EQ(snap["repo"]["isDetached"], true);
  EXPECT_EQ(snap["status"]["isDetached"], true);
}

TEST_F(GitRepo, StatusOfARealRepository) {
  // Sets up one of each kind: a modification moved by git mv and changed again, a staged new file,
  // and an untracked file nested in folders with spaces.
  sh("printf 'two\\n' >> a.txt; mkdir -p 'dir one/x'; printf n > 'dir one/x/new file.txt'; printf b > b.txt; "
     "git add b.txt; git mv a.txt moved.txt; printf c >> moved.txt",
     r);
  auto st = ok("git_status", args());
  EXPECT_EQ(st["branch"], "main");
  EXPECT_EQ(st["truncated"], false);
  std::map<std::string, json> by_path;
  for (const auto& f : st["changedFiles"]) by_path[f["path"].get<std::string>()] = f;
  // Three entries: the untracked file keeps its full nested path rather than its folder's name.
  ASSERT_EQ(by_path.size(), 3u) << st.dump();
  EXPECT_EQ(by_path["b.txt"]["statusLabel"], "Added");
  // The moved file is one entry carrying its old path, with R in the index and M in the work tree
  // for the append after the move.
  EXPECT_EQ(by_path["moved.txt"]["originalPath"], "a.txt");
  EXPECT_EQ(by_path["moved.txt"]["indexStatus"], "R");
  EXPECT_EQ(by_path["moved.txt"]["worktreeStatus"], "M");
  EXPECT_EQ(by_path["dir one/x/new file.txt"]["untracked"], true);
  // Key order is part of the answer.
  EXPECT_EQ(call("git_status", args()).body.substr(0, 12), R"({"repoRoot":)");
}

TEST_F(GitRepo, StatusWithANameThatIsNotUtf8) {
  // The byte \351 is not valid UTF-8, so that name comes back with U+FFFD in its place and
  // lossyPath set, while the other entries stay unflagged.
  sh("printf x > \"$(printf 'caf\\351.txt')\"; printf more >> a.txt; printf n > new.txt", r);
  auto st = ok("git_status", args());
  EXPECT_EQ(st["branch"], "main");
  std::map<std::string, json> by_path;
  for (const auto& f : st["changedFiles"]) by_path[f["path"].get<std::string>()] = f;
  ASSERT_EQ(by_path.size(), 3u) << st.dump();
  EXPECT_EQ(by_path["caf\uFFFD.txt"]["lossyPath"], true);
  EXPECT_EQ(by_path["caf\uFFFD.txt"]["statusLabel"], "Untracked");
  EXPECT_EQ(by_path["a.txt"]["lossyPath"], false);
  EXPECT_EQ(by_path["a.txt"]["statusLabel"], "Modified");
  EXPECT_EQ(by_path["new.txt"]["lossyPath"], false);
  auto snap = ok("git_panel_snapshot", {{"cwd", r.string()}});
  EXPECT_EQ(snap["status"]["changedFiles"].size(), 3u);
  EXPECT_EQ(snap["repo"]["branch"], "main");
}

TEST_F(GitRepo, PathsAreLiteralNotPatterns) {
  // "[id].tsx" read as a glob would match i.tsx and d.tsx as well; only the file with brackets in
  // its name may be staged.
  sh("printf i > i.tsx; printf d > d.tsx; printf x > '[id].tsx'; printf y > keep.txt", r);
  EXPECT_EQ(ok("git_stage", args({{"paths", {"[id].tsx"}}})), nullptr);
  EXPECT_EQ(porcelain(), "A  [id].tsx\n?? d.tsx\n?? i.tsx\n?? keep.txt\n");
  EXPECT_EQ(ok("git_unstage", args({{"paths", {"[id].tsx"}}})), nullptr);
  EXPECT_EQ(ok("git_discard", args({{"entries", {{{"path", "[id].tsx"}, {"untracked", true}}}}})), nullptr);
  // An entry may also be a two-element array of path and untracked flag; "*" is taken as a literal
  // name, so nothing else is cleaned.
  EXPECT_EQ(ok("git_discard", args({{"entries", json::array({json::array({"*", true})})}})), nullptr);
  EXPECT_EQ(porcelain(), "?? d.tsx\n?? i.tsx\n?? keep.txt\n");
}

TEST_F(GitRepo, BackslashIsPartOfAName) {
  std::filesystem::create_directories(r / "a");
  // On this system a backslash is an ordinary name byte, so "a\b" is one file beside the folder a;
  // -z output compares the name unquoted.
  sh("printf 1 > 'a\\b'; printf 2 > a/b", r);
  EXPECT_EQ(ok("git_stage", args({{"paths", {"a\\b"}}})), nullptr);
  EXPECT_EQ(sh("git diff --cached --name-only -z", r), std::string("a\\b") + '\0');
}

TEST_F(GitRepo, RefusedPathsRunNothing) {
  // The symlink points at tmp, above the workspace, so a path through it must be refused after
  // resolving.
  std::filesystem::create_symlink(tmp.path(), r / "escape");
  sh("printf x >> a.txt", r);
  struct Case {
    std::string path, text;
  } cases[] = {
      {"", "invalid path: "},
      {".", "invalid path: ."},
      {"a/../b", "invalid path: a/../b"},
      {"sub/./f", "invalid path: sub/./f"},
      {"C:/Users/x", "invalid path: C:/Users/x"},
      {"a.txt:stream", "invalid path: a.txt:stream"},
      {"a\tb", "invalid path: a\tb"},
      {"a\nb", "invalid path: a\nb"},
      {"/etc/hosts", "invalid path: /etc/hosts"},
      {"\\\\server\\share", "invalid path: \\\\server\\share"},
      {std::string("a\0b", 3), std::string("invalid path: a\0b", 17)},
      {"escape/x", "path is outside the authorized workspace: " + std::filesystem::canonical(tmp.path()).string()},
  };
  // Each bad path follows the valid a.txt in the same list: the whole request is refused and a.txt
  // is not staged either.
  for (const auto& c : cases) {
    EXPECT_EQ(fails("git_stage", args({{"paths", {"a.txt", c.path}}})), c.text);
    // The third of five entries is refused: nothing at all is restored.
    EXPECT_EQ(fails("git_discard", args({{"entries", json::array({json::array({"a.txt", false}), json::array({"n", true}),
                                                                  json::array({c.path, false}),
                                                                  json::array({"x", true}), json::array({"y", true})})}})),
              c.text);
  }
  // After every case a.txt is still only modified in the work tree and the symlink shows as
  // untracked: nothing ran.
  EXPECT_EQ(porcelain(), " M a.txt\n?? escape\n");
  // An entry needs both fields, and the path must be a string; either fault names the argument and
  // the command.
  EXPECT_EQ(fails("git_discard", args({{"entries", {{{"path", "a"}}}}})),
            "invalid args `entries` for command `git_discard`: missing field `untracked`");
  EXPECT_EQ(fails("git_discard", args({{"entries", {{{"path", 1}, {"untracked", true}}}}})),
            "invalid args `entries` for command `git_discard`: invalid type: integer `1`, expected a string");
}

TEST_F(GitRepo, StagingDeletedAndDashedPathsAndEmptyLists) {
  // a.txt and sub/f are deleted from disk, sub as a whole folder, and "-n" is a file whose name
  // looks like an option.
  sh("rm a.txt; mkdir -p sub && printf n > -n && printf s > sub/f && git add sub && git commit -qm sub && rm -r sub", r);
  EXPECT_EQ(ok("git_stage", args({{"paths", {"a.txt", "-n", "sub/f"}}})), nullptr);
  // Staging deletions records them, and "-n" is taken as a path, not as a flag to git add.
  EXPECT_EQ(porcelain(), "A  -n\nD  a.txt\nD  sub/f\n");
  EXPECT_EQ(ok("git_unstage", args({{"paths", {"-n", "a.txt"}}})), nullptr);
  // Unstaging turns the staged deletion back into a work-tree deletion and "-n" back into an
  // untracked file; sub/f, not listed, stays staged.
  EXPECT_EQ(porcelain(), " D a.txt\nD  sub/f\n?? -n\n");
  EXPECT_EQ(ok("git_stage", args({{"paths", json::array()}})), nullptr);
  // An empty list is a successful no-op, but the root check still applies first.
  EXPECT_EQ(fails("git_stage", {{"repoRoot", tmp.path().string()}, {"paths", json::array()}}).rfind("path is outside", 0),
            0u);
}

TEST_F(GitRepo, UnstageBeforeTheFirstCommit) {
  const auto empty = repo("empty", false);
  sh("printf n > new.txt && git add new.txt", empty);
  // Before the first commit there is no HEAD to reset from, yet unstaging still removes the new
  // file from the index.
  EXPECT_EQ(ok("git_unstage", {{"repoRoot", empty.string()}, {"paths", {"new.txt"}}}), nullptr);
  EXPECT_EQ(sh("git status --porcelain", empty), "?? new.txt\n");
}

TEST_F(GitRepo, DiscardRestoresTrackedAndCleansUntracked) {
  sh("printf changed > a.txt; mkdir -p junk/deep; printf j > junk/deep/f; printf k > keep.txt", r);
  // An unknown extra key is ignored; the untracked folder junk goes with everything under it,
  // while keep.txt, not listed, stays.
  EXPECT_EQ(ok("git_discard", args({{"entries", {{{"path", "a.txt"}, {"untracked", false}, {"extra", 1}},
                                                 {{"path", "junk"}, {"untracked", true}}}}})),
            nullptr);
  EXPECT_EQ(porcelain(), "?? keep.txt\n");
  EXPECT_EQ(sh("cat a.txt", r), "one\n");
  // Restoring a name git does not track reaches git and its failure is prefixed "git restore
  // failed: ".
  EXPECT_EQ(fails("git_discard", args({{"entries", {{{"path", "nope.txt"}, {"untracked", false}}}}}))
                .rfind("git restore failed: ", 0),
            0u);
}

TEST_F(GitRepo, DiscardOfARenameInTheTreeBringsTheOldPathBack) {
  // The new path added with intent: git reports the move as a rename in the working tree.
  sh("git mv a.txt b.txt && git reset -q && git add -N b.txt", r);
  // In porcelain v2, type 2 is a renamed or copied entry; ".R" means nothing in the index and a
  // rename in the work tree.
  EXPECT_EQ(sh("git status --porcelain=v2 | cut -c1-4", r), "2 .R\n");
  // Both sides of the rename are listed: a.txt is restored from the index and b.txt disappears.
  EXPECT_EQ(ok("git_discard", args({{"entries", {{{"path", "b.txt"}, {"untracked", false}},
                                                 {{"path", "a.txt"}, {"untracked", false}}}}})),
            nullptr);
  EXPECT_EQ(porcelain(), "");
  EXPECT_EQ(sh("cat a.txt", r), "one\n");
  EXPECT_FALSE(std::filesystem::exists(r / "b.txt"));
}

TEST_F(GitRepo, Commit) {
  // A message of only spaces, tabs and newlines is refused before git runs; a message with nothing
  // staged fails too.
  EXPECT_EQ(fails("git_commit", args({{"message", " \n\t\n"}})), "commit message cannot be empty");
  EXPECT_EQ(fails("git_commit", args({{"message", "nothing here"}})), "git commit: nothing staged");

  sh("printf two >> a.txt && git add a.txt", r);
  // HEAD is kept to show below that the refused NUL message created no commit.
  const std::string head = sh("git rev-parse HEAD", r);
  // execve would cut the message at the NUL and git would commit only its first part.
  EXPECT_EQ(fails("git_commit", args({{"message", std::string("keep\0lost", 9)}})),
            "invalid git argument: argument contains a NUL byte");
  EXPECT_EQ(sh("git rev-parse HEAD", r), head);

  // Leading and trailing blank lines do not reach the stored message, the body's indentation does,
  // and the leading dash stays text rather than an option.
  auto c = ok("git_commit", args({{"message", "\n\n-Subject line\n\n    indented body\n\n"}}));
  // commitSha has no trailing newline, unlike rev-parse's output.
  EXPECT_EQ(c["commitSha"].get<std::string>() + "\n", sh("git rev-parse HEAD", r));
  EXPECT_EQ(c["summary"], "-Subject line");
  EXPECT_EQ(sh("git log -1 --format=%B", r), "-Subject line\n\n    indented body\n\n");

  // The hook writes to stderr and exits 1; that stderr text becomes the tail of the error.
  sh("mkdir -p .git/hooks && printf '#!/bin/sh\\necho hook said no >&2\\nexit 1\\n' > .git/hooks/pre-commit && "
     "chmod +x .git/hooks/pre-commit && printf 3 >> a.txt && git add a.txt",
     r);
  EXPECT_EQ(fails("git_commit", args({{"message", "blocked"}})), "git commit failed: hook said no");
}

TEST_F(GitRepo, WslWorkspaceRunsGitInsideTheDistribution) {
  // The fake bin folder comes first on PATH so the fake wsl.exe is found; VORN_WSL_ROOT holds
  // distributions as folders under tmp and FAKE_WSL_LOG records every call.
  test::ScopedEnv path("PATH", std::string(VORN_TEST_FAKE_BIN) + ":" + ::getenv("PATH"));
  test::ScopedEnv root("VORN_WSL_ROOT", (tmp / "wsl").string());
  test::ScopedEnv log("FAKE_WSL_LOG", (tmp / "wsl.log").string());
  const auto app_dir = tmp / "wsl/Ubuntu/home/u/app";
  std::filesystem::create_directories(app_dir);
  sh("git init -q && printf x > new.txt", app_dir);
  // Authorizing the distribution's home is what lets the request name a folder inside it.
  registry->insert_root(std::filesystem::canonical(tmp / "wsl/Ubuntu/home/u"));
  const json wsl = {{"kind", "wsl"}, {"distro", "Ubuntu"}};
  // The repoRoot is given with backslashes; the answer reports it as the Linux path /home/u/app.
  auto st = ok("git_status", {{"repoRoot", "\\home\\u\\app"}, {"workspace", wsl}});
  EXPECT_EQ(st["repoRoot"], "/home/u/app");
  ASSERT_EQ(st["changedFiles"].size(), 1u);
  EXPECT_EQ(st["changedFiles"][0]["path"], "new.txt");
  const std::string calls = sh("cat '" + (tmp / "wsl.log").string() + "'");
  // Two calls go through wsl.exe: the configuration read first, then status with fsmonitor and
  // signature display turned off on the command line.
  EXPECT_NE(calls.find("-d\nUbuntu\n--cd\n/home/u/app\n--exec\ngit\nconfig\n"), std::string::npos) << calls;
  EXPECT_NE(calls.find("-d\nUbuntu\n--cd\n/home/u/app\n--exec\ngit\n-c\ncore.fsmonitor=false\n-c\nlog.showSignature=false\n"
                     "status\n"),
            std::string::npos)
      << calls;
  // Staging through the distribution changes the real folder under tmp, as plain git there
  // confirms.
  EXPECT_EQ(ok("git_stage", {{"repoRoot", "/home/u/app"}, {"paths", {"new.txt"}}, {"workspace", wsl}}), nullptr);
  EXPECT_EQ(sh("git status --porcelain", app_dir), "A  new.txt\n");
}
