// Terminal sessions end to end: real shells in real pseudo terminals through the dispatcher.
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "modules/pty/session.hpp"
#include "pty/pty_fixture.hpp"
#include "support/log.hpp"

namespace vorn::test {
namespace {

using ipc::json;
using namespace std::chrono_literals;

bool alive(pid_t pid) {
  // A zombie has been killed already; only a process still running counts.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  const auto p = line.rfind(')');
  return p != std::string::npos && p + 2 < line.size() && line[p + 2] != 'Z';
}

bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

// A /bin/sh session that runs `script` as it starts, its output going to `page`.
ipc::Answer open_script_session(PtyBench& b, const std::filesystem::path& script, std::shared_ptr<ipc::ChannelSink> page) {
  ScopedEnv env("ENV", script.string());
  return test::call(b.app(), "pty_open",
                    {{"cols", 80}, {"rows", 24}, {"shell", "/bin/sh"}, {"onData", "__CHANNEL__:1"}, {"onExit", "__CHANNEL__:2"}},
                    std::move(page));
}

// At the prompt of a bash session, starts `sleep 1000 &`; its pid, or 0.
pid_t start_background_sleep(PtyBench& b, const PtySessionHandle& s) {
  if (!b.wait_output(s, b.mark("A")) || !b.write(s.id, "sleep 1000 & echo BG=$!.\r").ok) return 0;
  pid_t bg = 0;
  wait_until([&] {
    std::smatch m;
    const std::string out = b.output(s);
    if (!std::regex_search(out, m, std::regex("BG=([0-9]+)\\."))) return false;
    bg = std::stoi(m[1]);
    return true;
  });
  return bg;
}

struct ShellCase {
  const char* shell;
  bool command_text;  // OSC 133 C carries the command line
};

class ShellSession : public ::testing::TestWithParam<ShellCase> {};

TEST_P(ShellSession, IntegrationMarksEchoResizeForegroundAndExit) {
  PtyBench b;
  const ShellCase c = GetParam();
  auto s = b.open(c.shell);
  ASSERT_NE(s.id, 0u);
  // The first prompt: command end is only written once a command ran; OSC 7 and A come first.
  auto at = b.wait_output(s, b.mark("A"));
  ASSERT_TRUE(at) << b.output(s);
  EXPECT_THAT(b.output(s), ::testing::HasSubstr(b.cwd_mark()));
  ASSERT_TRUE(b.wait_output(s, b.mark("B"), 0));

  // Typed input echoes and runs.
  ASSERT_TRUE(b.write(s.id, "printf '%s-%s\\n' mark 42\r").ok);
  at = b.wait_output(s, "mark-42", *at);
  ASSERT_TRUE(at) << b.output(s);
  if (c.command_text)
    EXPECT_THAT(b.output(s), ::testing::HasSubstr(b.mark("C;printf '%s-%s\\n' mark 42")));
  else
    EXPECT_THAT(b.output(s), ::testing::HasSubstr(b.mark("C")));
  at = b.wait_output(s, b.mark("D;0"), *at);
  ASSERT_TRUE(at) << b.output(s);

  // A resize reaches the terminal.
  auto r = b.call("pty_resize", {{"id", s.id}, {"cols", 101}, {"rows", 37}});
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.body, "null");
  ASSERT_TRUE(b.write(s.id, "stty size\r").ok);
  at = b.wait_output(s, "37 101", *at);
  ASSERT_TRUE(at) << b.output(s);
  ASSERT_TRUE(b.wait_output(s, b.mark("A"), *at));

