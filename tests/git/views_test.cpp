// Diffs, side-by-side contents, history, files of a commit, branches and checkout, on real repositories.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "git/fixture.hpp"

using namespace vorn;
using ipc::json;

namespace {

class GitViews : public test::GitRepoFixture {
 protected:
  // rev-parse ends its output with a newline; dropping the last character leaves the bare sha.
  std::string head(const std::string& rev = "HEAD") {
    std::string s = sh("git rev-parse " + rev, r);
    return s.substr(0, s.size() - 1);
  }
};

// UTF-8 bytes of U+FFFD, which stands in for undecodable bytes in answers.
const std::string kReplacement = "\xEF\xBF\xBD";

}  // namespace

TEST_F(GitViews, CommitFilesCountsRenamesCopiesAndEdgeCommits) {
  // The fixture's first commit has no parent, and such a root commit lists no files.
  EXPECT_EQ(ok("git_commit_files", args({{"sha", head()}})), json::array());  // a root commit
  // a.txt grows from "one\n" to four lines, so 3 added and 0 removed; b.bin holds NUL bytes, so it
  // is binary with both counts 0.
  sh("printf 'one\\nx\\ny\\nz\\n' > a.txt && printf '\\0\\1\\2' > b.bin && git add -A && git commit -qm two", r);
  // The raw body is compared, so the order of keys in each entry is checked as well.
  EXPECT_EQ(call("git_commit_files", args({{"sha", head()}})).body,
            R"([{"path":"a.txt","originalPath":null,"status":"M","statusLabel":"Modified","added":3,"removed":0,)"
            R"("isBinary":false,"lossyPath":false},{"path":"b.bin","originalPath":null,"status":"A",)"
            R"("statusLabel":"Added","added":0,"removed":0,"isBinary":true,"lossyPath":false}])");
  // Old lines one,x,y,z against new z,y keep one line in common: 3 removed and 1 added.
  sh("printf 'z\\ny\\n' > a.txt && git commit -qam three", r);
  auto files = ok("git_commit_files", args({{"sha", head()}}));
  EXPECT_EQ(files[0]["added"], 1);
  EXPECT_EQ(files[0]["removed"], 3);

  // The 100-line file is moved unchanged, so git pairs both names as a rename and the entry
  // carries the old name.
  sh("seq 1 100 > long.txt && git add long.txt && git commit -qm long && git mv long.txt 'renamed file.txt' && "
     "git commit -qm mv",
     r);
  files = ok("git_commit_files", args({{"sha", head()}}));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]["status"], "R");
  EXPECT_EQ(files[0]["path"], "renamed file.txt");
  EXPECT_EQ(files[0]["originalPath"], "long.txt");
  // Changing the source in the same commit lets git report copy.txt as a copy of it, with a second
  // entry for the changed source.
  sh("cp 'renamed file.txt' copy.txt && echo 101 >> 'renamed file.txt' && git add -A && git commit -qm cp", r);
  files = ok("git_commit_files", args({{"sha", head()}}));
  ASSERT_EQ(files.size(), 2u) << files.dump();
  EXPECT_EQ(files[0]["status"], "C");
  EXPECT_EQ(files[0]["originalPath"], "renamed file.txt");
  EXPECT_EQ(files[0]["path"], "copy.txt");

  sh("git checkout -qb side && echo s > s.txt && git add s.txt && git commit -qm s && git checkout -q main && "
     "echo m > m.txt && git add m.txt && git commit -qm m && git merge -q --no-edit side",
     r);
  // A merge commit lists no files.
  EXPECT_EQ(ok("git_commit_files", args({{"sha", head()}})), json::array());  // a merge
  // The sha is checked before git runs: "HEAD" is refused, while 40 hex digits naming no object
  // reach git and fail there.
  EXPECT_EQ(fails("git_commit_files", args({{"sha", "HEAD"}})), "git diff-tree: invalid commit sha");
  EXPECT_EQ(fails("git_commit_files", args({{"sha", std::string(40, 'e')}})).rfind("git diff-tree failed: ", 0), 0u);
}

