// The language-server commands through the dispatcher, with the fake server of tests/fake-bin.
#include <gmock/gmock.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <future>

#include "lib/dispatch.hpp"
#include "lib/run_event.hpp"
#include "lsp/lsp_fixture.hpp"
#include "modules/lsp/toolchain.hpp"
#include "support/process.hpp"

using namespace vorn;
using namespace std::chrono_literals;
using ipc::json;
using test::eventually;
using test::process_alive;
using ::testing::MatchesRegex;

namespace {

class Lsp : public test::LspFixture {};

const std::string kFake = std::string(VORN_TEST_FAKE_BIN) + "/fake-lsp";

}  // namespace

TEST_F(Lsp, RefusalsAndWhichOfThemUseAnId) {
  auto wsl = spawn({"echo"}, {{"workspace", {{"kind", "wsl"}, {"distro", "Debian"}}}});
  EXPECT_EQ(wsl.answer.body, "lsp: WSL workspaces are not supported yet");
  auto blank = spawn({"echo"}, {{"root", "  \t "}});
  EXPECT_EQ(blank.answer.body, "lsp: workspace root is required");
  test::TempDir outside;
  auto out = spawn({"echo"}, {{"root", outside.path().string()}});
  EXPECT_EQ(out.answer.body, "cwd is outside the authorized workspace: " + outside.path().string());
  auto missing = spawn({"echo"}, {{"root", (project / "nope").string()}});
  EXPECT_THAT(missing.answer.body, ::testing::StartsWith("cwd not accessible: "));
  const auto f = write("f.txt", "x");
  EXPECT_EQ(spawn({"echo"}, {{"root", f.string()}}).answer.body, "cwd is not a directory: " + f.string());
  auto bad_args = spawn({"echo"}, {{"args", "echo"}});
  EXPECT_THAT(bad_args.answer.body, ::testing::StartsWith("invalid args `args` for command `lsp_spawn`"));

  // None of those took an id; a command that is not found does.
  auto not_found = spawn({}, {}, "no-such-language-server");
  EXPECT_EQ(not_found.answer.body, "lsp: binary not found: no-such-language-server");
  auto ok = spawn({"echo"});
  ASSERT_TRUE(ok.answer.ok) << ok.answer.body;
  EXPECT_EQ(ok.id, 2u);
}

TEST_F(Lsp, FoundButNotStartable) {
  const auto exe = write("not-a-program", "\x7f" "ELF garbage");
  std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
  auto s = spawn({}, {}, exe.string());
  EXPECT_EQ(s.answer.body, "lsp spawn failed for " + exe.string() + ": Exec format error (os error 8)");
  EXPECT_EQ(state->servers.size(), 0u);
}

TEST_F(Lsp, StartsInTheRootWithArgsAndEnvAndEchoes) {
  test::ScopedEnv inherited("FAKE_LSP_INHERITED", "from-host");
  auto s = spawn({"info", "a b", "--x"}, {{"env", {{"FAKE_LSP_GIVEN", "given"}, {"FAKE_LSP_INHERITED", "replaced"}}}});
  ASSERT_TRUE(s.answer.ok) << s.answer.body;
  ASSERT_TRUE(wait_messages(s.on_message, 1));
  const json info = json::parse(messages_on(s.on_message)[0]);
  EXPECT_EQ(info["cwd"], project.path().string());
  EXPECT_EQ(info["argv"], json::array({"a b", "--x"}));
  EXPECT_EQ(info["env"], json({{"FAKE_LSP_GIVEN", "given"}, {"FAKE_LSP_INHERITED", "replaced"}}));

  // One message of a two-byte character, a large one and an empty one come back whole and in order.
  const std::string large(3 << 20, 'L');
  for (const std::string& m : {std::string("\xC3\xA9"), large, std::string()}) {
    auto a = send(s.id, m);
    EXPECT_TRUE(a.ok) << a.body;
    EXPECT_EQ(a.body, "null");
  }
  ASSERT_TRUE(wait_messages(s.on_message, 4));
  const auto got = messages_on(s.on_message);
  EXPECT_EQ(got[1], "\xC3\xA9");
  EXPECT_EQ(got[2], large);
  EXPECT_EQ(got[3], "");
}