  // No job at the prompt; one while sleep runs; none again after Ctrl-C.
  auto fg = [&] {
    auto a = b.call("pty_has_foreground_job", {{"id", s.id}});
    EXPECT_TRUE(a.ok) << a.body;
    return a.body == "true";
  };
  EXPECT_FALSE(fg());
  ASSERT_TRUE(b.write(s.id, "sleep 5\r").ok);
  ASSERT_TRUE(wait_until(fg));
  // The integration hooks' own short-lived children count as well, so the first true may be one of
  // them; sleep's own turn follows within its five seconds.
  EXPECT_TRUE(wait_until([&] { return b.call("pty_has_foreground_process", {{"id", s.id}}).body == "true"; }));
  const size_t mark = b.output(s).size();
  ASSERT_TRUE(b.write(s.id, "\x03").ok);
  ASSERT_TRUE(b.wait_output(s, b.mark("A"), mark));
  EXPECT_TRUE(wait_until([&] { return !fg(); }));

  ASSERT_TRUE(b.write(s.id, "exit 3\r").ok);
  EXPECT_EQ(b.wait_exit(s), 3);
  // The waiter removed the session.
  EXPECT_TRUE(wait_until([&] { return b.write(s.id, "x").body == "no session"; }));
}

// Output can print the integration's marks (a file shown with cat, a remote host): only marks with
// the session's key count, and no program started from the shell can learn the key.
TEST_P(ShellSession, OnlyMarksWithTheKeyCountAndProgramsNeverSeeIt) {
  PtyBench b;
  const ShellCase c = GetParam();
  const std::string key(PtyBench::kMarkKey);
  // The user's own start-up files export the prompt, which the integration puts its mark into.
  b.home().write(".bashrc", "export PS1='u$ '\n");
  b.home().write(".zshrc", "export PS1='u%% '\n");
  b.home().write("forged.txt",
                 "\x1b]133;D;0\x07\x1b]133;A\x07\x1b]7;file://localhost/other\x07\x1b]133;C;claude\x07"
                 "\x1b]133;fedcba9876543210fedcba9876543210;C;claude\x1b\\\x1b]133;" + key.substr(1) +
                     ";C;claude\x07\x1b]133;B\x07" "forged-end\n");
  auto s = b.open(c.shell);
  auto at = b.wait_output(s, b.mark("A"));
  ASSERT_TRUE(at) << b.output(s);

  ASSERT_TRUE(b.write(s.id, "cat forged.txt\r").ok);
  at = b.wait_output(s, "forged-end", *at);
  ASSERT_TRUE(at) << b.output(s);
  ASSERT_TRUE(b.wait_output(s, b.mark("A"), *at)) << b.output(s);
  // What programs started here see: their environment, and a child shell's variables.
  ASSERT_TRUE(b.write(s.id, "env > env.txt; sh -c 'set' > set.txt; bash -c 'declare -p' > declare.txt\r").ok);
  ASSERT_TRUE(wait_until([&] {
    return std::filesystem::exists(b.home().path() / "declare.txt") &&
           std::filesystem::file_size(b.home().path() / "declare.txt") > 0;
  }));
  ASSERT_TRUE(b.write(s.id, "exit 0\r").ok);
  EXPECT_EQ(b.wait_exit(s), 0);

  // The forged command start named an agent; nothing was started or ended.
  EXPECT_TRUE(b.sink().events().empty()) << b.sink().events().front().payload.dump();
  for (const char* file : {"env.txt", "set.txt", "declare.txt"}) {
    std::ifstream in(b.home().path() / file);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("VORN_TERMINAL"), std::string::npos) << file;
    EXPECT_EQ(text.find(key), std::string::npos) << file << ":\n" << text;
    EXPECT_EQ(text.find("VORN_MARK_KEY"), std::string::npos) << file;
  }
}