TEST_F(GitViews, HistoryPagesWithStatistics) {
  // History: a second commit adding three lines, then a side branch merged into main after a
  // main-only commit.
  sh("printf 'a\\nb\\nc\\n' >> a.txt && git commit -qam second && git checkout -qb side && echo s > s && "
     "git add s && git commit -qm side && git checkout -q main && echo m > m && git add m && git commit -qm main2 && "
     "git merge -q --no-edit side",
     r);
  auto page = ok("git_log", args({{"limit", 2}}));
  ASSERT_EQ(page.size(), 2u);
  // With a limit of 2 the merge comes first.
  EXPECT_EQ(page[0]["parents"].size(), 2u);  // the merge: two parents, no statistics
  EXPECT_EQ(page[0]["filesChanged"], 0);
  EXPECT_EQ(page[0]["author"], "Test User");
  EXPECT_EQ(page[0]["shortSha"], page[0]["sha"].get<std::string>().substr(0, 7));
  std::vector<std::string> subjects;
  // Each page asks for commits before the last sha seen; the assert stops a loop that would never
  // reach an empty page.
  std::string cursor = page[1]["sha"];
  subjects.push_back(page[0]["subject"]);
  subjects.push_back(page[1]["subject"]);
  while (true) {
    auto next = ok("git_log", args({{"limit", 2}, {"beforeSha", cursor}}));
    if (next.empty()) break;
    for (const auto& c : next) subjects.push_back(c["subject"]);
    cursor = next.back()["sha"];
    ASSERT_LT(subjects.size(), 20u);
  }
  // First parents from the cursor: the side commit sits on the second parent's line only.
  EXPECT_EQ(subjects, (std::vector<std::string>{"Merge branch 'side'", "main2", "second", "first"}));
  // Without a cursor all five commits are listed, the side commit included, with the root last.
  auto all = ok("git_log", args());
  ASSERT_EQ(all.size(), 5u);
  const json& second = all[3];
  EXPECT_EQ(second["subject"], "second");
  EXPECT_EQ(second["filesChanged"], 1);
  EXPECT_EQ(second["insertions"], 3);
  EXPECT_EQ(second["deletions"], 0);
  EXPECT_EQ(all[4]["parents"], json::array());

  // The cursor must be a sha, not a revision expression, but an unknown sha only yields an empty
  // page, as does a repository without commits.
  EXPECT_EQ(fails("git_log", args({{"beforeSha", "HEAD~1"}})), "git log: invalid cursor sha");
  EXPECT_EQ(ok("git_log", args({{"beforeSha", std::string(40, 'b')}})), json::array());
  EXPECT_EQ(ok("git_log", {{"repoRoot", repo("empty", false).string()}}), json::array());
  // An author name in Latin-1 without an encoding header (git commit itself would fix the bytes up).
  sh("c=$(printf 'tree %s\\nparent %s\\nauthor Jos\\351 <j@x> 1 +0000\\ncommitter C <c@x> 1 +0000\\n\\nlatin\\n' "
     "$(git write-tree) $(git rev-parse HEAD) | git hash-object -t commit -w --stdin) && git reset -q --hard $c",
     r);
  // Both commits still come back although one author name holds a byte that is not UTF-8.
  const auto latin = ok("git_log", args({{"limit", 2}}));
  ASSERT_EQ(latin.size(), 2u);  // the odd bytes spoil only their own commit's text
  EXPECT_EQ(latin[0]["author"], "Jos" + kReplacement);
  EXPECT_EQ(latin[0]["subject"], "latin");
  EXPECT_EQ(latin[1]["author"], "Test User");
}

TEST_F(GitViews, DiffAndCommitPatch) {
  // A clean file yields empty diff text, not an error; the exact body also fixes the key order.
  EXPECT_EQ(call("git_diff", args({{"path", "a.txt"}, {"staged", false}})).body, R"({"diffText":"","truncated":false})");
  // The Latin-1 byte in a.txt appears as U+FFFD in the diff text; b.txt is staged so the staged
  // and unstaged diffs differ.
  sh("printf 'caf\\351\\n' > a.txt && printf b > b.txt && git add b.txt", r);
  auto d = ok("git_diff", args({{"path", nullptr}, {"staged", false}}));
  EXPECT_NE(d["diffText"].get<std::string>().find("+caf" + kReplacement), std::string::npos) << d.dump();
  // An empty path means the whole diff: staged, it shows b.txt and never a.txt.
  d = ok("git_diff", args({{"path", ""}, {"staged", true}}));
  EXPECT_NE(d["diffText"].get<std::string>().find("+++ b/b.txt"), std::string::npos);
  EXPECT_EQ(d["diffText"].get<std::string>().find("a.txt"), std::string::npos);
  EXPECT_EQ(fails("git_diff", args({{"path", "../outside"}, {"staged", false}})), "invalid path: ../outside");
  // A path that escapes the repository is refused, and staged has no default.
  EXPECT_EQ(fails("git_diff", args({{"path", "a.txt"}})).rfind("invalid args `staged`", 0), 0u);

  // Showing the root commit gives its patch with the added line and a stat summary.
  auto show = ok("git_show_commit", args({{"sha", head()}}));
  EXPECT_NE(show["diffText"].get<std::string>().find("first\n"), std::string::npos);
  EXPECT_NE(show["diffText"].get<std::string>().find("1 file changed"), std::string::npos);
  // As with the other commit views, a revision name is refused before git runs and an absent sha
  // fails in git.
  EXPECT_EQ(fails("git_show_commit", args({{"sha", "HEAD"}})), "git show: invalid commit identifier");
  EXPECT_EQ(fails("git_show_commit", args({{"sha", std::string(40, 'd')}})).rfind("git show failed: ", 0), 0u);
}

