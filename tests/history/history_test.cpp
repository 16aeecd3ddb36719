// Shell history: the three file formats, the merge, the four queries, and the commands over real files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "lib/assembly.hpp"
#include "modules/history/history.hpp"
#include "support/helpers.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

using namespace vorn;
using namespace vorn::modules::history;
using ipc::json;

namespace {

using C = Candidates;

// Builds an entry in the stored shape: text, time, count, then the text lowered by text::to_lower,
// which the case-insensitive list search matches against.
HistoryEntry entry(std::string text, int64_t ts, uint32_t count) {
  std::string lower = text::to_lower(text);
  return {std::move(text), ts, count, std::move(lower)};
}

}  // namespace

TEST(HistoryParse, SignedDecimals) {
  // Only an optional single sign and then digits are accepted, leading zeros included; blanks, a
  // lone sign, a fraction and anything one past either int64 bound give nullopt.
  const std::pair<std::string, std::optional<int64_t>> cases[] = {
      {"900", 900}, {"+5", 5}, {"-5", -5}, {"007", 7}, {"", std::nullopt}, {"+", std::nullopt},
      {"12a", std::nullopt}, {" 1", std::nullopt}, {"1.5", std::nullopt},
      {"9223372036854775807", INT64_MAX}, {"9223372036854775808", std::nullopt},
      {"-9223372036854775808", INT64_MIN}, {"-9223372036854775809", std::nullopt}};
  for (const auto& [in, want] : cases) EXPECT_EQ(parse_signed_decimal(in), want) << in;
}

TEST(HistoryParse, Zsh) {
  // A line ": <time>:<n>;<command>" gives a timed entry; a time that is not a number still keeps
  // the command at 0, and lines without the prefix get 0. An odd run of trailing backslashes joins
  // the next line, keeping the newline. The expected bytes show the byte after 0x83 with bit 0x20
  // flipped (0xA2 to 0x82, 0xB1 to 0x91), while a 0x83 at the very end stays as it is.
  const std::pair<std::string, C> cases[] = {
      {": 900:0;git status\n", {{"git status", 900}}},
      {": 900:0;echo a; echo b\n", {{"echo a; echo b", 900}}},
      {": abc:0;ls\n", {{"ls", 0}}},
      {": 901:0\n", {{": 901:0", 0}}},  // no ";": the whole line
      {"plain\r\n  \n: -5:0;neg", {{"plain", 0}, {"neg", -5}}},
      {"for f in *; do \\\necho $f; done\n", {{"for f in *; do \necho $f; done", 0}}},
      {": 1:0;a \\\\\nb\n", {{"a \\\\", 1}, {"b", 0}}},  // an even run of backslashes ends the line
      {": 2:0;tail \\", {{"tail", 2}}},                  // a continuation at the end of the file
      {"echo \x83\xA2\n", {{"echo \x82", 0}}},            // invalid alone, so U+FFFD after unmetafying
      {"echo \xCE\x83\xB1 x\x83", {{"echo \xCE\x91 x\x83", 0}}},
  };
  for (const auto& [in, want] : cases) {
    auto got = parse_zsh_history(in);
    // The byte 0x82 (and a lone 0x83) are not UTF-8: compare after the same decoding.
    C expect;
    for (const auto& c : want) expect.push_back({text::utf8_lossy(c.text), c.timestamp});
    EXPECT_EQ(got, expect) << in;
  }
}