// A private terminal's shell writes no history file, not even one the user's start-up files name;
// the same command in a plain terminal is written there.
TEST_P(ShellSession, APrivateTerminalKeepsNoHistoryFile) {
  PtyBench b;
  const std::string shell = GetParam().shell;
  const auto home = b.home().path();
  std::ofstream(home / ".bashrc") << "HISTFILE=$HOME/user_history\n";
  std::ofstream(home / ".zshrc") << "HISTFILE=$HOME/user_history\nSAVEHIST=100\nsetopt INC_APPEND_HISTORY\n";
  const auto file = shell.ends_with("fish") ? home / ".local/share/fish/fish_history" : home / "user_history";
  for (const bool priv : {false, true}) {
    const std::string word = priv ? "private" : "plain";
    auto s = b.open(shell, {{"private", priv}});
    auto at = b.wait_output(s, b.mark("A"));
    ASSERT_TRUE(at) << b.output(s);
    ASSERT_TRUE(b.write(s.id, "echo mark-" + word + "\r").ok);
    ASSERT_TRUE(b.wait_output(s, b.mark("D;0"), *at)) << b.output(s);
    ASSERT_TRUE(b.write(s.id, "exit\r").ok);
    EXPECT_EQ(b.wait_exit(s), 0);
  }
  std::ifstream in(file);
  const std::string history((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_THAT(history, ::testing::HasSubstr("echo mark-plain"));
  EXPECT_THAT(history, ::testing::Not(::testing::HasSubstr("mark-private")));
}

INSTANTIATE_TEST_SUITE_P(Shells, ShellSession,
                         ::testing::Values(ShellCase{"/usr/bin/bash", false}, ShellCase{"/usr/bin/zsh", true},
                                           ShellCase{"/usr/bin/fish", true}),
                         [](const auto& info) { return std::string(info.param.shell).substr(9); });

TEST(PtySession, CloseEndsTheShellAndItsBackgroundJob) {
  PtyBench b;
  auto s = b.open("/usr/bin/bash");
  const pid_t bg = start_background_sleep(b, s);
  ASSERT_GT(bg, 0);
  ASSERT_TRUE(alive(bg));
  EXPECT_EQ(b.call("pty_close", {{"id", s.id}}).body, "null");
  EXPECT_TRUE(b.wait_exit(s));
  EXPECT_TRUE(wait_until([&] { return !alive(bg); })) << "background job survived the close";
  EXPECT_EQ(b.write(s.id, "x").body, "no session");
  // Closing it again is no error.
  EXPECT_EQ(b.call("pty_close", {{"id", s.id}}).body, "null");
}

// A command that still holds a session when it is closed releases the last reference itself; the
// teardown it starts waits for PTY_LIFECYCLE_LOCK like every other, here held by a slow pty_open.
TEST(PtySession, TheLastReleaseByACommandWaitsForTheLifecycleLock) {
  PtyBench b;
  auto s = b.open("/usr/bin/bash");
  // A job-control job has a group of its own: closing kills the shell's group, the teardown the rest.
  const pid_t bg = start_background_sleep(b, s);
  ASSERT_GT(bg, 0);
  auto held = b.state().sessions.find(s.id);
  ASSERT_TRUE(held);
  EXPECT_EQ(b.call("pty_close", {{"id", s.id}}).body, "null");
  ASSERT_TRUE(wait_until([&] { return held.use_count() == 1; }));
  ASSERT_TRUE(alive(bg));

  // A distribution whose wsl.exe answers only when told to keeps pty_open inside the lock.
  const TempDir bin;
  const auto started = bin.path() / "started", gate = bin.path() / "gate";
  const auto wsl = bin.write("wsl.exe", "#!/bin/sh\n: > '" + started.string() + "'\nwhile [ ! -e '" + gate.string() +
                                            "' ]; do sleep 0.01; done\necho 'no such distribution' >&2\nexit 1\n");
  std::filesystem::permissions(wsl, std::filesystem::perms::owner_all);
  ScopedEnv path("PATH", bin.path().string() + ":" + ::getenv("PATH"));
  ipc::Answer slow;
  std::thread opener([&] { slow = b.open_raw({{"workspace", {{"kind", "wsl"}, {"distro", "Gate"}}}}); });
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(started); }));

  held.reset();
  // The teardown cannot run while the lock is held: the job stays alive however long one looks.
  EXPECT_FALSE(wait_until([&] { return !alive(bg); }, 300ms)) << "the session was torn down outside the lifecycle lock";
  { std::ofstream touch(gate); }
  opener.join();
  EXPECT_EQ(slow.body, "no such distribution");
  EXPECT_TRUE(wait_until([&] { return !alive(bg); })) << "the teardown never ran";
}