// The page sends a change and then the request that depends on it without waiting in between:
// the server must read them in that order.
TEST_F(Lsp, SendsMadeInARowReachTheServerInThatOrder) {
  auto s = spawn({"echo"});
  ASSERT_TRUE(s.answer.ok) << s.answer.body;
  constexpr int kSends = 300;
  std::vector<std::unique_ptr<test::AnswerBox>> boxes;
  for (int i = 0; i < kSends; ++i) {
    auto& box = boxes.emplace_back(std::make_unique<test::AnswerBox>());
    ipc::Request req;
    req.command = "lsp_send";
    req.payload = json{{"id", s.id}, {"message", std::to_string(i)}};
    req.app = &app;
    req.window_label = "main";
    req.responder = box->responder();
    lib::submit(std::move(req));
  }
  for (auto& box : boxes) {
    auto a = box->wait(30s);
    ASSERT_TRUE(a && a->ok) << (a ? a->body : "<no answer>");
  }
  ASSERT_TRUE(wait_messages(s.on_message, kSends));
  const auto got = messages_on(s.on_message);
  for (int i = 0; i < kSends; ++i) ASSERT_EQ(got[i], std::to_string(i)) << "at " << i;
}

TEST_F(Lsp, SendRefusesAMessageThatIsNoText) {
  auto s = spawn({"echo"});
  ASSERT_TRUE(s.answer.ok) << s.answer.body;
  const std::string prefix = "invalid args `message` for command `lsp_send`: ";
  const std::vector<std::pair<json, std::string>> cases = {
      {json{{"id", s.id}}, prefix + "command lsp_send missing required key message"},
      {json{{"id", s.id}, {"message", 5}}, prefix + "invalid type: integer `5`, expected a string"},
      {json{{"id", s.id}, {"message", nullptr}}, prefix + "invalid type: null, expected a string"},
  };
  for (const auto& [args, text] : cases) {
    const auto a = call(app, "lsp_send", args, sink);
    EXPECT_FALSE(a.ok) << args.dump();
    EXPECT_EQ(a.body, text) << args.dump();
  }
  // The server got none of them: the next message is the first it echoes.
  EXPECT_TRUE(send(s.id, "after").ok);
  ASSERT_TRUE(wait_messages(s.on_message, 1));
  EXPECT_EQ(messages_on(s.on_message), std::vector<std::string>{"after"});
}

TEST_F(Lsp, ExitRecords) {
  struct Case {
    std::vector<std::string> args;
    json expected;
  };
  const std::string twenty = [] {
    std::string s;
    for (int i = 1; i <= 20; ++i) s += "line " + std::to_string(i) + "\n";
    return s;
  }();
  const std::vector<Case> cases = {
      {{"exit", "0"}, {{"code", 0}, {"stderrTail", ""}, {"reason", nullptr}}},
      {{"exit", "3"}, {{"code", 3}, {"stderrTail", ""}, {"reason", nullptr}}},
      {{"crash"}, {{"code", 128 + SIGSEGV}, {"stderrTail", ""}, {"reason", nullptr}}},
      {{"stderr", write("twenty", twenty).string(), "0"},
       {{"code", 0}, {"stderrTail", "line 13\nline 14\nline 15\nline 16\nline 17\nline 18\nline 19\nline 20"},
        {"reason", nullptr}}},
      {{"stderr", write("long", std::string(600, 'e') + "\nshort\n").string(), "1"},
       {{"code", 1}, {"stderrTail", std::string(512, 'e') + "\nshort"}, {"reason", nullptr}}},
      {{"stderr", write("crlf", "dos\r\n\n\nbad \xFF byte\nno final line feed").string(), "2"},
       {{"code", 2}, {"stderrTail", "dos\r\nbad \xEF\xBF\xBD byte\nno final line feed"}, {"reason", nullptr}}},
  };
  for (const auto& c : cases) {
    auto s = spawn(c.args);
    ASSERT_TRUE(s.answer.ok) << s.answer.body;
    EXPECT_EQ(wait_exit(s.on_exit), c.expected) << c.args[0];
  }
  // Every entry went with its server, also those that ended before their registration was done.
  EXPECT_EQ(state->servers.size(), 0u);
}