TEST(HistoryParse, Bash) {
  // A "#digits" line times only the next command, and the second of two such lines wins. "# note"
  // and a number too large for int64 are kept as commands, and commands are trimmed at both ends
  // only.
  const std::pair<std::string, C> cases[] = {
      {"#900\nls\npwd\n", {{"ls", 900}, {"pwd", 0}}},
      {"# note\n", {{"# note", 0}}},
      {"#1\n#2\r\nls\r\n", {{"ls", 2}}},
      {"#99999999999999999999\nls\n", {{"#99999999999999999999", 0}, {"ls", 0}}},
      {"#5\n\n   \nls\n", {{"ls", 0}}},  // a blank command line still takes the pending time
      {"  git  push  \n", {{"git  push", 0}}},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(parse_bash_history(in), want) << in;
}

TEST(HistoryParse, Fish) {
  // Only "- cmd: " at the start of a line opens an entry, and its "  when:" sets the time even
  // after a nested "paths:" list. Escapes give a newline, a backslash or the escaped letter
  // itself, and a lone final backslash is kept; a "when" with no entry before it is ignored.
  const std::pair<std::string, C> cases[] = {
      {"- cmd: echo a\\nb\n  when: 901\n", {{"echo a\nb", 901}}},
      {"- cmd: ls\n- cmd: pwd\n", {{"ls", 0}, {"pwd", 0}}},
      {"- cmd: a\\\\b \\q end\\\n  when: x\n", {{"a\\b q end\\", 0}}},
      {"  when: 5\n- cmd: x\n  paths:\n    - /tmp\n  when: 7\n", {{"x", 7}}},
      {" - cmd: indented\n", {}},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(parse_fish_history(in), want) << in;
}

TEST(HistoryParse, RealShellsWriteWhatWeRead) {
  test::TempDir dir;
  // The shells read and write their files under this temporary home.
  test::ScopedEnv home("HOME", dir.path().string());
  // zsh metafies bytes of its own; every command comes back as typed.
  proc::Spec zsh;
  zsh.program = "zsh";
  zsh.args = {"-f", "-i"};
  const std::string hist = (dir / "zh").string();
  // The first history entry is the setup line typed before the commands, so the checks below start
  // at index 1.
  auto r = proc::run_captured(zsh, {}, "setopt extendedhistory; HISTFILE=" + hist +
                                           "; SAVEHIST=100; HISTSIZE=100\n"
                                           "echo \xCE\xA3\xCE\x91\xCE\xA3 \xE2\x82\xAC\n"
                                           "for f in a; do\necho $f; done\nfc -W\nexit\n");
  ASSERT_TRUE(r.ok());
  std::ifstream in(hist, std::ios::binary);
  auto got = parse_zsh_history(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[1].text, "echo \xCE\xA3\xCE\x91\xCE\xA3 \xE2\x82\xAC");
  EXPECT_EQ(got[2].text, "for f in a; do\necho $f; done");
  // Checks that extendedhistory wrote a real time and that it was parsed, rather than left at 0.
  EXPECT_GT(got[1].timestamp, 1600000000);

  proc::Spec bash;
  bash.program = "bash";
  // A -c shell has history off until "set -o history"; HISTTIMEFORMAT makes "history -w" write
  // "#time" lines, and "history -s" adds the entry without running it.
  bash.args = {"-c", "HISTFILE=" + (dir / "bh").string() + "; HISTTIMEFORMAT=%s; set -o history; history -s 'git st'; history -w"};
  ASSERT_TRUE(proc::run_captured(bash, {}).ok());
  std::ifstream bin(dir / "bh");
  auto b = parse_bash_history(std::string(std::istreambuf_iterator<char>(bin), {}));
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(b.back().text, "git st");
  EXPECT_GT(b.back().timestamp, 1600000000);
}

TEST(HistoryRank, MergeSuggestCommandsList) {
  const C zsh = {{"git status", 900}, {"git push", 100}, {"gif make", 50}};
  const C bash = {{"git status", 800}, {"ls", 0}, {"old", -7}};
  const C fish = {{"git status", 950}, {"git log", 950}};
  // The same text from several shells becomes one entry: counts add up (git status: 3) and the
  // latest time is kept (950). Entries come out newest first, and a negative time such as -7 is
  // stored as 0.
  auto entries = merge_history(std::vector<C>{zsh, bash, fish});
  std::vector<std::tuple<std::string, int64_t, uint32_t>> got;
  for (const auto& e : entries) got.emplace_back(e.text, e.timestamp, e.count);
  EXPECT_EQ(got, (std::vector<std::tuple<std::string, int64_t, uint32_t>>{
                     {"git status", 950, 3}, {"git log", 950, 1}, {"git push", 100, 1}, {"gif make", 50, 1},
                     {"ls", 0, 1}, {"old", 0, 1}}));

  // A suggestion must start with the line, case-sensitive, and be longer than it. For "git ", git
  // status beats git log at the same time 950; since ties go to the later stored entry, its count
  // of 3 must decide.
  const std::pair<std::string, std::optional<std::string>> suggest[] = {
      {"git s", "git status"}, {"git status", std::nullopt}, {"", std::nullopt}, {"git ", "git status"},
      {"GIT", std::nullopt}, {"l", "ls"}};
  for (const auto& [line, want] : suggest) EXPECT_EQ(history_suggest(entries, line), want) << line;
  // Tied best pairs: the later entry in stored order.
  const std::vector<HistoryEntry> tied = {entry("make a", 5, 2), entry("make b", 5, 2)};
  EXPECT_EQ(history_suggest(tied, "make"), "make b");

  using V = std::vector<std::string>;
  const V path = {"gif", "git", "gitk", "ls", "zsh"};
  // Names from history come first, then names found only on the path, in the path's order. For
  // "gi", git and gif come from entries and gitk only from the path; the path's git and gif are
  // not repeated.
  EXPECT_EQ(history_commands(entries, path, "gi", 50), (V{"git", "gif", "gitk"}));
  EXPECT_EQ(history_commands(entries, path, "gi", 1), (V{"git"}));
  EXPECT_EQ(history_commands(entries, path, "gi", 0), V{});
  EXPECT_EQ(history_commands(entries, path, "", 50), (V{"git", "gif", "ls", "old", "gitk", "zsh"}));
  EXPECT_EQ(history_commands(entries, path, "z", 50), (V{"zsh"}));

  // The query is trimmed and matched case-insensitively anywhere in the text; a blank query lists
  // entries in stored order up to the limit, and a limit of 0 gives nothing.
  EXPECT_EQ(history_list(entries, " STATUS ", 10), (V{"git status"}));
  EXPECT_EQ(history_list(entries, "  ", 2), (V{"git status", "git log"}));
  EXPECT_EQ(history_list(entries, "git", 0), V{});
  EXPECT_EQ(history_list(entries, "nothing", 10), V{});

  // Recording puts the trimmed command first; again raises its count and refreshes its time.
  history_record(entries, "  cargo build \n", 2000);
  EXPECT_EQ(entries[0].text, "cargo build");
  EXPECT_EQ(entries[0].count, 1u);
  history_record(entries, "ls", 2000);
  EXPECT_EQ(entries[0].text, "ls");
  EXPECT_EQ(entries[0].count, 2u);
  EXPECT_EQ(entries[1].text, "cargo build");
  history_record(entries, " \t ", 3000);
  // Six merged entries plus cargo build: ls was already there, and the blank command is ignored.
  EXPECT_EQ(entries.size(), 7u);
  EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(), compare_history_entries));
}