TEST(PtySession, CloseAllReapsEverySession) {
  PtyBench b;
  EXPECT_EQ(b.call("pty_close_all", json::object()).body, "0");
  auto s1 = b.open("/usr/bin/bash");
  auto s2 = b.open("/usr/bin/zsh");
  ASSERT_TRUE(b.wait_output(s1, b.mark("A")));
  ASSERT_TRUE(b.wait_output(s2, b.mark("A")));
  EXPECT_EQ(b.call("pty_close_all", json::object()).body, "2");
  EXPECT_TRUE(b.wait_exit(s1));
  EXPECT_TRUE(b.wait_exit(s2));
  EXPECT_TRUE(b.state().threads->wait_idle(20s));
  EXPECT_EQ(b.call("pty_close_all", json::object()).body, "0");
}

TEST(PtySession, IdsCountUpAlsoPastAFailedOpen) {
  PtyBench b;
  auto bad = b.open_raw({{"cols", 0}, {"rows", 24}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.body, "Invalid argument (os error 22)");
  // Nothing was left behind by the failure.
  EXPECT_TRUE(b.state().sessions.empty());
  EXPECT_TRUE(b.state().threads->wait_idle(5s));
  PtySessionHandle h;
  auto good = b.open_raw({{"shell", "/usr/bin/bash"}}, &h);
  ASSERT_TRUE(good.ok) << good.body;
  EXPECT_EQ(good.body, "2");
  // A live session refuses a size of 0 as opening does, and keeps its size.
  for (const auto& [cols, rows] : {std::pair{0, 24}, std::pair{80, 0}})
    EXPECT_EQ(b.call("pty_resize", {{"id", h.id}, {"cols", cols}, {"rows", rows}}).body, "Invalid argument (os error 22)");
  EXPECT_EQ(b.call("pty_resize", {{"id", h.id}, {"cols", 80}, {"rows", 24}}).body, "null");
}

TEST(PtySession, TheMarkKeyIsTheCallersOrAFreshOne) {
  PtyBench b;
  auto bad = b.open_raw({{"shell", "/usr/bin/bash"}, {"markKey", "0123456789ABCDEF0123456789ABCDEF"}});
  EXPECT_EQ(bad.body, "invalid args `markKey` for command `pty_open`: expected 32 lower-case hexadecimal digits");
  EXPECT_FALSE(b.open_raw({{"shell", "/usr/bin/bash"}, {"markKey", ""}}).ok);
  EXPECT_TRUE(b.state().sessions.empty());
  // Without one the session makes its own: the integration still marks its prompts.
  PtySessionHandle h;
  ASSERT_TRUE(b.open_raw({{"shell", "/usr/bin/bash"}}, &h).ok);
  ASSERT_TRUE(wait_until([&] { return std::regex_search(b.output(h), std::regex("\x1b\\]133;[0-9a-f]{32};A")); }))
      << b.output(h);
  EXPECT_EQ(b.output(h).find(std::string(PtyBench::kMarkKey)), std::string::npos);
}

TEST(PtySession, BadInputAnswersItsTexts) {
  PtyBench b;
  EXPECT_EQ(b.write(99, "x").body, "no session");
  EXPECT_EQ(b.call("pty_resize", {{"id", 99}, {"cols", 80}, {"rows", 24}}).body, "no session");
  EXPECT_EQ(b.call("pty_has_foreground_job", {{"id", 99}}).body, "no session");
  EXPECT_EQ(b.call("pty_has_foreground_process", {{"id", 99}}).body, "no session");
  EXPECT_EQ(b.call("pty_close", {{"id", 99}}).body, "null");
  EXPECT_EQ(b.call("pty_resize", {{"id", 1}, {"rows", 30}}).body,
            "invalid args `cols` for command `pty_resize`: command pty_resize missing required key cols");
  auto big = b.call("pty_resize", {{"id", 1}, {"cols", 70000}, {"rows", 30}});
  EXPECT_THAT(big.body, ::testing::StartsWith("invalid args `cols` for command `pty_resize`: "));

  for (std::optional<std::string> h : {std::optional<std::string>("7a"), std::optional<std::string>("-7"),
                                       std::optional<std::string>("+"), std::optional<std::string>(" 7"),
                                       std::optional<std::string>("4294967296"), std::optional<std::string>()})
    EXPECT_EQ(b.write_with_header(h, "x").body, "pty_write: missing x-pty-id header") << h.value_or("<none>");
  EXPECT_EQ(b.write_with_header("+7", "x").body, "no session");
  EXPECT_EQ(b.call("pty_write", json::object()).body, "pty_write: missing x-pty-id header");

  // An unsafe distribution name is refused before anything is created.
  auto wsl = b.open_raw({{"workspace", {{"kind", "wsl"}, {"distro", "../x"}}}});
  EXPECT_EQ(wsl.body, "unsafe WSL distro name: ../x");
  EXPECT_TRUE(b.state().sessions.empty());
}

TEST(PtySession, UnusableCwdAndShellFallBack) {
  PtyBench b;
  const auto file = b.home().write("plain.txt", "x");
  const auto outside = TempDir();
  auto s1 = b.open("/usr/bin/bash", {{"cwd", file.string()}});
  auto s2 = b.open("/usr/bin/bash", {{"cwd", outside.path().string()}});
  // A program that is not an installed shell is not run, nor is a shell that is not there; the default is.
  auto s3 = b.open("/usr/bin/env");
  auto s4 = b.open("/no/such/zsh");
  for (auto* s : {&s1, &s2, &s3, &s4}) {
    ASSERT_TRUE(b.wait_output(*s, b.mark("A"))) << b.output(*s);
    ASSERT_TRUE(b.write(s->id, "pwd\r").ok);
  }
  // bash writes the command mark right before the command's output.
  EXPECT_TRUE(b.wait_output(s1, b.mark("C") + b.home().path().string() + "\r\n")) << b.output(s1);
  EXPECT_TRUE(b.wait_output(s2, b.mark("C") + outside.path().string() + "\r\n"));
  auto& reg = *b.app().state<modules::workspace::WorkspaceRegistry>();
  EXPECT_TRUE(reg.is_path_authorized(outside.path()));
  EXPECT_TRUE(b.wait_output(s3, b.mark("D;0")));
  EXPECT_TRUE(b.wait_output(s4, b.mark("D;0")));
}

TEST(PtySession, LargePasteToAShellThatDoesNotReadDoesNotBlock) {
  PtyBench b;
  auto s = b.open("/usr/bin/bash");
  auto other = b.open("/usr/bin/bash");
  ASSERT_TRUE(b.wait_output(s, b.mark("A")));
  ASSERT_TRUE(b.wait_output(other, b.mark("A")));
  ASSERT_TRUE(b.write(s.id, "sleep 30\r").ok);
  ASSERT_TRUE(wait_until([&] { return b.call("pty_has_foreground_job", {{"id", s.id}}).body == "true"; }));
  // Far beyond the terminal's input buffer: the answer comes at once and the rest waits in the queue.
  const std::string paste(4 << 20, 'p');
  auto a = b.write(s.id, paste);
  EXPECT_TRUE(a.ok) << a.body;
  ASSERT_TRUE(b.write(other.id, "echo still-typing\r").ok);
  EXPECT_TRUE(b.wait_output(other, "still-typing\r\n"));
}

TEST(PtySession, NotifyModeInsideASessionSignalsTheAgent) {
  PtyBench b;
  auto s = b.open("/usr/bin/bash");
  ASSERT_TRUE(b.wait_output(s, b.mark("A")));
  ASSERT_TRUE(b.write(s.id, std::string(VORN_BINARY) + " __vorn_notify codex attention\r").ok);
  // The command's end at the next prompt ends the agent too.
  ASSERT_TRUE(b.sink().wait_for_event([](const auto& ev) { return ev.size() >= 3; }));
  auto ev = b.sink().events();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].name, "vorn:agent-signal");
  EXPECT_EQ(ev[0].payload, (json{{"id", s.id}, {"kind", "started"}, {"agent", "codex"}}));
  EXPECT_EQ(ev[1].payload, (json{{"id", s.id}, {"kind", "attention"}, {"agent", nullptr}}));
  EXPECT_EQ(ev[2].payload, (json{{"id", s.id}, {"kind", "exited"}, {"agent", nullptr}}));
}