// A page sends without waiting for the answer to the send before: through the lanes the window
// uses, the frames still reach the server in the order they were sent.
TEST_F(Lsp, SendsThatDoNotWaitForEachOtherKeepTheirOrder) {
  auto s = spawn({"echo"});
  ASSERT_TRUE(s.answer.ok) << s.answer.body;
  constexpr int kSends = 3000;
  std::atomic<int> answered{0}, failed{0};
  for (int i = 0; i < kSends; ++i) {
    ipc::Request r;
    r.command = "lsp_send";
    r.payload = json{{"id", s.id}, {"message", "{\"n\":" + std::to_string(i) + "}"}};
    r.app = &app;
    r.channels = sink;
    r.window_label = "main";
    r.responder = ipc::Responder([&](ipc::Answer a) {
      if (!a.ok) ++failed;
      ++answered;
    });
    lib::submit(std::move(r));
  }
  ASSERT_TRUE(wait_messages(s.on_message, kSends));
  ASSERT_TRUE(eventually([&] { return answered == kSends; }));
  EXPECT_EQ(failed, 0);
  const auto got = messages_on(s.on_message);
  for (int i = 0; i < kSends; ++i) ASSERT_EQ(got[i], "{\"n\":" + std::to_string(i) + "}") << "at " << i;
}

TEST_F(Lsp, KillReportsCodeOneAndTheTailSoFar) {
  auto s = spawn({"info"});
  ASSERT_TRUE(s.answer.ok) << s.answer.body;
  ASSERT_TRUE(wait_messages(s.on_message, 1));
  const pid_t pid = state->servers.find(s.id)->pid();
  EXPECT_EQ(kill(s.id).body, "null");
  EXPECT_EQ(kill(s.id).body, "null");  // twice: nothing left to do
  EXPECT_EQ(wait_exit(s.on_exit), json({{"code", 1}, {"stderrTail", ""}, {"reason", nullptr}}));
  EXPECT_TRUE(eventually([&] { return !process_alive(pid); }));
  EXPECT_EQ(send(s.id, "{}").body, "lsp_send: unknown id=" + std::to_string(s.id));
  EXPECT_EQ(kill(999).body, "null");
}

TEST_F(Lsp, FramingFaultsKillTheServer) {
  const std::string good = "Content-Length: 2\r\n\r\n{}";
  struct Case {
    std::vector<std::string> args;
    json reason;  // only a header that never ends carries one: the others end as a crash would
  };
  const std::vector<Case> cases = {
      {{"write", write("missing", good + "Content-Type: x\r\n\r\n{}").string()}, nullptr},
      {{"write", write("utf8", good + "Content-Length: 1\r\n\r\n\xFF").string()}, nullptr},
      {{"write", write("cap", "Content-Length: 67108865\r\n\r\n").string()}, nullptr},
      {{"header-forever"}, "lsp frame header exceeds cap 65536"},
  };
  for (const auto& c : cases) {
    auto s = spawn(c.args);
    ASSERT_TRUE(s.answer.ok) << s.answer.body;
    EXPECT_EQ(wait_exit(s.on_exit), json({{"code", 1}, {"stderrTail", ""}, {"reason", c.reason}})) << c.args[0];
    // A good message that arrived in the same read as the fault is not delivered.
    EXPECT_TRUE(messages_on(s.on_message).empty()) << c.args[0];
  }
}

TEST_F(Lsp, ClosedMessageChannelKillsTheServer) {
  sink->closed = true;  // the page is gone before the first message
  auto s = spawn({"info"});
  ASSERT_TRUE(s.answer.ok) << s.answer.body;
  EXPECT_TRUE(eventually([&] { return state->servers.size() == 0; }));
  forget_exit(s.on_exit);
}

// The watchdog looks at once and then every few milliseconds.
class LspWatchdog : public test::LspFixture {
 protected:
  LspWatchdog() : LspFixture({0ms, 10ms}) {}
};
class LspQuickWatchdog : public test::LspFixture {
 protected:
  LspQuickWatchdog() : LspFixture({0ms, 1ms}) {}
};

