// One-shot shell commands: the process description, real shells, caps, the time limit with leftovers
// holding the pipes, and the command's refusals through the dispatcher.
#include <gtest/gtest.h>

#include <chrono>

#include "modules/shell/command.hpp"
#include "shell/fixture.hpp"
#include "support/process.hpp"

using namespace vorn;
using namespace vorn::modules::shell;
using ipc::json;

namespace {

// Puts the program first and its arguments after it, so each expectation checks the whole command
// line, including which shell was picked.
std::vector<std::string> argv_of(const proc::Spec& s) {
  std::vector<std::string> v{s.program};
  v.insert(v.end(), s.args.begin(), s.args.end());
  return v;
}

}  // namespace

// With no shell given, local commands go through /bin/sh -c. Otherwise the kind is chosen from the
// shell path: cmd.exe takes /C, PowerShell takes -NoProfile -Command, and any other path takes -c.
TEST(ShellCommand, ProcessDescriptions) {
  using V = std::vector<std::string>;
  const auto local = WorkspaceEnv::local();
  const auto wsl = WorkspaceEnv::wsl("Deb");
  // The working directory "/tmp" does not appear in the local command line; it is carried on the
  // process description.
  EXPECT_EQ(argv_of(*build_shell_command("ls -l", local, "/tmp")), (V{"/bin/sh", "-c", "ls -l"}));
  // The upper-case CMD.EXE path is still expected to be recognised as cmd.
  EXPECT_EQ(argv_of(*build_shell_command("dir", local, {}, "C:\\Windows\\System32\\CMD.EXE")),
            (V{"C:\\Windows\\System32\\CMD.EXE", "/C", "dir"}));
  EXPECT_EQ(argv_of(*build_shell_command("ls", local, {}, "C:/Program Files/PowerShell/7/pwsh.exe")),
            (V{"C:/Program Files/PowerShell/7/pwsh.exe", "-NoProfile", "-Command", "ls"}));
  EXPECT_EQ(argv_of(*build_shell_command("ls", local, {}, "powershell.exe"))[1], "-NoProfile");
  EXPECT_EQ(argv_of(*build_shell_command("ls", local, {}, "/usr/bin/zsh"))[1], "-c");
  // A cmd.exe look-alike is not cmd.exe.
  EXPECT_EQ(local_shell_kind("xcmd.exe"), ShellKind::Posix);
  // For WSL the command is handed to sh -lc as one argument, with its quotes untouched, and the
  // directory travels as --cd.
  EXPECT_EQ(argv_of(*build_shell_command("a 'b' \"c\"", wsl, "/home/me")),
            (V{"wsl.exe", "-d", "Deb", "--cd", "/home/me", "--exec", "sh", "-lc", "a 'b' \"c\""}));
  // An absent and an empty directory both leave out --cd completely.
  EXPECT_EQ(argv_of(*build_shell_command("pwd", wsl, {})), (V{"wsl.exe", "-d", "Deb", "--exec", "sh", "-lc", "pwd"}));
  EXPECT_EQ(argv_of(*build_shell_command("pwd", wsl, "")), (V{"wsl.exe", "-d", "Deb", "--exec", "sh", "-lc", "pwd"}));
  // A distro name containing path characters is refused while the description is being built, so
  // no process is ever made.
  EXPECT_EQ(build_shell_command("pwd", WorkspaceEnv::wsl("../x"), {}).error(), "unsafe WSL distro name: ../x");
  // The working directory is set for local processes only; WSL carries it as an argument.
  EXPECT_EQ(shell_process("pwd", local, "/tmp")->cwd, std::filesystem::path("/tmp"));
  EXPECT_FALSE(shell_process("pwd", wsl, "/tmp")->cwd);
}

