// The git runner and the version check, with fake git programs and the fake wsl.exe.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "git/fixture.hpp"
#include "modules/git/process.hpp"

using namespace vorn;
using namespace vorn::modules::git;
using namespace std::chrono_literals;

namespace {

class GitRunner : public test::GitFixture {};

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST_F(GitRunner, TimeLimitReturnsPromptlyThoughAGrandchildHoldsTheOutput) {
  fake_program("git", "sleep 30 & printf partial; sleep 30");
  const auto start = std::chrono::steady_clock::now();
  // A run the person started: an own run would first read the configuration with the same git.
  auto r = run_git(GitTarget::local(), ws.string(), {"status"}, 1s, GitRunKind::Person);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->exit_code, std::nullopt);
  EXPECT_EQ(r->stdout_bytes, "partial");
  EXPECT_LT(took, 10s);  // about the limit plus the drain; a hang would be 30 s
  EXPECT_EQ(classify_git_failure(*r, "git status failed").error().to_string(), "git status failed timed out");

  // git itself ends at once while its child keeps the pipe: the run ends after the bounded drain.
  fake_program("git", "sleep 30 & echo done");
  r = run_git(GitTarget::local(), std::nullopt, {"status"}, 30s);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->stdout_bytes, "done\n");
}

TEST_F(GitRunner, MissingGitIsASpawnFailureAndNotAvailable) {
  std::filesystem::create_directories(tmp / "empty");
  test::ScopedEnv path("PATH", (tmp / "empty").string());
  auto r = run_git(GitTarget::local(), std::nullopt, {"--version"}, 10s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string().rfind("failed to spawn git: ", 0), 0u) << r.error().to_string();
  EXPECT_EQ(ensure_git_available(GitTarget::local()).error().to_string(),
            "git is not available on PATH. Install Git and retry.");
}

TEST_F(GitRunner, FixedEnvironmentNoRepositoryRedirectAndNoTerminal) {
  fake_program("git", "env; echo \"pid=$$\"; echo \"stat=$(cat /proc/$$/stat)\"");
  test::ScopedEnv dir("GIT_DIR", "/somewhere/else");
  test::ScopedEnv tree("GIT_WORK_TREE", "/else");
  test::ScopedEnv index("GIT_INDEX_FILE", "/else/index");
  test::ScopedEnv lc("LC_ALL", "de_DE.UTF-8");
  test::ScopedEnv keep("VORN_TEST_KEPT", "yes");
  auto r = run_git(GitTarget::local(), ws.string(), {"x"}, 10s);
  ASSERT_TRUE(r);
  std::istringstream in(r->stdout_bytes);
  std::map<std::string, std::string> env;
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  EXPECT_EQ(env["GIT_TERMINAL_PROMPT"], "0");
  EXPECT_EQ(env.count("GIT_ASKPASS"), 1u);
  EXPECT_EQ(env["GIT_ASKPASS"], "");
  EXPECT_EQ(env["SSH_ASKPASS"], "");
  EXPECT_EQ(env["GIT_OPTIONAL_LOCKS"], "0");
  EXPECT_EQ(env["GCM_INTERACTIVE"], "Never");
  EXPECT_EQ(env.count("GCM_PROVIDER"), 1u);
  EXPECT_EQ(env["LC_ALL"], "C");
  EXPECT_EQ(env["VORN_TEST_KEPT"], "yes");
  EXPECT_EQ(env.count("GIT_DIR") + env.count("GIT_WORK_TREE") + env.count("GIT_INDEX_FILE"), 0u);
  EXPECT_EQ(env["PWD"], ws.string());
  // /proc/<pid>/stat: "pid (comm) state ppid pgrp session tty_nr ..."; a session leader without a terminal.
  const std::string stat = env["stat"];
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state, ppid, pgrp, session, tty;
  fields >> state >> ppid >> pgrp >> session >> tty;
  EXPECT_EQ(session, env["pid"]);
  EXPECT_EQ(tty, "0");
}

TEST_F(GitRunner, ArgumentWithNulIsRefusedBeforeSpawning) {
  fake_program("git", "touch \"$HOME/ran\"");
  auto r = run_git(GitTarget::local(), ws.string(), {"commit", "-m", std::string("safe\0dropped", 12)}, 10s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), GitError::Kind::CommandFailed);
  EXPECT_FALSE(std::filesystem::exists(tmp / "home/ran"));
}

TEST_F(GitRunner, OutputCaps) {
  // The size is the last argument, after the runner's own.
  fake_program("git", "for a; do n=$a; done; head -c $n /dev/zero | tr '\\0' a; head -c 2097200 /dev/zero >&2");
  auto r = run_git(GitTarget::local(), std::nullopt, {"2097152"}, 30s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->stdout_bytes.size(), 2097152u);
  EXPECT_FALSE(r->stdout_truncated);
  EXPECT_EQ(r->stderr_bytes.size(), 2097152u);
  r = run_git(GitTarget::local(), std::nullopt, {"2097153"}, 30s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->stdout_bytes.size(), 2097152u);
  EXPECT_TRUE(r->stdout_truncated);
  EXPECT_EQ(r->exit_code, 0);
}