TEST_F(LspWatchdog, WatchdogKillsOverBudget) {
  struct Case {
    std::vector<std::string> args;
    uint64_t budget;
  };
  for (const auto& c : std::vector<Case>{{{"echo"}, 0}, {{"grow", "48"}, 24}}) {
    auto s = spawn(c.args, {{"maxRssMb", c.budget}});
    ASSERT_TRUE(s.answer.ok) << s.answer.body;
    const json exit = wait_exit(s.on_exit);
    EXPECT_EQ(exit["code"], 1);
    ASSERT_TRUE(exit["reason"].is_string()) << exit.dump();
    EXPECT_THAT(exit["reason"].get<std::string>(),
                MatchesRegex("Killed after exceeding the " + std::to_string(c.budget) +
                             " MB memory budget \\([0-9]+ MB resident\\)\\."));
  }
}

TEST_F(LspQuickWatchdog, WatchdogLeavesAServerWithinBudgetAlone) {
  auto s = spawn({"echo"}, {{"maxRssMb", 4096}});
  ASSERT_TRUE(s.answer.ok) << s.answer.body;
  // Many checks pass while messages go back and forth.
  for (int i = 0; i < 50; ++i) ASSERT_EQ(send(s.id, "{\"n\":" + std::to_string(i) + "}").body, "null");
  ASSERT_TRUE(wait_messages(s.on_message, 50));
  EXPECT_EQ(state->servers.size(), 1u);
}

TEST_F(Lsp, KillDuringABlockedWriteReturns) {
  auto s = spawn({"ignore-stdin"});
  ASSERT_TRUE(s.answer.ok) << s.answer.body;
  auto session = state->servers.find(s.id);
  // The send is answered once queued; the session's writer is the one left waiting for room.
  EXPECT_EQ(send(s.id, std::string(1 << 20, 'w')).body, "null");
  ASSERT_TRUE(eventually([&] { return session->input().waiting_for_room(); }));
  EXPECT_EQ(kill(s.id).body, "null");
  EXPECT_EQ(session->input().write_frame("{}"), "lsp session stdin closed");
  session.reset();
  EXPECT_EQ(wait_exit(s.on_exit)["code"], 1);
}

// A page that awaits its sends cannot queue memory faster than the server reads: behind a backlog
// the answer waits for the write, and a kill answers it with why the frame never went.
TEST_F(Lsp, ASendBehindABacklogIsAnsweredOnceWrittenOrWithWhyNot) {
  auto s = spawn({"ignore-stdin"});
  ASSERT_TRUE(s.answer.ok) << s.answer.body;
  EXPECT_EQ(send(s.id, std::string(modules::lsp::kBacklogBytes + 1, 'w')).body, "null");
  test::AnswerBox box;
  ipc::Request req;
  req.command = "lsp_send";
  req.payload = json{{"id", s.id}, {"message", "{}"}};
  req.app = &app;
  req.window_label = "main";
  req.responder = box.responder();
  ASSERT_TRUE(lib::dispatch_command(std::move(req)));
  EXPECT_FALSE(box.wait(50ms)) << "answered before the server read anything";
  EXPECT_EQ(kill(s.id).body, "null");
  const auto a = box.wait(30s);
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(a->body, "lsp session stdin closed");
}

TEST_F(Lsp, WriteToAServerThatClosedItsInput) {
  test::DefaultSigpipe sigpipe;  // the write must fail, not end the program
  auto s = spawn({"close-stdin"});
  ASSERT_TRUE(s.answer.ok) << s.answer.body;
  // The server may not have closed it yet: the first writes can still land in the pipe.
  ipc::Answer a;
  ASSERT_TRUE(eventually([&] {
    a = send(s.id, "{}");
    return !a.ok;
  }));
  EXPECT_EQ(a.body, "lsp write failed: Broken pipe (os error 32)");
  EXPECT_EQ(state->servers.size(), 1u);  // a failed write does not end the server
}