TEST_F(GitViews, SideBySideContents) {
  // Each call passes originalPath explicitly, null unless given.
  auto content = [&](const std::string& path, bool staged, json original = nullptr) {
    return call("git_diff_content", args({{"path", path}, {"staged", staged}, {"originalPath", original}}));
  };
  sh("printf 'one\\ntwo\\n' > a.txt && printf u > untracked.txt && printf 'x\\0y' > bin.dat", r);
  auto c = json::parse(content("a.txt", false).body);
  EXPECT_EQ(c["originalContent"], "one\n");
  EXPECT_EQ(c["modifiedContent"], "one\ntwo\n");
  EXPECT_EQ(c["isBinary"], false);
  EXPECT_NE(c["fallbackPatch"].get<std::string>().find("+two"), std::string::npos);
  // An untracked file has no stored version, so the original is empty and there is no fallback
  // patch.
  EXPECT_EQ(content("untracked.txt", false).body,
            R"({"originalContent":"","modifiedContent":"u","isBinary":false,"fallbackPatch":"","truncated":false})");
  // A file with a NUL byte is binary, and its content is not sent.
  c = json::parse(content("bin.dat", false).body);
  EXPECT_EQ(c["isBinary"], true);
  EXPECT_EQ(c["modifiedContent"], "");

  sh("git add a.txt && git mv a.txt b.txt && rm -f untracked.txt", r);
  // Staged and given the old name, the original is HEAD's a.txt and the modified side is the index
  // version under b.txt.
  c = json::parse(content("b.txt", true, "a.txt").body);
  EXPECT_EQ(c["originalContent"], "one\n");
  EXPECT_EQ(c["modifiedContent"], "one\ntwo\n");
  c = json::parse(content("b.txt", true).body);
  EXPECT_EQ(c["originalContent"], "");  // not in HEAD under the new name
  // With b.txt gone from disk, the unstaged view compares the index version "one\ntwo\n" with an
  // empty work-tree side.
  sh("rm b.txt", r);
  c = json::parse(content("b.txt", false).body);
  EXPECT_EQ(c["originalContent"], "one\ntwo\n");
  EXPECT_EQ(c["modifiedContent"], "");

  // The large answers are written by hand: every character that JSON must escape survives.
  const std::string tricky = "q\"b\\s\x01\x1f\t\r\n\b\f caf\xC3\xA9 \xE2\x82\xAC\x7F";
  std::ofstream(r / "tricky.txt", std::ios::binary) << tricky;
  // The raw bytes must come back exactly after the JSON round trip.
  EXPECT_EQ(json::parse(content("tricky.txt", false).body)["modifiedContent"], tricky);

  // A FIFO in the work tree would block a reader forever: it reads as no version.
  ASSERT_EQ(::mkfifo((r / "pipe").c_str(), 0600), 0);
  // The FIFO reads as empty content instead of blocking the call.
  c = json::parse(content("pipe", false).body);
  EXPECT_EQ(c["modifiedContent"], "");

  // The cap is 2097152 bytes; one byte more is refused with both sizes in the message, and a file
  // of exactly that size is accepted.
  std::ofstream(r / "big.txt") << std::string(2097153, 'x');
  EXPECT_EQ(content("big.txt", false).body,
            "file too large to diff (2097153 bytes, max 2097152): " + (r / "big.txt").string());
  std::filesystem::resize_file(r / "big.txt", 2097152);
  EXPECT_TRUE(content("big.txt", false).ok);
  std::filesystem::create_symlink("missing-target", r / "dangling");
  // A symlink in the work tree is refused rather than followed, even when its target is missing.
  EXPECT_EQ(content("dangling", false).body, "refusing to follow symlink: " + (r / "dangling").string());
  // An empty path, or an original path that leaves the repository, is refused.
  EXPECT_EQ(content("", false).body, "invalid path: ");
  EXPECT_EQ(content("b.txt", false, "../x").body, "invalid path: ../x");
  // A repository without commits has no HEAD, so a staged view's original is empty rather than an
  // error.
  EXPECT_EQ(json::parse(call("git_diff_content", {{"repoRoot", repo("empty", false).string()}, {"path", "n"},
                                                  {"staged", true}})
                            .body)["originalContent"],
            "");
}