TEST(HistoryRank, FullUnicodeLowerCasing) {
  const std::pair<std::string, std::string> cases[] = {
      {"GIT Status", "git status"},
      {"\xC3\x89""COLE", "\xC3\xA9""cole"},                       // ÉCOLE
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},   // ΣΑΣ: a final sigma at the end
      {"\xC4\xB0", "i\xCC\x87"},                                    // İ: i and a combining dot
      {"\xD0\x9F\xD0\xA0\xD0\x98", "\xD0\xBF\xD1\x80\xD0\xB8"},   // ПРИ
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(text::to_lower(in), want) << in;
  const std::vector<HistoryEntry> entries = {entry("cd \xC3\x89""cole", 1, 1), entry("echo \xCE\xA3\xCE\x91\xCE\xA3", 1, 1)};
  // The query is lowered too, so "éCOLE" finds the entry, and the result keeps the entry's
  // original capitals.
  EXPECT_EQ(history_list(entries, "\xC3\xA9""COLE", 5), (std::vector<std::string>{"cd \xC3\x89""cole"}));
  EXPECT_EQ(history_list(entries, "\xCF\x83\xCE\xB1\xCF\x82", 5), (std::vector<std::string>{"echo \xCE\xA3\xCE\x91\xCE\xA3"}));
}

