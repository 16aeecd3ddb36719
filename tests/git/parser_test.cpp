// The output parsers and the failure classification, over recorded git output.
#include <gtest/gtest.h>

#include "modules/git/error.hpp"
#include "modules/git/parser.hpp"
#include "modules/git/process.hpp"

using namespace vorn::modules::git;
using namespace std::string_literals;

namespace {

// Terminates every record, the last one included, with a NUL, so the final record looks like the
// others.
std::string records(std::initializer_list<std::string> rs) {
  std::string out;
  for (const auto& r : rs) out += r + '\0';
  return out;
}

// The fields that type 1 and type 2 status records share after the XY letters: submodule state,
// three modes and two object names. Each test record appends only its path part.
const std::string kModes = "N... 100644 100644 100644 1111111111111111111111111111111111111111 "
                           "2222222222222222222222222222222222222222 ";

}  // namespace

TEST(GitStatusParser, RecordedOutput) {
  const auto d = parse_porcelain_status(records({
      "# branch.oid 3333333333333333333333333333333333333333",
      "# branch.head main",
      "# branch.upstream origin/main",
      "# branch.ab +2 -1",
      "1 .M " + kModes + "src/app.ts",
      "2 R. " + kModes + "R100 new name.txt",
      "old name.txt",
      "? notes.md",
      "! ignored.log",
      "u UU N... 100644 100644 100644 100644 1111111 2222222 3333333 conflict.txt",
      "1 .M S.M. 160000 160000 160000 1111111 2222222 sub",
      "? dir/with\nnewline",
      "? sp ace/",
  }));
  EXPECT_EQ(d.branch, "main");
  EXPECT_EQ(d.upstream, "origin/main");
  EXPECT_EQ(d.ahead, 2u);
  EXPECT_EQ(d.behind, 1u);
  EXPECT_FALSE(d.detached);
  // The header lines and the '!' entry add no file, and the rename consumes the record after it as
  // its original path, so thirteen records give seven files.
  ASSERT_EQ(d.files.size(), 7u);
  // The '.' in '.M' becomes a space, so only the worktree side counts as changed.
  EXPECT_EQ(d.files[0], make_changed_file(' ', 'M', "src/app.ts", std::nullopt));
  EXPECT_TRUE(d.files[0].unstaged && !d.files[0].staged);
  EXPECT_EQ(d.files[0].status_label, "Modified");
  EXPECT_EQ(d.files[1].path, "new name.txt");
  EXPECT_EQ(d.files[1].original_path, "old name.txt");
  EXPECT_EQ(d.files[1].status_label, "Renamed");
  EXPECT_TRUE(d.files[1].staged && !d.files[1].unstaged);
  EXPECT_EQ(d.files[2].path, "notes.md");
  EXPECT_TRUE(d.files[2].untracked && d.files[2].unstaged && !d.files[2].staged);
  EXPECT_EQ(d.files[2].status_label, "Untracked");
  EXPECT_EQ(d.files[3].path, "conflict.txt");
  EXPECT_EQ(d.files[3].status_label, "Unmerged");
  // A submodule entry is kept as a plain changed path.
  EXPECT_EQ(d.files[4].path, "sub");
  // NUL separation lets a newline, spaces and a trailing slash stay inside a name unchanged.
  EXPECT_EQ(d.files[5].path, "dir/with\nnewline");
  EXPECT_EQ(d.files[6].path, "sp ace/");
}