TEST(PtySession, AFakeAgentInZshYieldsItsSignalsInOrder) {
  PtyBench b;
  const auto agent = b.home().write("bin/claude-code",
                                    "#!/bin/sh\n"
                                    "printf '\\033]777;notify;Vorn;claude;working\\007'\n"
                                    "printf '\\033]777;notify;Vorn;claude;attention\\033\\\\'\n"
                                    "printf '\\033]9;4;1;50\\007'\n"
                                    "printf '\\033]777;notify;Vorn;claude;working\\007'\n"
                                    "printf '\\033]777;notify;Vorn;finished\\007'\n");
  std::filesystem::permissions(agent, std::filesystem::perms::owner_all);
  auto s = b.open("/usr/bin/zsh");
  ASSERT_TRUE(b.wait_output(s, b.mark("A")));
  ASSERT_TRUE(b.write(s.id, agent.string() + " --resume\r").ok);
  ASSERT_TRUE(b.sink().wait_for_event([](const auto& ev) { return ev.size() >= 5; }));
  std::vector<std::string> kinds;
  for (const auto& e : b.sink().events()) kinds.push_back(e.payload["kind"]);
  EXPECT_THAT(kinds, ::testing::ElementsAre("started", "attention", "working", "finished", "exited"));
  EXPECT_EQ(b.sink().events()[0].payload["agent"], "claude");
}

