// Program entry: the notification mode in a real terminal, the launch scan, the launch values and routing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include "lib/assembly.hpp"
#include "lib/dispatch.hpp"
#include "lib/launch.hpp"
#include "lib/notify.hpp"
#include "modules/workspace/registry.hpp"
#include "support/helpers.hpp"
#include "support/process.hpp"

using namespace vorn;
using ipc::json;

namespace {

// What the master side of the pseudo terminal received over the child's whole run, together with
// the child's exit code.
struct NotifyRun {
  std::string terminal;  // everything the terminal received
  int code;
};

// Runs the real program with a pseudo terminal as its controlling terminal and reads the master side.
NotifyRun run_in_terminal(std::vector<std::string> args, bool vorn_terminal) {
  // O_NOCTTY keeps the test process from taking this terminal as its own controlling terminal.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  EXPECT_GE(master, 0);
  ::grantpt(master);
  ::unlockpt(master);
  proc::Spec spec;
  spec.program = VORN_BINARY;
  spec.args = std::move(args);
  // A process must lead a session before a terminal can become its controlling terminal, so the
  // child starts a new one.
  spec.group = proc::Spec::Group::NewSession;
  // The variable is either set to "1" or removed from the child's environment, so the case without
  // it does not depend on the test's own environment.
  spec.env = {{"VORN_TERMINAL", vorn_terminal ? std::optional<std::string>("1") : std::nullopt}};
  proc::Stdio stdio;
  stdio.tty_path = ::ptsname(master);
  auto child = proc::Child::spawn(spec, stdio);
  EXPECT_TRUE(child.ok());
  // The child has exited before anything is read; its output waits in the pseudo terminal until
  // the loop below drains it.
  const auto st = child->wait();
  std::string got;
  char buf[4096];
  pollfd p{master, POLLIN, 0};
  // Reading stops after 200ms with nothing new to read, or when a read returns zero or fails.
  while (::poll(&p, 1, 200) > 0) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(master);
  return {got, st.as_code()};
}

}  // namespace

TEST(NotifyMode, WritesTheSequenceToTheControllingTerminal) {
  auto r = run_in_terminal({"__vorn_notify", "codex", "attention"}, true);
  // The terminal first receives an OSC 777 notify sequence carrying the title and the two
  // arguments, then the program's "{}".
  EXPECT_EQ(r.terminal, "\x1b]777;notify;Vorn;codex;attention\x07{}");
  EXPECT_EQ(r.code, 0);

  // With VORN_TERMINAL removed, the program writes only "{}" and no sequence; the extra fourth
  // argument changes nothing.
  r = run_in_terminal({"__vorn_notify", "codex", "attention", "ignored"}, false);
  EXPECT_EQ(r.terminal, "{}");
  EXPECT_EQ(r.code, 0);

  // With fewer than two arguments after the mode word, no sequence is written either, yet the exit
  // status is still 0.
  for (auto args : {std::vector<std::string>{"__vorn_notify"}, std::vector<std::string>{"__vorn_notify", "codex"}}) {
    r = run_in_terminal(args, true);
    EXPECT_EQ(r.terminal, "{}");
    EXPECT_EQ(r.code, 0);
  }
}

TEST(NotifyMode, OnlyAnExactSecondArgumentSelectsIt) {
  // Only an exact, case-sensitive match in argv[1] selects the mode, and no further arguments are
  // needed for it.
  EXPECT_TRUE(lib::is_notify_mode({"vorn", "__vorn_notify"}));
  EXPECT_FALSE(lib::is_notify_mode({"vorn", "__VORN_NOTIFY", "a", "b"}));
  EXPECT_FALSE(lib::is_notify_mode({"vorn", "x", "__vorn_notify", "a", "b"}));
  EXPECT_FALSE(lib::is_notify_mode({"vorn"}));
}

TEST(Startup, WithoutADisplayTheProgramSaysWhyAndEndsWithStatusOne) {
  test::TempDir home;
  proc::Spec spec;
  spec.program = VORN_BINARY;
  // All display variables are removed so no display can be reached, while HOME and the XDG
  // directories point into a temp dir, away from the real ones.
  spec.env = {{"DISPLAY", std::nullopt},
              {"WAYLAND_DISPLAY", std::nullopt},
              {"GDK_BACKEND", std::nullopt},
              {"HOME", home.path().string()},
              {"XDG_DATA_HOME", (home / "data").string()},
              {"XDG_CONFIG_HOME", (home / "config").string()},
              {"XDG_CACHE_HOME", (home / "cache").string()}};
  proc::Limits limits;
  limits.timeout = std::chrono::seconds(60);  // a hang guard
  auto r = proc::run_captured(spec, limits);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status.code, 1) << "signal " << r->status.signal.value_or(0) << ": " << r->err;
  EXPECT_NE(r->err.find("vorn: failed to build the application: cannot open a display"), std::string::npos) << r->err;
}