TEST_F(GitRunner, WslFormThroughWslExe) {
  test::ScopedEnv path("PATH", std::string(VORN_TEST_FAKE_BIN) + ":/usr/bin:/bin");
  test::ScopedEnv root("VORN_WSL_ROOT", (tmp / "wsl").string());
  test::ScopedEnv log("FAKE_WSL_LOG", (tmp / "wsl.log").string());
  std::filesystem::create_directories(tmp / "wsl/Ubuntu-22.04/home/u/app");
  auto r = run_git(GitTarget::wsl("Ubuntu-22.04"), "/home/u/app", {"status", "--porcelain"}, 10s);
  ASSERT_TRUE(r) << r.error().to_string();
  // The configuration is read inside the distribution too, before the run itself.
  EXPECT_EQ(read_file(tmp / "wsl.log"),
            "-d\nUbuntu-22.04\n--cd\n/home/u/app\n--exec\ngit\nconfig\n-z\n--name-only\n--get-regexp\n^filter\\.\n--\n"
            "-d\nUbuntu-22.04\n--cd\n/home/u/app\n--exec\ngit\n-c\ncore.fsmonitor=false\n-c\nlog.showSignature=false\n"
            "status\n--porcelain\n--\n");
  std::filesystem::remove(tmp / "wsl.log");
  // A subcommand that reads no work-tree file runs alone: no filter could start in it.
  r = run_git(GitTarget::wsl("Ubuntu-22.04"), "/home/u/app", {"rev-parse", "--is-inside-work-tree"}, 10s);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(read_file(tmp / "wsl.log"),
            "-d\nUbuntu-22.04\n--cd\n/home/u/app\n--exec\ngit\n-c\ncore.fsmonitor=false\n-c\nlog.showSignature=false\n"
            "rev-parse\n--is-inside-work-tree\n--\n");
  std::filesystem::remove(tmp / "wsl.log");
  r = run_git(GitTarget::wsl("Ubuntu-22.04"), "", {"--version"}, 10s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(read_file(tmp / "wsl.log"),
            "-d\nUbuntu-22.04\n--exec\ngit\n-c\ncore.fsmonitor=false\n-c\nlog.showSignature=false\n--version\n--\n");

  EXPECT_EQ(run_git(GitTarget::wsl("a/b"), std::nullopt, {"x"}, 10s).error().to_string(),
            "unsafe WSL distro name: a/b");
  EXPECT_EQ(run_git(GitTarget::wsl(""), std::nullopt, {"x"}, 10s).error().to_string(), "unsafe WSL distro name");
}

TEST_F(GitRunner, AvailabilityIsCachedAMinutePerTarget) {
  auto now = std::chrono::steady_clock::now();
  AvailabilityCache cache([&] { return now; });
  const std::string h = (tmp / "home").string();  // the fake wsl.exe sets a HOME of its own
  fake_program("git", "echo x >> '" + h + "/probes'; echo \"git version $(cat '" + h + "/version')\"");
  std::ofstream(tmp / "home/version") << "2.22.5";
  auto probes = [&] {
    const std::string log = read_file(tmp / "home/probes");
    return std::count(log.begin(), log.end(), 'x');
  };
  EXPECT_EQ(cache.ensure(GitTarget::local()).error().to_string(), "git 2.22.5 is too old; Vorn needs git 2.23 or newer.");
  std::ofstream(tmp / "home/version") << "2.45.1";
  now += 59s;
  EXPECT_FALSE(cache.ensure(GitTarget::local()));  // still the cached answer
  EXPECT_EQ(probes(), 1);
  now += 1s;
  EXPECT_TRUE(cache.ensure(GitTarget::local()));  // 60 s old: probed again
  EXPECT_EQ(probes(), 2);

  // Each distribution has its own entry; an unknown one cannot run git and is not available.
  test::ScopedEnv path("PATH", std::string(VORN_TEST_FAKE_BIN) + ":" + (tmp / "bin").string() + ":/usr/bin:/bin");
  test::ScopedEnv root("VORN_WSL_ROOT", (tmp / "wsl").string());
  std::filesystem::create_directories(tmp / "wsl/Ubuntu");
  EXPECT_TRUE(cache.ensure(GitTarget::wsl("Ubuntu")));
  EXPECT_EQ(probes(), 3);
  EXPECT_EQ(cache.ensure(GitTarget::wsl("Missing")).error().kind(), GitError::Kind::NotAvailable);
  EXPECT_TRUE(cache.ensure(GitTarget::local()));
  EXPECT_EQ(probes(), 3);
}