TEST(GitStatusParser, HeadersMalformedRecordsAndInvalidText) {
  auto d = parse_porcelain_status(records({"# branch.head (detached)", "# branch.ab +x -3 extra", "1 M", "1 .M short",
                                           "x", "2 R. " + kModes + "R100 last"}));
  // The detached marker is kept as the branch name and also sets the flag.
  EXPECT_EQ(d.branch, "(detached)");
  EXPECT_TRUE(d.detached);
  // Each ahead/behind count is read on its own: '+x' yields 0, '-3' still yields 3, and the extra
  // field is ignored.
  EXPECT_EQ(d.ahead, 0u);
  EXPECT_EQ(d.behind, 3u);
  // The records too short to carry a path and the unknown 'x' record are dropped, so only the
  // final rename survives.
  ASSERT_EQ(d.files.size(), 1u);
  EXPECT_EQ(d.files[0].original_path, "");  // the last record: an empty previous path, not none

  // A name that is not UTF-8 spoils only its own record, shown with U+FFFD and marked.
  d = parse_porcelain_status(records({"# branch.head ma\xFFin", "# branch.upstream origin/main", "? caf\xE9.txt",
                                      "1 .M " + kModes + "plain.txt", "2 R. " + kModes + "R100 new.txt", "\xC3old",
                                      "? caf\xEF\xBF\xBD.txt"}));
  // Invalid bytes in a header become U+FFFD as well, without affecting the next header.
  EXPECT_EQ(d.branch, "ma\uFFFDin");
  EXPECT_EQ(d.upstream, "origin/main");
  // Four files: the undecodable untracked name, the plain one, the rename with a bad original, and
  // the name holding a real replacement character.
  ASSERT_EQ(d.files.size(), 4u);
  EXPECT_EQ(d.files[0].path, "caf\uFFFD.txt");
  EXPECT_TRUE(d.files[0].lossy_path && d.files[0].untracked);
  EXPECT_EQ(d.files[1].path, "plain.txt");
  EXPECT_FALSE(d.files[1].lossy_path);
  EXPECT_EQ(d.files[2].path, "new.txt");
  EXPECT_EQ(d.files[2].original_path, "\uFFFDold");
  EXPECT_TRUE(d.files[2].lossy_path);  // the original cannot be named either
  EXPECT_FALSE(d.files[3].lossy_path);  // a real U+FFFD in a name is a name like any other

  // With no input at all the branch falls back to HEAD and no upstream is set.
  d = parse_porcelain_status("");
  EXPECT_EQ(d.branch, "HEAD");
  EXPECT_FALSE(d.upstream);
}

TEST(GitStatusParser, Labels) {
  struct Case {
    char x, y;
    const char* label;
    bool staged, unstaged;
  } cases[] = {
      {'A', 'M', "Added", true, true},    {'M', 'D', "Modified", true, true}, {'R', 'M', "Modified", true, true},
      {' ', 'D', "Deleted", false, true}, {'U', 'U', "Unmerged", true, true}, {'T', ' ', "Changed", true, false},
      {'A', 'A', "Added", true, true},    {'D', 'D', "Deleted", true, true},  {'U', 'D', "Deleted", true, true},
      {'U', 'A', "Unmerged", true, true}, {'C', ' ', "Copied", true, false},
  };
  // In every case staged follows a non-space X and unstaged a non-space Y. The label reads both
  // letters together, so R with M says Modified although R alone says Renamed, and U with D says
  // Deleted.
  for (const auto& c : cases) {
    const auto f = make_changed_file(c.x, c.y, "p", std::nullopt);
    EXPECT_EQ(f.status_label, c.label) << c.x << c.y;
    EXPECT_EQ(f.staged, c.staged) << c.x << c.y;
    EXPECT_EQ(f.unstaged, c.unstaged) << c.x << c.y;
  }
  // Gives the text after skipping two space-separated fields, or nothing when there is no third
  // field.
  EXPECT_EQ(porcelain_field_rest("a b c", 2), "c");
  EXPECT_EQ(porcelain_field_rest("a b", 2), std::nullopt);
  EXPECT_EQ(porcelain_status_letters(".M"), std::make_pair(' ', 'M'));
}