TEST_F(GitViews, CommitFileDiff) {
  const std::string root = head();
  // The root commit has no parent, so the original side is empty.
  auto c = ok("git_commit_file_diff", args({{"sha", root}, {"path", "a.txt"}}));
  EXPECT_EQ(c["originalContent"], "");
  EXPECT_EQ(c["modifiedContent"], "one\n");
  EXPECT_NE(c["fallbackPatch"].get<std::string>().find("+one"), std::string::npos);

  sh("seq 1 50 > long.txt && git add long.txt && git commit -qm long && git mv long.txt moved.txt && "
     "echo 51 >> moved.txt && git commit -qam mv",
     r);
  c = ok("git_commit_file_diff", args({{"sha", head()}, {"path", "moved.txt"}, {"originalPath", "long.txt"}}));
  EXPECT_EQ(c["originalContent"].get<std::string>().size(), sh("seq 1 50", r).size());
  EXPECT_NE(c["modifiedContent"].get<std::string>().find("51\n"), std::string::npos);
  EXPECT_NE(c["fallbackPatch"].get<std::string>().find("+51"), std::string::npos);

  // The side branch appends to a.txt and main does not touch it, so the merge brings the change
  // in.
  sh("git checkout -qb side && echo side >> a.txt && git commit -qam side && git checkout -q main && "
     "echo m > m.txt && git add m.txt && git commit -qm m && git merge -q --no-edit side",
     r);
  c = ok("git_commit_file_diff", args({{"sha", head()}, {"path", "a.txt"}}));
  EXPECT_EQ(c["originalContent"], "one\n");  // the first parent's version
  EXPECT_EQ(c["modifiedContent"], "one\nside\n");
  EXPECT_NE(c["fallbackPatch"].get<std::string>().find("+side"), std::string::npos);
  // A branch name is refused where a commit sha is required.
  EXPECT_EQ(fails("git_commit_file_diff", args({{"sha", "main"}, {"path", "a.txt"}})), "git show: invalid commit sha");
}

TEST_F(GitViews, RemoteUrl) {
  sh("git remote add origin 'https://example.invalid/o.git' && git remote add up /x", r);
  // Without a name the origin remote is read; a missing remote or a name that is invalid as a
  // remote name gives null, not an error.
  EXPECT_EQ(ok("git_remote_url", args()), "https://example.invalid/o.git");
  EXPECT_EQ(ok("git_remote_url", args({{"name", "up"}})), "/x");
  EXPECT_EQ(ok("git_remote_url", args({{"name", "upstream"}})), nullptr);
  for (const char* bad : {"", "a b", "a/b", "\xC3\xA9"}) EXPECT_EQ(ok("git_remote_url", args({{"name", bad}})), nullptr);
  // The root check comes first, even for an invalid name.
  EXPECT_EQ(fails("git_remote_url", {{"repoRoot", tmp.path().string()}, {"name", "a b"}}).rfind("path is outside", 0),
            0u);
}