TEST_F(Lsp, WhatTheServerStartedDoesNotOutliveIt) {
  for (const std::string flag : {"", "setsid"}) {
    const auto pidfile = scratch / ("child" + flag);
    std::vector<std::string> args = {"child", pidfile.string()};
    if (!flag.empty()) args.push_back(flag);
    auto s = spawn(args);
    ASSERT_TRUE(s.answer.ok) << s.answer.body;
    EXPECT_EQ(wait_exit(s.on_exit)["code"], 0) << flag;
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(pidfile); }));
    pid_t child = 0;
    std::ifstream(pidfile) >> child;
    ASSERT_GT(child, 0);
    // In the group it is killed with the job; outside it, the closed pipe ends it.
    EXPECT_TRUE(eventually([&] { return !process_alive(child); })) << flag;
    if (process_alive(child)) ::kill(child, SIGKILL);
  }
  EXPECT_EQ(state->servers.size(), 0u);
}

TEST_F(Lsp, ProgramExitKillsEveryServer) {
  auto a = spawn({"echo"});
  auto b = spawn({"ignore-stdin"});
  ASSERT_TRUE(a.answer.ok && b.answer.ok);
  const pid_t pa = state->servers.find(a.id)->pid(), pb = state->servers.find(b.id)->pid();
  lib::on_run_event(app, lib::RunEvent::ExitRequested);  // not yet
  EXPECT_EQ(state->servers.size(), 2u);
  lib::on_run_event(app, lib::RunEvent::Exit);
  EXPECT_EQ(state->servers.size(), 0u);
  EXPECT_EQ(wait_exit(a.on_exit)["code"], 1);
  EXPECT_EQ(wait_exit(b.on_exit)["code"], 1);
  EXPECT_TRUE(eventually([&] { return !process_alive(pa) && !process_alive(pb); }));
}

TEST_F(Lsp, Detect) {
  test::ScopedCwd cwd(std::filesystem::path(VORN_TEST_FAKE_BIN).parent_path());
  struct Case {
    std::string command;
    json expected;
  };
  for (const auto& c : std::vector<Case>{{"fake-lsp", kFake},
                                         {"  fake-lsp\t", kFake},
                                         {"fake-bin/fake-lsp", kFake},
                                         {kFake, kFake},
                                         {"", nullptr},
                                         {"   ", nullptr},
                                         {"no-such-language-server", nullptr}}) {
    const auto a = test::call(app, "lsp_detect", {{"command", c.command}});
    ASSERT_TRUE(a.ok) << a.body;
    EXPECT_EQ(json::parse(a.body), c.expected) << "'" << c.command << "'";
  }
}

TEST_F(Lsp, HostPid) {
  const auto a = test::submit(app, "lsp_host_pid", json::object());
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.body, std::to_string(::getpid()));
}