TEST(LaunchScan, Table) {
  test::TempDir d;
  d.write("proj/a.txt", "a");
  d.write("proj/b.txt", "b");
  d.mkdir("other");
  d.mkdir("work/src");
  const auto P = [&](const std::string& rel) { return (d / rel).string(); };
  // The expected values show that the first existing argument fixes the directory, either itself
  // or a file's parent. Files are kept in the order given, while flags, missing paths and the
  // empty string are ignored. A relative directory resolves against the working directory, and
  // ".." and "." are removed from paths.
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> dir;
    std::vector<std::string> files;
  } cases[] = {
      {{P("proj/a.txt"), P("other")}, P("proj"), {P("proj/a.txt")}},
      {{P("other"), P("proj/a.txt")}, P("other"), {P("proj/a.txt")}},
      {{P("other"), P("proj"), P("proj/b.txt"), P("proj/a.txt")}, P("other"), {P("proj/b.txt"), P("proj/a.txt")}},
      {{"-x", "--flag", P("missing.txt"), ""}, std::nullopt, {}},
      {{"src"}, P("work/src"), {}},
      {{P("proj/../proj/./a.txt")}, P("proj"), {P("proj/a.txt")}},
  };
  // The relative case "src" resolves against this directory, giving work/src.
  test::ScopedCwd cwd(d / "work");
  for (const auto& c : cases) {
    // argv[0] is put in front because the scan skips the program name.
    std::vector<std::string> args = {"vorn"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto v = lib::scan_launch_args(args);
    EXPECT_EQ(v.dir, c.dir) << c.args.front();
    EXPECT_EQ(v.files, c.files) << c.args.front();
  }
}

TEST(LaunchValues, HandedOutOnceAndSeedTheRegistry) {
  test::TempDir d;
  d.write("proj/a.txt", "a");
  d.write("proj/b.txt", "b");
  test::ScopedEnv home("HOME", (d / "home").string());
  d.mkdir("home");
  ipc::App app;
  lib::register_states(app, lib::scan_launch_args({"vorn", (d / "proj").string(), (d / "proj/a.txt").string(),
                                                   (d / "proj/b.txt").string()}));
  // The scan's launch directory and HOME are both authorised in the registry once the states are
  // registered.
  auto& reg = app.must_state<modules::workspace::WorkspaceRegistry>();
  EXPECT_TRUE(reg.is_path_authorized(d / "proj"));
  EXPECT_TRUE(reg.is_path_authorized(d / "home"));

  EXPECT_EQ(test::submit(app, "get_launch_dir", json::object()).body, json((d / "proj").string()).dump());
  // Each launch value is handed out once: a second call answers null for the directory and an
  // empty list for the files.
  EXPECT_EQ(test::submit(app, "get_launch_dir", json::object()).body, "null");
  EXPECT_EQ(test::submit(app, "get_launch_files", json::object()).body,
            json({(d / "proj/a.txt").string(), (d / "proj/b.txt").string()}).dump());
  EXPECT_EQ(test::submit(app, "get_launch_files", json::object()).body, "[]");
}

TEST(Dispatch, NamesMatchExactly) {
  ipc::App app;
  lib::register_states(app, {});
  // Names that differ only in case, trailing space or length, the empty name and a plugin-style
  // name all miss. The answer quotes the name exactly as it was sent.
  for (std::string name : {"Get_launch_dir", "get_launch_dir ", "get_launch", "", "plugin:store|get"}) {
    auto a = test::submit(app, name, json::object());
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.body, "Command " + name + " not found");
  }
  EXPECT_NE(lib::find_command("wsl_home"), nullptr);
  EXPECT_EQ(lib::find_command("wsl_hom"), nullptr);
}

TEST(Dispatch, ArgumentFailuresRunNothing) {
  test::TempDir d;
  ipc::App app;
  lib::register_states(app, {});
  auto& reg = app.must_state<modules::workspace::WorkspaceRegistry>();
  const auto roots = reg.roots().size();
  // The path decodes, the workspace does not: nothing is authorised.
  auto a = test::call(app, "workspace_authorize", {{"path", d.path().string()}, {"workspace", {{"kind", "WSL"}}}});
  EXPECT_EQ(a.body,
            "invalid args `workspace` for command `workspace_authorize`: unknown variant `WSL`, expected `local` or "
            "`wsl`");
  // An unchanged root count shows that a failure in the second argument stopped the command before
  // it authorised the first.
  EXPECT_EQ(reg.roots().size(), roots);
  a = test::call(app, "wsl_home", json::object());
  EXPECT_EQ(a.body, "invalid args `distro` for command `wsl_home`: command wsl_home missing required key distro");

  test::AnswerBox box;
  ipc::Request raw;
  raw.command = "workspace_authorize";
  // The payload is raw bytes rather than JSON. Dispatch still accepts the request, but it answers
  // with an argument error about the first key it needs, `path`.
  raw.payload = std::vector<uint8_t>{'x'};
  raw.app = &app;
  raw.responder = box.responder();
  ASSERT_TRUE(lib::dispatch_command(std::move(raw)));
  EXPECT_EQ(box.wait()->body,
            "invalid args `path` for command `workspace_authorize`: command workspace_authorize expected a value for "
            "key path but the IPC call used a bytes payload");
}