TEST(GitShortQueries, LinesAndFirstLine) {
  // An empty first line counts as none. Carriage returns and surrounding spaces are trimmed, and a
  // line that is not valid UTF-8 also gives none.
  EXPECT_EQ(first_output_line("\n"), std::nullopt);
  EXPECT_EQ(first_output_line("main\r\n"), "main");
  EXPECT_EQ(first_output_line("  url \r\nsecond"), "url");
  EXPECT_EQ(first_output_line("\xFF\n"), std::nullopt);
  // Lines split on LF with CR dropped; an empty line in the middle is kept, but a final newline
  // adds no empty entry.
  EXPECT_EQ(output_lines("a\r\nb\n"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(output_lines("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(output_lines("").empty());
  // The unborn-HEAD case is recognised from git's message text, and an unrelated fatal error is
  // not taken for it.
  EXPECT_TRUE(is_unborn_head_error("fatal: ambiguous argument 'HEAD': unknown revision or path"));
  EXPECT_FALSE(is_unborn_head_error("fatal: pathspec 'x' did not match any files"));
  // The remote is everything before the first slash, so a branch keeps its own slashes; without a
  // slash there is no remote.
  auto u = split_upstream("origin/feature/login");
  EXPECT_EQ(u.remote, "origin");
  EXPECT_EQ(u.branch, "feature/login");
  u = split_upstream("main");
  EXPECT_EQ(u.remote, std::nullopt);
  EXPECT_EQ(u.branch, "main");
}

TEST(GitVersion, ParseAndCompare) {
  struct Case {
    const char* out;
    const char* version;
    bool ok;
  } cases[] = {
      {"git version 2.45.1.windows.1\n", "2.45.1", true},
      {"git version 2.23.0\n", "2.23.0", true},
      {"git version 2.22.5\n", "2.22.5", false},
      {"git version 3.0\n", "3.0", true},
      {"git version 2\n", "2", false},
      {"git version unknown\n", "unknown", false},
  };
  // Only the leading dotted numbers are kept, e.g. 2.45.1 from the windows build string. The cases
  // place the required version above 2.22.5 and at or below 2.23.0, and a bare 2 or a word fails.
  for (const auto& c : cases) {
    EXPECT_EQ(version_from_output(c.out), c.version);
    EXPECT_EQ(version_at_least(version_from_output(c.out), kRequiredVersion), c.ok) << c.out;
  }
  // '+2' still reads 2, a non-numeric part reads as 0, and a part too large for 32 bits also reads
  // as 0.
  EXPECT_EQ(parse_version_parts("+2.x.99999999999"), (std::vector<uint32_t>{2, 0, 0}));
}

TEST(GitErrors, TextsAndClassification) {
  EXPECT_EQ(GitError::too_old("2.22.5", "2.23").to_string(), "git 2.22.5 is too old; Vorn needs git 2.23 or newer.");
  EXPECT_EQ(GitError::command_failed("failed to resolve HEAD", "").to_string(), "failed to resolve HEAD");
  EXPECT_EQ(GitError::file_too_large("/r/f", 2097153, 2097152).to_string(),
            "file too large to diff (2097153 bytes, max 2097152): /r/f");
  EXPECT_EQ(GitError::invalid_path("").to_string(), "invalid path: ");

  // Maps a run's outcome to "ok" or to the error text, with "git status failed" as the operation
  // named in generic failures.
  auto text = [](GitOutput o) {
    auto r = classify_git_failure(o, "git status failed");
    return r ? std::string("ok") : r.error().to_string();
  };
  auto run = [](std::optional<int> code, std::string err, std::string out = "", bool timed_out = false) {
    GitOutput o;
    o.exit_code = code;
    o.stderr_bytes = std::move(err);
    o.stdout_bytes = std::move(out);
    o.timed_out = timed_out;
    return o;
  };
  // A zero exit succeeds whatever stderr says, but a timeout fails even with exit 0.
  EXPECT_EQ(text(run(0, "fatal: whatever")), "ok");
  EXPECT_EQ(text(run(0, "", "", true)), "git status failed timed out");
  // Authentication text keeps only the first stderr line, minus its CR, and then gets the
  // credential advice appended after a full stop.
  EXPECT_EQ(text(run(128, "fatal: Could not read Username for 'https://h': terminal prompts disabled\r\nmore")),
            "authentication required: fatal: Could not read Username for 'https://h': terminal prompts disabled. "
            "Configure a credential helper or SSH key.");
  // Host key failure wins over the generic remote read error, but when a publickey denial also
  // appears, the authentication text wins.
  EXPECT_EQ(text(run(128, "Host key verification failed.\nfatal: Could not read from remote repository.")),
            "host key verification failed. Run the command once in the terminal to trust the host.");
  EXPECT_EQ(text(run(128, "Host key verification failed.\nPermission denied (publickey).")).substr(0, 24),
            "authentication required:");
  // With stderr empty, the trimmed stdout becomes the detail; with both blank, the detail is
  // "unknown git error".
  EXPECT_EQ(text(run(1, "", "  out text \n")), "git status failed: out text");
  EXPECT_EQ(text(run(1, " \n", " ")), "git status failed: unknown git error");
  // A missing exit code is a failure even without a timeout.
  EXPECT_EQ(text(run(std::nullopt, "killed")), "git status failed: killed");
  // Authentication matching ignores case and is not put off by non-ASCII text before it.
  EXPECT_EQ(text(run(1, "\xC3\x89 AUTHENTICATION FAILED")).substr(0, 24), "authentication required:");
}

TEST(GitLogParser, RecordsAndShortstats) {
  const std::string sha1(40, 'a'), sha2 = "0123456789abcdef0123456789abcdef01234567";
  const std::string out = " 3 files changed, 1 insertion(+)\n"  // before any record: ignored
                          + sha1 + "\x1f" "Ana\x1f" "ana@x\x1f" "1700000000\x1f" + sha2 + " " + sha1 +
                          "\x1f" "Merge\x1f" "with unit\n\n" + sha2 + "\x1f" "Bo\x1f" "bo@x\x1f" "-5\x1f\x1f" "\r\n\n" +
                          " 2 files changed, 5 deletions(-)\n" + "nothex\x1f" "x\x1f" "y\x1f" "1\x1f\x1f" "s\n" +
                          sha2 + "\x1f" "C\x1f" "c@x\x1f" "99999999999999999999\n";
  // Fields are split by 0x1f: hash, author, email, seconds, parents, then the subject as the rest
  // of the line, extra separators included.
  const auto log = parse_log_output(out);
  // Three records survive. The shortstat before any record is ignored, the "nothex" record is
  // rejected, and the last record, which has no parents or subject, is still accepted.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].sha, sha1);
  EXPECT_EQ(log[0].short_sha, "aaaaaaa");
  EXPECT_EQ(log[0].timestamp_secs, 1700000000);
  EXPECT_EQ(log[0].parents, (std::vector<std::string>{sha2, sha1}));
  EXPECT_EQ(log[0].subject, "Merge\x1fwith unit");
  EXPECT_EQ(log[0].files_changed, 0u);
  EXPECT_EQ(log[1].short_sha, "0123456");
  // -5 parses as a negative time, and the CRLF after the empty subject is trimmed.
  EXPECT_EQ(log[1].timestamp_secs, -5);
  EXPECT_TRUE(log[1].parents.empty());
  EXPECT_EQ(log[1].subject, "");
  // The shortstat after the blank lines attaches to the record before it, so log[1] gets 2 files
  // and 5 deletions while log[0] keeps 0.
  EXPECT_EQ(log[1].files_changed, 2u);
  EXPECT_EQ(log[1].deletions, 5u);
  EXPECT_EQ(log[2].timestamp_secs, 0);  // overflow
  EXPECT_EQ(log[2].author_email, "c@x");

  EXPECT_EQ(parse_shortstat("1 file changed, 1 insertion(+)"), (Shortstat{1, 1, 0}));
  EXPECT_EQ(parse_shortstat(" 3 files changed, 10 insertions(+), 2 deletions(-)"), (Shortstat{3, 10, 2}));
  // An unreadable count gives 0, and '+4' still reads 4.
  EXPECT_EQ(parse_shortstat("x files changed, +4 insertions(+)"), (Shortstat{0, 4, 0}));
}

TEST(GitCommitFilesParser, NameStatusPairedWithNumstat) {
  const std::string names = "M\0a.txt\0A\0b.bin\0R100\0old name\0new name\0C075\0src\0copy\0T\0t\0X\0x\0D\0"s;
  const std::string counts = "3\t1\ta.txt\0-\t-\tb.bin\0" "0\t0\t\0old name\0new name\0" "2\t0\t\0src\0copy\0"
                             "5\t-\tt\0" "9\t9\tnobody\0"s;
  // Name-status tokens give the letter and one path, or two for renames and copies, with the
  // similarity score dropped. Numstat's '-' counts mark a binary file and read as 0, and a lone
  // '-' deletion count does not make the file binary.
  const auto files = parse_commit_files(names, counts);
  ASSERT_EQ(files.size(), 6u);  // the D record has no path: dropped
  EXPECT_EQ(files[0], (CommitFile{"a.txt", std::nullopt, "M", "Modified", 3, 1, false}));
  EXPECT_EQ(files[1], (CommitFile{"b.bin", std::nullopt, "A", "Added", 0, 0, true}));
  EXPECT_EQ(files[2], (CommitFile{"new name", "old name", "R", "Renamed", 0, 0, false}));
  EXPECT_EQ(files[3], (CommitFile{"copy", "src", "C", "Copied", 2, 0, false}));
  EXPECT_EQ(files[4], (CommitFile{"t", std::nullopt, "T", "Type changed", 5, 0, false}));
  // An unknown letter still yields a file, labelled with the letter itself.
  EXPECT_EQ(files[5].status_label, "Status X");
  // Unlike status, an undecodable name drops the commit file instead of showing it lossily.
  EXPECT_TRUE(parse_commit_files("M\0caf\xE9\0"s, "").empty());
  // A tab in a file name cannot move counts onto another file now that the two parts come apart.
  EXPECT_EQ(parse_commit_files("M\0a\tb\0"s, "1\t2\ta\tb\0"s)[0].added, 1u);
}

TEST(GitBranchParser, MergeAndSort) {
  // Each entry is a name, a NUL and a marker byte ending in LF, with '*' marking HEAD; the entry
  // with an empty name is dropped, leaving three.
  auto local = parse_branch_list("main\0*\nfeature\0 \nZeta\0 \n\0*\n"s, false);
  ASSERT_EQ(local.size(), 3u);
  auto wt = parse_worktree_list({"worktree /r", "HEAD 1111111111", "branch refs/heads/main", "",
                                 "worktree /w", "HEAD 2222222222", "branch refs/heads/feature", "",
                                 "worktree /d1", "HEAD 0123456789abcdef", "detached", "",
                                 "worktree /d2", "HEAD 0123456ffff", "", "worktree /none", "",
                                 "worktree /bare", "bare", ""});
  // Worktree blocks without a branch or detached line (/d2, /none, /bare) add nothing. feature,
  // checked out at /w, becomes a worktree entry with that path, main stays local with HEAD set,
  // and the detached worktree is named from the first seven digits of its HEAD.
  const auto all = merge_branches(local, wt);
  // Local entries come before worktree entries, each group in byte order, so Zeta precedes main
  // and the parenthesised name precedes feature.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0], (BranchEntry{"Zeta", "local", std::nullopt, false, false}));
  EXPECT_EQ(all[1], (BranchEntry{"main", "local", std::nullopt, true, false}));
  EXPECT_EQ(all[2], (BranchEntry{"(detached @ 0123456)", "worktree", "/d1", false, true}));
  EXPECT_EQ(all[3], (BranchEntry{"feature", "worktree", "/w", false, false}));

  // With the detached flag set, a parenthesised HEAD entry is marked detached while ordinary names
  // are not.
  local = parse_branch_list("(HEAD detached at 1234567)\0*\nfeat-x\0 \nfeat\0 \n"s, true);
  EXPECT_TRUE(local[0].is_head && local[0].is_detached);
  EXPECT_FALSE(local[1].is_detached);
  // A name that is a prefix of another sorts first.
  const auto sorted = merge_branches(local, {});
  EXPECT_EQ(sorted[1].name, "feat");
  EXPECT_EQ(sorted[2].name, "feat-x");
}

TEST(GitFileVersion, BinaryProbeAndDecoding) {
  // A NUL inside the first 8192 bytes makes the version binary; the same NUL at index 8192 is past
  // the probe, and the content stays text.
  std::string early(200, 'a');
  early[100] = '\0';
  EXPECT_EQ(decode_file_version(early).kind, FileVersion::Kind::Binary);
  std::string late(9000, 'a');
  late[8192] = '\0';
  EXPECT_EQ(decode_file_version(late).kind, FileVersion::Kind::Text);
  // Text that is not valid UTF-8 is kept, with U+FFFD in place of the bad byte.
  const auto v = decode_file_version("caf\xE9!");
  EXPECT_EQ(v.kind, FileVersion::Kind::Text);
  EXPECT_EQ(v.text, "caf\xEF\xBF\xBD!");
  // Hex of either case passes, a symbolic name does not, and 65 characters is too long. Remote
  // names allow letters, digits, '-', '_' and '.' but no space.
  EXPECT_TRUE(is_valid_commit_sha("0123ABC"));
  EXPECT_FALSE(is_valid_commit_sha("HEAD"));
  EXPECT_FALSE(is_valid_commit_sha(std::string(65, 'a')));
  EXPECT_FALSE(is_valid_remote_name("a b"));
  EXPECT_FALSE(is_valid_remote_name(std::string(65, 'a')));
  EXPECT_TRUE(is_valid_remote_name("up-stream_1.x"));
}