// Worked cases: no value gives the 30-second default, 0 is raised to 1, and values above 300 are
// capped at 300, even UINT64_MAX.
TEST(ShellCommand, TimeLimitClamps) {
  const std::pair<std::optional<uint64_t>, int64_t> cases[] = {
      {std::nullopt, 30}, {0, 1}, {1, 1}, {299, 299}, {300, 300}, {1000, 300}, {UINT64_MAX, 300}};
  for (const auto& [in, want] : cases) EXPECT_EQ(clamp_timeout(in).count(), want) << in.value_or(-1);
}

TEST(ShellCommand, RealShells) {
  // Each of these shell paths has to exist on the test machine. The command sticks to printf,
  // redirection and exit, which all four shells accept.
  for (const char* shell : {"/bin/sh", "/usr/bin/bash", "/usr/bin/zsh", "/usr/bin/fish"}) {
    SCOPED_TRACE(shell);
    auto r = run_shell_command("printf out; printf err >&2; exit 3", {}, WorkspaceEnv{}, std::chrono::seconds(10), shell);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->stdout_text, "out");
    EXPECT_EQ(r->stderr_text, "err");
    EXPECT_EQ(r->exit_code, 3);
    EXPECT_FALSE(r->timed_out);
    EXPECT_FALSE(r->truncated);
  }
}

// The cap is 262144 bytes for each stream. A run that throws an error stops the test instead of
// giving back an empty result.
TEST(ShellCommand, CapsPerStream) {
  const auto run = [](const std::string& cmd) {
    auto r = run_shell_command(cmd, {}, WorkspaceEnv{}, std::chrono::seconds(20));
    if (!r) throw std::runtime_error(r.error());
    return std::move(*r);
  };
  // Exactly the cap in bytes fits without setting the truncated flag.
  auto exact = run("head -c 262144 /dev/zero | tr '\\0' a");
  EXPECT_EQ(exact.stdout_text, std::string(262144, 'a'));
  EXPECT_FALSE(exact.truncated);
  // One byte past the cap cuts stdout down to 262144 bytes and sets truncated, while stderr is
  // still captured in full.
  auto over = run("head -c 262145 /dev/zero | tr '\\0' a; printf done >&2");
  EXPECT_EQ(over.stdout_text, std::string(262144, 'a'));
  EXPECT_EQ(over.stderr_text, "done");
  EXPECT_TRUE(over.truncated);
  // Far past the cap the child is still read to its end and never blocks on a full pipe.
  auto err_only = run("head -c 3000000 /dev/zero | tr '\\0' e >&2; exit 4");
  EXPECT_EQ(err_only.stdout_text, "");
  EXPECT_EQ(err_only.stderr_text.size(), 262144u);
  EXPECT_TRUE(err_only.truncated);
  EXPECT_EQ(err_only.exit_code, 4);
  // Bytes that are not UTF-8 become U+FFFD; CR LF line ends stay; a character cut at the cap too.
  auto legacy = run("printf 'caf\\351\\r\\n'");
  EXPECT_EQ(legacy.stdout_text, "caf\xEF\xBF\xBD\r\n");
  // This writes 262143 bytes plus a two-byte sequence. The first byte fills position 262143, the
  // last one allowed, and the second is cut off, so the lone lead byte becomes the three-byte
  // U+FFFD.
  auto cut = run("head -c 262143 /dev/zero | tr '\\0' a; printf '\\303\\251'");
  EXPECT_EQ(cut.stdout_text.substr(262143), "\xEF\xBF\xBD");
}