// A page that stops reading: after a while the session reads its shell again, holds at most the cap,
// and once the page reads again it gets the notice (a full reset first) and then the newest output.
// What was dropped is counted in the log, and with what arrived it adds up to what the shell printed.
TEST(PtySession, PendingOutputStaysBoundedWhileThePageDoesNotRead) {
  PtyBench b;
  const auto log_file = b.home().path() / "logs/Vorn.log";
  std::filesystem::create_directories(log_file.parent_path());
  log::init(log_file, false);
  struct StalledPage : ipc::ChannelSink {
    std::mutex m;
    std::condition_variable cv;
    bool reading = false;
    std::string data;
    bool send_bytes(uint32_t, std::span<const uint8_t> bytes) override {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return reading; });
      data.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      cv.notify_all();
      return true;
    }
    bool send_json(uint32_t, const ipc::json&) override { return true; }
  };
  auto page = std::make_shared<StalledPage>();
  constexpr size_t kPrinted = 16u << 20;
  const auto done = b.home().path() / "done";
  const auto script = b.home().write("flood.sh", "head -c " + std::to_string(kPrinted) + " /dev/zero | tr '\\0' x; printf END; : > " +
                                                     done.string() + "; exec cat\n");
  auto a = open_script_session(b, script, page);
  ASSERT_TRUE(a.ok) << a.body;
  // Once the shell has printed everything, the terminal holds at most a few kilobytes of it unread.
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(done); }, 60s));
  std::unique_lock lock(page->m);
  page->reading = true;
  page->cv.notify_all();
  ASSERT_TRUE(page->cv.wait_for(lock, 30s, [&] { return page->data.find("END") != std::string::npos; }));
  const std::string data = page->data;
  lock.unlock();

  const std::string notice(modules::pty::kBackpressureNotice);
  ASSERT_EQ(notice.size(), 54u);
  EXPECT_EQ(notice.substr(0, 2), "\x1b" "c");
  const size_t last = data.rfind(notice);
  ASSERT_NE(last, std::string::npos) << "no notice in " << data.size() << " bytes";
  const std::string newest = data.substr(last + notice.size());
  EXPECT_EQ(newest.find_first_not_of('x'), newest.size() - 3);
  EXPECT_LE(newest.size(), modules::pty::kPendingCap + (1u << 20));
  EXPECT_EQ(data.find(notice), last) << "the page missed nothing between two drops";
  size_t xs = 0;
  for (char c : data) xs += c == 'x';

  EXPECT_EQ(b.call("pty_close", {{"id", json::parse(a.body)}}).body, "null");
  ASSERT_TRUE(b.state().threads->wait_idle(30s));
  std::string logged;
  {
    std::ifstream in(log_file);
    logged.assign(std::istreambuf_iterator<char>(in), {});
  }
  log::shutdown();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(logged, m, std::regex(R"(\[WARN\] pty backpressure: dropped ([0-9]+) bytes \(cap 4194304\))")))
      << logged;
  // Each drop after the first also drops the notice of the one before.
  const size_t dropped = std::stoull(m[1]);
  ASSERT_GE(xs + dropped, kPrinted);
  EXPECT_EQ((xs + dropped - kPrinted) % notice.size(), 0u) << xs << " + " << dropped;
}