TEST_F(GitViews, BranchesWorktreesAndCheckout) {
  sh("git branch feature && git branch other && git worktree add -q ../linked feature && "
     "git worktree add -q --detach ../detached",
     r);
  // Four entries: the current branch first, then other, then the detached worktree, and feature
  // marked as held by the linked worktree.
  const auto b = ok("git_list_branches", args())["branches"];
  ASSERT_EQ(b.size(), 4u) << b.dump();
  EXPECT_EQ(b[0].dump(),
            R"({"isDetached":false,"isHead":true,"kind":"local","lossyName":false,"name":"main","worktreePath":null})");
  EXPECT_EQ(b[1]["name"], "other");
  EXPECT_EQ(b[2]["name"].get<std::string>().rfind("(detached @ ", 0), 0u);
  EXPECT_EQ(b[2]["isDetached"], true);
  EXPECT_EQ(b[3]["name"], "feature");
  EXPECT_EQ(b[3]["kind"], "worktree");
  EXPECT_EQ(b[3]["worktreePath"], (ws / "linked").string());

  sh("git checkout -q --detach", r);
  auto d = ok("git_list_branches", args())["branches"];
  // Once the head is detached, the first entry is the detached head itself and main is listed as
  // an ordinary branch.
  EXPECT_EQ(d[0]["isHead"], true);
  EXPECT_EQ(d[0]["isDetached"], true);
  EXPECT_EQ(d[1]["isDetached"], false);

  // A text that names a path must never check out paths over local changes.
  sh("git checkout -q main && printf 'local work\\n' > a.txt", r);
  // "." and "a.txt" are not taken as paths: checkout fails, and the local change to a.txt
  // survives.
  EXPECT_EQ(fails("git_checkout_branch", args({{"branch", "."}})).rfind("git checkout failed: ", 0), 0u);
  EXPECT_EQ(fails("git_checkout_branch", args({{"branch", "a.txt"}})).rfind("git checkout failed: ", 0), 0u);
  EXPECT_EQ(sh("cat a.txt", r), "local work\n");
  // A name starting with a dash is refused before git, so it is never read as an option.
  EXPECT_EQ(fails("git_checkout_branch", args({{"branch", "-f"}})), "invalid path: -f");
  EXPECT_EQ(fails("git_checkout_branch", args({{"branch", ""}})), "invalid path: ");
  EXPECT_EQ(fails("git_checkout_branch", args({{"branch", "nope"}})).rfind("git checkout failed: ", 0), 0u);
  // Switching to other keeps the uncommitted change to a.txt in the work tree.
  EXPECT_EQ(ok("git_checkout_branch", args({{"branch", "other"}})), nullptr);
  EXPECT_EQ(sh("git branch --show-current", r), "other\n");
  EXPECT_EQ(sh("cat a.txt", r), "local work\n");  // carried over, not lost

  // A branch that exists only on the remote becomes a tracking branch.
  sh("git init -q --bare remote.git && git -C repo remote add origin ../remote.git && "
     "git -C repo push -q origin main:remote-only 2>/dev/null && git -C repo fetch -q origin");
  EXPECT_EQ(ok("git_checkout_branch", args({{"branch", "remote-only"}})), nullptr);
  // Checking out that name creates a local branch tracking origin/remote-only.
  EXPECT_EQ(sh("git rev-parse --abbrev-ref remote-only@{u}", r), "origin/remote-only\n");
}

TEST_F(GitViews, NamesThatAreNotUtf8SpoilOnlyTheirOwnEntries) {
  // caf\351 is "café" in Latin-1: a file, a branch and a linked worktree's folder by that name.
  sh("printf x > \"$(printf 'caf\\351.txt')\" && printf y > plain.txt && printf more >> a.txt && git add -A && "
     "git commit -qm odd && git branch \"$(printf 'caf\\351')\" && "
     "git worktree add -q \"../$(printf 'wt\\351')\" -b side",
     r);
  // Three files change in the commit: the odd name, plain.txt and a.txt.
  std::map<std::string, json> files;
  for (const auto& f : ok("git_commit_files", args({{"sha", head()}}))) files[f["path"].get<std::string>()] = f;
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files["caf" + kReplacement + ".txt"]["lossyPath"], true);
  EXPECT_EQ(files["caf" + kReplacement + ".txt"]["statusLabel"], "Added");
  EXPECT_EQ(files["plain.txt"]["lossyPath"], false);
  EXPECT_EQ(files["a.txt"]["added"], 1);
  EXPECT_EQ(files["a.txt"]["lossyPath"], false);

  std::map<std::string, json> branches;
  const auto listed = ok("git_list_branches", args());
  for (const auto& b : listed["branches"]) branches[b["name"].get<std::string>()] = b;
  // Three branches: main, the odd name and side, which the linked worktree holds.
  ASSERT_EQ(branches.size(), 3u) << listed.dump();
  EXPECT_EQ(branches["caf" + kReplacement]["lossyName"], true);
  EXPECT_EQ(branches["main"]["lossyName"], false);
  // side's own name is plain, yet it is flagged lossy: the entry carries the worktree folder name
  // that holds the odd byte.
  EXPECT_EQ(branches["side"]["worktreePath"], (ws / ("wt" + kReplacement)).string());
  EXPECT_EQ(branches["side"]["lossyName"], true);

  // Checked out by its raw bytes, the branch is reported with U+FFFD in place of \351.
  sh("git checkout -q \"$(printf 'caf\\351')\"", r);
  EXPECT_EQ(ok("git_resolve_repo", {{"cwd", r.string()}})["branch"], "caf" + kReplacement);
}