// The background sleep inherits the pipes. Its pid is written before "before" is printed, so the
// file exists by the time the one-second limit fires.
TEST(ShellCommand, TimeLimitKillsTheGroupEvenWhenAGrandchildHoldsThePipes) {
  test::TempDir tmp;
  const auto pidfile = tmp / "pid";
  const auto start = std::chrono::steady_clock::now();
  auto r = run_shell_command("sleep 60 & echo $! > '" + pidfile.string() + "'; printf before; sleep 60", {},
                             WorkspaceEnv{}, std::chrono::seconds(1));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->timed_out);
  // A run that was killed reports no exit code, but the output printed before the kill is kept.
  EXPECT_EQ(r->exit_code, std::nullopt);
  EXPECT_EQ(r->stdout_text, "before");
  EXPECT_LT(took, std::chrono::seconds(10));  // hang guard: without the group kill this takes a minute
  const pid_t grandchild = std::stoi(test::read_text(pidfile));
  // eventually polls for up to 20 seconds, which gives the kill time to land.
  EXPECT_TRUE(test::eventually([&] { return !test::process_alive(grandchild); }));
}

// The shell exits at once, but its background sleep still holds stdout. The run must return when
// the shell ends rather than at end-of-file; otherwise it would run into the 30-second limit.
TEST(ShellCommand, LeftoversOfAFinishedShellAreNotWaitedForAndDie) {
  test::TempDir tmp;
  const auto pidfile = tmp / "pid";
  const auto start = std::chrono::steady_clock::now();
  auto r = run_shell_command("sleep 60 & echo $! > '" + pidfile.string() + "'; echo done", {}, WorkspaceEnv{},
                             std::chrono::seconds(30));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->stdout_text, "done\n");
  const pid_t grandchild = std::stoi(test::read_text(pidfile));
  EXPECT_TRUE(test::eventually([&] { return !test::process_alive(grandchild); }));
}

// setsid moves the inner shell into a new session and process group, out of reach of a group kill,
// yet both it and its sleep are expected to die. The loop waits until file b is non-empty, so both
// pids are on disk before "early" is printed.
TEST(ShellCommand, LeftoversThatLeaveTheGroupAndSessionDieToo) {
  test::TempDir tmp;
  const std::string a = (tmp / "a").string(), b = (tmp / "b").string();
  // The escaped shell and its own child both report their pids before the command answers.
  auto r = run_shell_command("setsid sh -c 'echo $$ > " + a + "; sleep 60 & echo $! > " + b +
                                 "; wait; echo late' & while [ ! -s " + b + " ]; do sleep 0.01; done; echo early",
                             {}, WorkspaceEnv{}, std::chrono::seconds(30));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->stdout_text, "early\n");
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_FALSE(r->timed_out);
  for (const auto& file : {a, b}) {
    const pid_t pid = std::stoi(test::read_text(file));
    EXPECT_TRUE(test::eventually([&] { return !test::process_alive(pid); })) << file;
  }
}

