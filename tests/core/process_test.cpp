// The child-process runner: capture, caps, time limits, kill of the whole group, bounded drain.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/helpers.hpp"
#include "support/process.hpp"

using namespace vorn;
using namespace std::chrono_literals;

namespace {

// Each test's child is a shell running the script through "-c", so `$$` inside a script prints the
// pid of that shell, which is the spawned child itself.
proc::Spec sh(const std::string& script) {
  proc::Spec s;
  s.program = "/bin/sh";
  s.args = {"-c", script};
  return s;
}

// All three streams go to `Io::Null`, so a child spawned with this neither reads the test's input
// nor writes into its output; the tests that use it only watch the child's life and status.
proc::Stdio quiet() {
  proc::Stdio s;
  s.in = s.out = s.err = proc::Io::Null;
  return s;
}

// Running and not a zombie (an orphan's zombie may wait for a reaper that never comes here).
bool alive(pid_t pid) {
  // Once a process is gone and reaped its stat file cannot be opened, the read leaves the string
  // empty, and the function answers false.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  if (stat.empty()) return false;
  // The state letter sits one space after the closing parenthesis of the command name, so in "123
  // (sleep) S ..." close + 2 lands on 'S'; searching from the end keeps a ')' inside the name from
  // shifting it.
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

}  // namespace

TEST(Process, CapturesBothStreamsAndExitCode) {
  auto r = proc::run_captured(sh("printf out; printf err >&2; exit 3"), {});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out, "out");
  EXPECT_EQ(r->err, "err");
  EXPECT_EQ(r->status.code, 3);
  EXPECT_FALSE(r->timed_out);
}

TEST(Process, CwdEnvAndStdin) {
  test::TempDir dir;
  // `${B-unset}` prints "unset" only when B is not set at all (an empty B would print nothing), so
  // the expected output shows that a nullopt entry removes B from the child's environment even
  // though this process sets it below.
  proc::Spec s = sh("pwd; printf '%s|' \"$A\" \"${B-unset}\"; cat");
  s.cwd = dir.path();
  s.env = {{"A", "1"}, {"B", std::nullopt}};
  test::ScopedEnv b("B", "was-set");
  auto r = proc::run_captured(s, {}, std::string("from-stdin"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, dir.path().string() + "\n1|unset|from-stdin");
}

TEST(Process, InputToAChildThatStopsReadingEndsTheWriteNotTheProgram) {
  test::DefaultSigpipe sigpipe;  // as in the program, where SIGPIPE is not ignored
  // At 4 << 20 = 4 MiB the input is far larger than a pipe holds, so writing it to a shell that
  // exits at once meets a closed pipe; the test passes only if that write failure stays inside the
  // runner and the exit code 4 still comes back.
  auto r = proc::run_captured(sh("exit 4"), {}, std::string(4 << 20, 'x'));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status.code, 4);
}

TEST(Process, CapsKeepTheFirstBytesAndFlagTruncation) {
  proc::Limits l;
  l.stdout_cap = 1000;
  l.stderr_cap = 10;
  // About 300000 'a' bytes go to stdout and 50 bytes to stderr, so both streams overflow their
  // caps of 1000 and 10 bytes.
  auto r = proc::run_captured(sh("head -c 300000 /dev/zero | tr '\\0' a; head -c 50 /dev/zero >&2"), l);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, std::string(1000, 'a'));
  EXPECT_TRUE(r->out_truncated);
  EXPECT_EQ(r->err.size(), 10u);
  EXPECT_TRUE(r->err_truncated);
  EXPECT_EQ(r->status.code, 0);  // the child was not blocked by the cap
}

TEST(Process, TimeLimitKillsTheGroupEvenWhenAGrandchildHoldsThePipe) {
  proc::Limits l;
  l.timeout = 300ms;
  l.drain = 300ms;
  const auto start = std::chrono::steady_clock::now();
  // The grandchild keeps stdout open; the child itself also sleeps past the limit.
  auto r = proc::run_captured(sh("echo $$; (sleep 30; echo late) & echo $!; printf partial; sleep 30"), l);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->timed_out);
  EXPECT_LT(took, 5s);
  EXPECT_NE(r->out.find("partial"), std::string::npos);  // output so far is kept
  EXPECT_FALSE(r->status.code.has_value());
  EXPECT_EQ(r->status.signal, SIGKILL);
  // The text after the first newline starts with the grandchild's pid, and `stoi` stops at the
  // next newline.
  const pid_t grandchild = std::stoi(r->out.substr(r->out.find('\n') + 1));
  // A group kill lands asynchronously, so the check polls for up to 50 × 20ms = 1s before
  // deciding.
  for (int i = 0; i < 50 && alive(grandchild); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(alive(grandchild));
}