TEST(HistoryCommands, ThroughTheDispatcherOverRealFiles) {
  test::TempDir home, other, bin;
  // Its git push at time 300 never shows up below, since $HISTFILE is read in place of this file.
  home.write(".zsh_history", ": 300:0;git push\n");
  home.write(".bash_history", "#200\ngit status\nmake\n");
  home.write(".local/share/fish/fish_history", "- cmd: git status\n  when: 150\n- cmd: fish only\n");
  other.write("zh", ": 50:0;from histfile\n");
  // Executables on PATH: regular files with an execute bit, and links to them; not folders or plain files.
  for (const char* name : {"gitk", "make", "zz-tool"}) {
    auto p = bin.write(name, "#!/bin/sh\n");
    ::chmod(p.c_str(), 0755);
  }
  bin.write("notes.txt", "x");
  bin.mkdir("gitdir");
  // The link counts as an executable, while notes.txt (no execute bit) and the gitdir folder do
  // not.
  std::filesystem::create_symlink(bin / "gitk", bin / "gitlink");
  test::ScopedEnv h("HOME", home.path().string());
  test::ScopedEnv hf("HISTFILE", (other / "zh").string());
  test::ScopedEnv x("XDG_DATA_HOME", (other / "none").string());  // no fish file there: the home's is read
  // An empty entry and a missing folder on PATH do not stop the scan of the real one.
  test::ScopedEnv p("PATH", bin.path().string() + "::/nonexistent");
  ipc::App app;
  lib::register_states(app, {});

  // $HISTFILE takes the place of the home's zsh file.
  EXPECT_EQ(test::call(app, "history_list", {{"query", ""}}).body,
            R"(["git status","from histfile","make","fish only"])");
  EXPECT_EQ(test::call(app, "history_list", {{"query", "GIT"}, {"limit", 1}}).body, R"(["git status"])");
  EXPECT_EQ(test::call(app, "history_suggest", {{"line", "git s"}}).body, R"("git status")");
  EXPECT_EQ(test::call(app, "history_suggest", {{"line", "zzz"}}).body, "null");
  // git comes from history, gitk and gitlink only from PATH; the gitdir folder is left out.
  EXPECT_EQ(test::call(app, "history_commands", {{"prefix", "g"}}).body, R"(["git","gitk","gitlink"])");
  EXPECT_EQ(test::call(app, "history_commands", {{"prefix", ""}, {"limit", 3}}).body, R"(["git","fish","from"])");
  EXPECT_EQ(test::call(app, "history_record", {{"command", "  zz-tool --now "}}).body, "null");
  // The recorded command is trimmed and becomes the first entry of the in-memory list.
  EXPECT_EQ(test::call(app, "history_list", {{"query", ""}, {"limit", 2}}).body, R"(["zz-tool --now","git status"])");
  auto a = test::call(app, "history_list", {{"query", 5}});
  // An argument of the wrong type is answered with a text naming the argument and the command.
  EXPECT_EQ(a.body, "invalid args `query` for command `history_list`: invalid type: integer `5`, expected a string");
  a = test::call(app, "history_commands", {{"prefix", "g"}, {"limit", -1}});
  // A negative limit is refused.
  EXPECT_FALSE(a.ok);
  // Nothing is written back.
  EXPECT_EQ(test::call(app, "history_record", {{"command", "x"}}).body, "null");
  // The file still holds exactly the bytes written at setup, after two recorded commands.
  std::ifstream in(home / ".bash_history");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "#200\ngit status\nmake\n");
}