TEST(ShellCommand, ExitStatesAndSpawnFailure) {
  // The shell kills itself with signal 9, and the expected code is 128 + 9.
  auto sig = run_shell_command("kill -9 $$", {}, WorkspaceEnv{}, std::chrono::seconds(10));
  ASSERT_TRUE(sig.ok());
  EXPECT_EQ(sig->exit_code, 137);  // the shell's own convention for a signal
  EXPECT_FALSE(sig->timed_out);
  // A shell that cannot be started is an error result, not an exit code, and the text has the OS
  // error form.
  auto missing = run_shell_command("true", {}, WorkspaceEnv{}, std::chrono::seconds(10), "/nonexistent/sh");
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(ShellRunCommand, ThroughTheDispatcher) {
  test::ShellFixture f;
  f.dir.write("root/file", "x");
  f.dir.mkdir("root/sub");
  // The command carries padding spaces; $0 on stderr shows that the default shell, /bin/sh, ran
  // it.
  auto r = f.ok("shell_run_command", {{"command", "  pwd; printf '%s' \"$0\" >&2  "}, {"cwd", (f.root / "sub").string()}});
  // The whole object is compared through dump(), so both values and member order are checked.
  EXPECT_EQ(r.dump(), json({{"stdout", (f.root / "sub").string() + "\n"}, {"stderr", "/bin/sh"}, {"exit_code", 0},
                            {"timed_out", false}, {"truncated", false}})
                          .dump());
  // Member order as the front end reads it.
  EXPECT_EQ(f.call("shell_run_command", {{"command", "true"}}).body,
            R"({"stdout":"","stderr":"","exit_code":0,"timed_out":false,"truncated":false})");

  // "empty command" comes before the directory check; the refusals in their order.
  const std::pair<json, std::string> refusals[] = {
      {{{"command", "   "}, {"cwd", f.outside.string()}}, "empty command"},
      {{{"command", "ls"}, {"cwd", (f.root / "gone").string()}},
       "cwd not accessible: No such file or directory (os error 2)"},
      {{{"command", "ls"}, {"cwd", (f.root / "file").string()}}, "cwd is not a directory: " + (f.root / "file").string()},
      {{{"command", "ls"}, {"cwd", f.outside.string()}}, "cwd is outside the authorized workspace: " + f.outside.string()},
      {{{"command", "ls"}, {"timeoutSecs", "5"}},
       "invalid args `timeoutSecs` for command `shell_run_command`: invalid type: string \"5\", expected u64"},
      {{{"command", "ls"}, {"workspace", {{"kind", "wsl"}, {"distro", "../x"}}}}, "unsafe WSL distro name: ../x"},
  };
  // Every refusal must come back as a failed answer whose body is just the plain message.
  for (const auto& [args, text] : refusals) {
    auto a = f.call("shell_run_command", args);
    EXPECT_FALSE(a.ok) << args.dump();
    EXPECT_EQ(a.body, text) << args.dump();
  }
  // A blank cwd is no directory at all: the command runs where the program runs.
  r = f.ok("shell_run_command", {{"command", "pwd -P"}, {"cwd", "   "}});
  // pwd -P prints the physical path, which is what current_path reports.
  EXPECT_EQ(r["stdout"], std::filesystem::current_path().string() + "\n");
  // The checked, canonical folder is the one the command runs in: a share-form path reaches the share.
  r = f.ok("shell_run_command", {{"command", "pwd"}, {"cwd", "\\\\wsl.localhost\\Deb\\home\\me\\proj"}});
  // The fixture points VORN_WSL_ROOT at dir/wsl and authorises dir/wsl/Deb/home/me, so the share
  // path resolves to that local folder.
  EXPECT_EQ(r["stdout"], (f.dir / "wsl/Deb/home/me/proj").string() + "\n");
  // A time limit of 0 is one second.
  r = f.ok("shell_run_command", {{"command", "sleep 30"}, {"timeoutSecs", 0}});
  EXPECT_EQ(r["timed_out"], true);
  EXPECT_EQ(r["exit_code"], nullptr);
}

TEST(ShellRunCommand, WslThroughTheTool) {
  test::ShellFixture f;
  // The fixture puts a fake wsl.exe at the front of PATH. Its HOME comes from the home= line of
  // the distribution's .fake-wsl file.
  auto r = f.ok("shell_run_command", {{"command", "printf '%s|%s' \"$WSL_DISTRO_NAME\" \"$HOME\"; exit 5"},
                                      {"cwd", "/home/me/../me/proj"},
                                      {"workspace", {{"kind", "wsl"}, {"distro", "Deb"}}}});
  EXPECT_EQ(r["stdout"], "Deb|/home/me");
  EXPECT_EQ(r["exit_code"], 5);
  // The directory travels as the canonical Linux path.
  EXPECT_NE(f.wsl_log_text().find("-d\nDeb\n--cd\n/home/me/proj\n--exec\nsh\n-lc\n"), std::string::npos)
      << f.wsl_log_text();
  // /etc is outside the fake distribution's tree. Only the fixed prefix of the message is checked.
  auto a = f.call("shell_run_command", {{"command", "true"}, {"cwd", "/etc"}, {"workspace", {{"kind", "wsl"}, {"distro", "Deb"}}}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.body.rfind("cwd not accessible: ", 0), 0u) << a.body;
}