TEST(Process, DrainIsBoundedAfterTheChildExits) {
  proc::Limits l;
  l.drain = 200ms;
  // The backgrounded sleep keeps stdout open after the shell exits 0: the 200ms drain bound ends
  // the read, and `kill_group_after` then ends the sleep along with the rest of the group.
  l.kill_group_after = true;
  const auto start = std::chrono::steady_clock::now();
  auto r = proc::run_captured(sh("(sleep 30) & echo $!; exit 0"), l);
  ASSERT_TRUE(r.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(r->status.code, 0);
  const pid_t bg = std::stoi(r->out);
  for (int i = 0; i < 50 && alive(bg); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(alive(bg));
}

TEST(Process, SpawnFailuresAnswerTheOsErrorText) {
  proc::Spec s;
  s.program = "definitely-not-a-program-vorn";
  auto r = proc::run_captured(s, {});
  ASSERT_FALSE(r.ok());
  // A program that is not found and a working directory that does not exist both answer the same
  // OS error text, in the form "<message> (os error <number>)".
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  s.program = "/bin/sh";
  s.cwd = "/nonexistent-dir-vorn";
  r = proc::run_captured(s, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

TEST(Process, KillFromAnotherThreadWhileWaiting) {
  auto c = proc::Child::spawn(sh("sleep 30"), quiet());
  ASSERT_TRUE(c.ok());
  // The shared state lets another thread kill the group while this thread is blocked in `wait`,
  // which then returns the SIGKILL.
  auto state = c->share();
  std::thread killer([state] {
    std::this_thread::sleep_for(100ms);
    proc::Child::kill_group(state);
  });
  const auto st = c->wait();
  killer.join();
  EXPECT_EQ(st.signal, SIGKILL);
  EXPECT_FALSE(c->signal(SIGTERM));  // reaped: nothing is signalled any more
}

TEST(Process, DroppingAChildKillsItsGroup) {
  pid_t pid;
  {
    auto c = proc::Child::spawn(sh("sleep 30"), quiet());
    ASSERT_TRUE(c.ok());
    pid = c->pid();
    EXPECT_TRUE(alive(pid));
  }
  EXPECT_FALSE(alive(pid));
}

TEST(Process, AContainedChildTakesEveryDescendantWithIt) {
  test::TempDir dir;
  const auto pidfile = dir / "pid";
  // The inner shell leaves the group with setsid and writes its pid to the file before becoming
  // `sleep 60`, so a plain group kill would not reach it; only containment does.
  proc::Spec s = sh("setsid sh -c 'echo $$ > " + pidfile.string() + "; exec sleep 60' & wait");
  s.contain = true;
  pid_t escaped = 0;
  {
    auto c = proc::Child::spawn(s, quiet());
    ASSERT_TRUE(c.ok()) << c.error();
    EXPECT_NE(c->command_pid(), c->pid());  // the reaper is in between
    auto text = [&] {
      std::ifstream in(pidfile);
      return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    // The escaped shell writes the file asynchronously, so this waits up to 500 × 10ms = 5s for it
    // to appear.
    for (int i = 0; i < 500 && text().empty(); ++i) std::this_thread::sleep_for(10ms);
    escaped = std::stoi(text());
    EXPECT_TRUE(alive(escaped));
  }
  for (int i = 0; i < 500 && alive(escaped); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(alive(escaped));

  // Without its helper a contained child does not start at all.
  s.reaper = dir / "missing-reaper";
  // The reaper path points at a file that does not exist, so the spawn fails, and its error text
  // names that path.
  auto r = proc::run_captured(s, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), (dir / "missing-reaper").string() + ": No such file or directory (os error 2)");
}

TEST(Process, FindExecutableSkipsEmptyAndRelativeEntries) {
  test::TempDir dir;
  auto tool = dir.write("bin/tool", "#!/bin/sh\n");
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  dir.write("plain/tool", "not executable");
  {
    test::ScopedCwd cwd(dir.path());
    // From inside the temp dir, "bin/tool" would resolve to an executable, yet empty and relative
    // PATH entries are not searched, so nothing is found.
    EXPECT_FALSE(proc::find_executable("tool", ":bin:plain").has_value());
  }
  // The non-executable plain/tool is passed over and the empty entry between them is skipped,
  // leaving the tool in the absolute bin directory.
  EXPECT_EQ(proc::find_executable("tool", (dir / "plain").string() + "::" + (dir / "bin").string()), tool);
}