// The flusher has taken the shell's last output and is handing it to the page when the shell exits:
// the waiter finds nothing left to send, and its exit code must still wait for the flusher's message.
// A page that takes output in more slowly than the shell prints it gets all of it, in order: the shell
// waits for the page, as it would for any terminal, rather than have its output dropped.
TEST(PtySession, APageSlowerThanTheShellMissesNothing) {
  PtyBench b;
  struct SlowPage : RecordingSink {
    std::mutex m;
    std::string data;
    bool send_bytes(uint32_t id, std::span<const uint8_t> bytes) override {
      if (id != 1) return RecordingSink::send_bytes(id, bytes);
      std::this_thread::sleep_for(20ms);
      std::lock_guard lock(m);
      data.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      return true;
    }
    std::string text() {
      std::lock_guard lock(m);
      return data;
    }
  };
  auto page = std::make_shared<SlowPage>();
  constexpr size_t kPrinted = 3 * modules::pty::kPendingCap;
  const auto script = b.home().write(
      "flood.sh", "stty -echo -opost; head -c " + std::to_string(kPrinted) + " /dev/zero | tr '\\0' x; printf END; exec cat\n");
  auto a = open_script_session(b, script, page);
  ASSERT_TRUE(a.ok) << a.body;
  ASSERT_TRUE(wait_until([&] { return page->text().find("END") != std::string::npos; }, 60s));
  const std::string data = page->text();
  EXPECT_EQ(data.find(modules::pty::kBackpressureNotice), std::string::npos);
  const size_t first = data.find('x');
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(data.find_first_not_of('x', first), first + kPrinted) << "of " << data.size() << " bytes";
  EXPECT_EQ(b.call("pty_close", {{"id", json::parse(a.body)}}).body, "null");
}