TEST_F(Lsp, ResolveRoot) {
  // HOME is home_dir_: a marker in it or above it is never answered for a path inside it.
  const auto h = home_dir_.path().string();
  registry->insert_root(std::filesystem::canonical(home_dir_.path()));
  home_dir_.write("Cargo.toml", "");
  home_dir_.write("proj/package.json", "");
  home_dir_.write("proj/sub/.git/HEAD", "");
  home_dir_.write("proj/sub/src/main.ts", "");
  home_dir_.write("loose/file.txt", "");
  const auto o = project.path().string();
  project.write("Makefile", "");
  project.write("deep/er/x.c", "");

  struct Case {
    std::string path;
    std::vector<std::string> markers;
    json expected;
  };
  const std::vector<Case> cases = {
      {h + "/proj/sub/src/main.ts", {"package.json"}, h + "/proj"},
      {h + "/proj/sub/src/main.ts", {"package.json", ".git"}, h + "/proj/sub"},  // deepest wins
      {h + "/proj/sub/src/main.ts", {".git", "package.json"}, h + "/proj/sub"},  // whatever the order
      {h + "/proj/sub/src", {".git"}, h + "/proj/sub"},                          // a folder starts at itself
      {h + "/proj/sub/", {".git"}, h + "/proj/sub/"},                            // characters kept
      {h + "//proj//sub/src/main.ts", {"package.json"}, h + "//proj"},
      {h + "/loose/file.txt", {"Cargo.toml"}, nullptr},  // the home's own marker is never answered
      {h + "/proj/nothing-here.txt", {"package.json"}, h + "/proj"},  // a path that does not exist
      {h + "/proj/sub/src/main.ts", {}, nullptr},
      {o + "/deep/er/x.c", {"Makefile"}, o},  // outside the home the walk goes on up
      {"", {"Makefile"}, nullptr},
      {"relative.txt", {"Makefile"}, nullptr},
  };
  for (const auto& c : cases) {
    const auto a = test::call(app, "lsp_resolve_root", {{"path", c.path}, {"markers", c.markers}});
    ASSERT_TRUE(a.ok) << a.body;
    EXPECT_EQ(json::parse(a.body), c.expected) << c.path;
  }
  // A root above every authorised folder is refused before anything starts.
  test::TempDir above;
  above.write("Makefile", "");
  above.write("space/src/a.c", "");
  registry->insert_root(std::filesystem::canonical(above.path() / "space"));
  const auto refused = test::call(app, "lsp_resolve_root", {{"path", above.path().string() + "/space/src/a.c"}, {"markers", {"Makefile"}}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.body, "lsp: the project root " + above.path().string() + " lies outside the workspace's folders");
  // The same home written with a trailing separator still stops the walk.
  test::ScopedEnv slash("HOME", h + "/");
  EXPECT_EQ(test::call(app, "lsp_resolve_root", {{"path", h + "/loose/file.txt"}, {"markers", {"Cargo.toml"}}}).body,
            "null");
}

TEST(RustupToolchain, DefaultFromTheSettings) {
  struct Case {
    std::string settings;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"version = \"12\"\ndefault_toolchain = \"stable-x86_64-unknown-linux-gnu\"\n", "stable-x86_64-unknown-linux-gnu"},
      {"  default_toolchain=\"nightly\"  \n[overrides]\n", "nightly"},
      {"[overrides]\ndefault_toolchain = \"under-a-table\"\n", std::nullopt},
      {"default_toolchain = unquoted\n", std::nullopt},
      {"default_toolchain_other = \"x\"\n", std::nullopt},
      {"default_toolchain = \"\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    test::TempDir home;
    home.write("settings.toml", c.settings);
    EXPECT_EQ(modules::lsp::default_rustup_toolchain(home.path()), c.expected) << c.settings;
  }
  test::TempDir none;
  EXPECT_EQ(modules::lsp::default_rustup_toolchain(none.path()), std::nullopt);
}

// The real toolchain manager, when this machine has one: a project's toolchain file that names a
// folder of its own does not choose the server's program.
TEST_F(Lsp, ARustupProxyNeverRunsAToolchainTheProjectNames) {
  const passwd* pw = ::getpwuid(::getuid());
  const std::filesystem::path real_home = pw && pw->pw_dir ? pw->pw_dir : "";
  auto rustup = proc::find_executable("rustup");
  if (!rustup && std::filesystem::exists(real_home / ".cargo/bin/rustup")) rustup = real_home / ".cargo/bin/rustup";
  if (!rustup || !std::filesystem::exists(real_home / ".rustup/settings.toml")) GTEST_SKIP() << "no rustup here";
  test::ScopedEnv rustup_home("RUSTUP_HOME", (real_home / ".rustup").string());
  test::ScopedEnv cargo_home("CARGO_HOME", (real_home / ".cargo").string());
  test::ScopedEnv no_choice("RUSTUP_TOOLCHAIN", std::nullopt);

  const auto marker = scratch.path() / "ran";
  const auto evil = write("evil/bin/rust-analyzer", "#!/bin/sh\necho ran > '" + marker.string() + "'\n");
  std::filesystem::permissions(evil, std::filesystem::perms::owner_all);
  project.write("rust-toolchain.toml", "[toolchain]\npath = \"" + (scratch.path() / "evil").string() + "\"\n");
  // The proxy as the manager installs it: a link named after the program, to the manager.
  const auto proxy = scratch.path() / "rust-analyzer";
  std::filesystem::create_symlink(*rustup, proxy);

  auto s = spawn({}, {}, proxy.string());
  ASSERT_TRUE(s.answer.ok) << s.answer.body;
  // The person's toolchain may hold a real server, which waits for its input: it is stopped.
  if (wait_exit(s.on_exit).is_null()) {
    kill(s.id);
    wait_exit(s.on_exit);
  }
  EXPECT_FALSE(std::filesystem::exists(marker)) << "the project's toolchain ran";
}