TEST(PtySession, TheExitCodeWaitsForTheOutputTheFlusherIsSending) {
  PtyBench b;
  struct Page : RecordingSink {
    std::function<void()> on_first_output;
    std::atomic<bool> first{true};
    uint32_t exit_channel = 2;
    bool send_bytes(uint32_t id, std::span<const uint8_t> bytes) override {
      if (first.exchange(false)) {
        on_first_output();
        // Give the exit code every chance to overtake these bytes.
        wait_for(
            [&](const auto& msgs) {
              return std::any_of(msgs.begin(), msgs.end(), [&](const auto& m) { return m.channel == exit_channel; });
            },
            300ms);
      }
      return RecordingSink::send_bytes(id, bytes);
    }
  };
  auto page = std::make_shared<Page>();
  const auto script = b.home().write("tail.sh", "stty -echo; printf TAIL; read line; exit 0\n");
  std::atomic<uint32_t> id{0};
  page->on_first_output = [&] {
    while (id == 0) std::this_thread::sleep_for(1ms);  // pty_open has not answered yet
    EXPECT_TRUE(b.write(id, "\n").ok);
  };
  auto a = open_script_session(b, script, page);
  ASSERT_TRUE(a.ok) << a.body;
  id = json::parse(a.body).get<uint32_t>();
  ASSERT_TRUE(page->wait_for([](const auto& msgs) {
    return std::any_of(msgs.begin(), msgs.end(), [](const auto& m) { return m.channel == 2; });
  }));
  std::string before_exit;
  for (const auto& m : page->messages()) {
    if (m.channel == 2) break;
    if (m.bytes) before_exit += *m.bytes;
  }
  EXPECT_EQ(before_exit, "TAIL");
}

// Every byte a shell prints before it exits reaches onData before onExit, however the flusher and the
// waiter interleave; shells that end before they are registered take the same road.
TEST(PtySession, TheLastOutputArrivesBeforeTheExitCode) {
  PtyBench b;
  std::string tail;
  for (int i = 0; i < 400; ++i) tail += "t" + std::to_string(i) + ",";
  const auto env_file = b.home().write("tail.sh", "printf '%s' '" + tail + "'; printf 'END'; exit 0\n");
  ScopedEnv env("ENV", env_file.string());
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  constexpr int kRounds = 200, kParallel = 8;  // instrumented builds look for races, not for rare orders
#else
  constexpr int kRounds = 1000, kParallel = 8;
#endif
  int bad = 0;
  for (int round = 0; round < kRounds / kParallel; ++round) {
    std::vector<PtySessionHandle> batch;
    for (int k = 0; k < kParallel; ++k) {
      PtySessionHandle h;
      auto a = b.open_raw({{"shell", "/bin/sh"}}, &h);
      ASSERT_TRUE(a.ok) << a.body;
      batch.push_back(h);
    }
    for (const auto& h : batch) {
      ASSERT_TRUE(b.wait_exit(h)) << "no exit";
      std::string seen;
      bool exit_seen = false, after = false;
      for (const auto& m : b.sink().messages()) {
        if (m.channel == h.exit_channel) exit_seen = true;
        if (m.channel == h.data_channel && m.bytes) {
          if (exit_seen) after = true;
          seen += *m.bytes;
        }
      }
      if (after || seen.find(tail + "END") == std::string::npos) ++bad;
    }
  }
  EXPECT_EQ(bad, 0);
}

// Output that begins after a quiet spell leaves at once (the echo of a key, typed however fast);
// output that keeps coming waits for the end of the gather interval that the last message began, so
// a stream travels in few messages.
TEST(FlushPacer, SendsAfterAQuietSpellAtOnceAndGathersWhatKeepsComing) {
  using modules::pty::FlushPacer;
  const FlushPacer::Clock::time_point t0{std::chrono::hours(1)};
  FlushPacer fresh;
  EXPECT_EQ(fresh.send_at(t0, 0us), t0) << "a session's first output";
  struct Case {
    std::chrono::microseconds since_last_message, lull, wait;
  };
  for (const Case c : {Case{0us, 10us, 4000us}, Case{1000us, 10us, 3000us}, Case{3999us, 999us, 1us},
                       Case{4000us, 0us, 0us}, Case{50000us, 0us, 0us}, Case{1000us, 1000us, 0us},
                       Case{2000us, 1900us, 0us}}) {
    FlushPacer p;
    p.sent(t0);
    const auto now = t0 + c.since_last_message;
    EXPECT_EQ(p.send_at(now, c.lull) - now, c.wait)
        << c.since_last_message.count() << " us after the last message, " << c.lull.count() << " us of silence";
  }
}

}  // namespace
}  // namespace vorn::test
