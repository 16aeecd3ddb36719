// Background jobs: the output ring, offsets, kill of the whole group, listing, and the refusals.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "modules/shell/background.hpp"
#include "shell/fixture.hpp"

using namespace vorn;
using namespace vorn::modules::shell;
using ipc::json;

TEST(OutputRing, WrapsAndCounts) {
  OutputRing ring(8, 2);
  struct Step {
    std::string push;
    std::string held;
    uint64_t total, dropped;
  } steps[] = {
      {"abc", "abc", 3, 0},           // grows from the reserve
      {"defgh", "abcdefgh", 8, 0},    // exactly full
      {"ij", "cdefghij", 10, 2},      // the oldest go
      {"k", "defghijk", 11, 3},
      {"0123456789", "23456789", 21, 13},  // a chunk past the cap keeps its own tail only
      {"", "23456789", 21, 13},
      {"xyz", "56789xyz", 24, 16},  // wraps inside the storage
  };
  for (const auto& s : steps) {
    ring.push(s.push);
    EXPECT_EQ(ring.read_from(0), s.held) << s.push;
    EXPECT_EQ(ring.total(), s.total);
    EXPECT_EQ(ring.dropped(), s.dropped);
    EXPECT_EQ(ring.start(), s.total - s.held.size());
    EXPECT_LE(ring.capacity(), 8u);
  }
  EXPECT_EQ(ring.read_from(5), "xyz");
  EXPECT_EQ(ring.read_from(8), "");
  EXPECT_EQ(ring.read_from(100), "");
  // The real ring reserves 64 KiB and never holds more than 4 MiB.
  OutputRing big;
  EXPECT_EQ(big.capacity(), 64u * 1024);
  big.push(std::string(5 * 1024 * 1024, 'x'));
  EXPECT_EQ(big.size(), 4u * 1024 * 1024);
  EXPECT_EQ(big.capacity(), 4u * 1024 * 1024);
}

namespace {

json logs(test::ShellFixture& f, uint32_t h, std::optional<uint64_t> since = std::nullopt) {
  json args = {{"handle", h}};
  if (since) args["sinceOffset"] = *since;
  return f.ok("shell_bg_logs", args);
}

// Waits until the job has ended and its output is all in (both pipes closed).
json finished(test::ShellFixture& f, uint32_t h, uint64_t total) {
  json last;
  EXPECT_TRUE(test::eventually([&] {
    last = logs(f, h);
    return last["exited"] == true && last["next_offset"] == total;
  })) << last.dump().substr(0, 300);
  return last;
}

bool port_free(uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// A listener in a grandchild of the job's shell that prints its port and then waits for ever.
std::string listener(const std::string& port_file) {
  return "perl -MIO::Socket::INET -e '$s = IO::Socket::INET->new(LocalAddr => q{127.0.0.1:0}, Listen => 1) or die;"
         " open(F, q{>" + port_file + ".tmp}); print F $s->sockport; close F; rename q{" + port_file + ".tmp}, q{" +
         port_file + "}; sleep 1000'";
}

}  // namespace

TEST(BackgroundJob, OffsetsAndTheDroppedWindow) {
  test::ShellFixture f;
  const uint32_t h = f.ok("shell_bg_spawn", {{"command", "head -c 5242880 /dev/zero | tr '\\0' a"}}).get<uint32_t>();
  auto all = finished(f, h, 5u << 20);
  EXPECT_EQ(all["bytes"].get<std::string>().size(), 4u << 20);
  EXPECT_EQ(all["dropped"], 1u << 20);
  EXPECT_EQ(all["exit_code"], 0);
  // Caught up: nothing new, the same offset.
  auto same = logs(f, h, 5u << 20);
  EXPECT_EQ(same["bytes"], "");
  EXPECT_EQ(same["next_offset"], 5u << 20);
  // Fallen behind: everything still held, from the window's start.
  EXPECT_EQ(logs(f, h, 10)["bytes"].get<std::string>().size(), 4u << 20);
  // Inside the window: from that offset.
  EXPECT_EQ(logs(f, h, (5u << 20) - 3)["bytes"], "aaa");
  // Past the end: nothing, and the real end.
  auto past = logs(f, h, 1ull << 40);
  EXPECT_EQ(past["bytes"], "");
  EXPECT_EQ(past["next_offset"], 5u << 20);
}

TEST(BackgroundJob, BothStreamsIncrementally) {
  test::ShellFixture f;
  test::TempDir tmp;
  const auto go = tmp / "go";
  const uint32_t h = f.ok("shell_bg_spawn", {{"command", "printf out; printf err >&2; while [ ! -e '" + go.string() +
                                                             "' ]; do sleep 0.01; done; printf '\\303'; exit 7"},
                                             {"cwd", f.root.string()}})
                         .get<uint32_t>();
  json first;
  ASSERT_TRUE(test::eventually([&] { return (first = logs(f, h))["next_offset"] == 6; }));
  std::string both = first["bytes"];
  std::sort(both.begin(), both.end());
  EXPECT_EQ(both, "eorrtu");
  EXPECT_EQ(first["exited"], false);
  EXPECT_EQ(first["exit_code"], nullptr);
  tmp.write("go", "");
  auto last = finished(f, h, 7);
  // Half a character shows as U+FFFD; the offset counts raw bytes.
  EXPECT_EQ(logs(f, h, 6)["bytes"], "\xEF\xBF\xBD");
  EXPECT_EQ(last["exit_code"], 7);
  EXPECT_EQ(f.call("shell_bg_logs", {{"handle", h}, {"sinceOffset", 7}}).body,
            R"({"bytes":"","next_offset":7,"dropped":0,"exited":true,"exit_code":7})");
}

TEST(BackgroundJob, KillEndsTheWholeGroupAndFreesThePort) {
  test::ShellFixture f;
  test::TempDir tmp;
  // One server holds the job's pipes; the next was started with its output redirected, so the shell has
  // already ended when the kill comes; the last left the job's group and session.
  const std::string held = (tmp / "held").string(), detached = (tmp / "detached").string(),
                    escaped = (tmp / "escaped").string();
  const uint32_t a = f.ok("shell_bg_spawn", {{"command", listener(held) + " & wait"}}).get<uint32_t>();
  const uint32_t b = f.ok("shell_bg_spawn", {{"command", listener(detached) + " >/dev/null 2>&1 &"}}).get<uint32_t>();
  const uint32_t c = f.ok("shell_bg_spawn", {{"command", "setsid " + listener(escaped) + " & wait"}}).get<uint32_t>();
  for (const auto& [file, handle] : {std::pair{held, a}, std::pair{detached, b}, std::pair{escaped, c}}) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(file); }));
    const auto port = static_cast<uint16_t>(std::stoi(test::read_text(file)));
    EXPECT_FALSE(port_free(port));
    EXPECT_EQ(f.call("shell_bg_kill", {{"handle", handle}}).body, "null");
    EXPECT_TRUE(test::eventually([&] { return port_free(port); }));
    EXPECT_TRUE(test::eventually([&] { return logs(f, handle)["exited"] == true; }));
    EXPECT_EQ(f.call("shell_bg_kill", {{"handle", handle}}).body, "null");
  }
  EXPECT_EQ(logs(f, a)["exit_code"], 137);  // ended by the kill's signal
  EXPECT_EQ(logs(f, b)["exit_code"], 0);    // had ended on its own
  EXPECT_EQ(logs(f, c)["exit_code"], 137);
}

namespace {

size_t open_descriptors() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

}  // namespace

TEST(BackgroundJob, EndedJobsHoldNoDescriptors) {
  test::ShellFixture f;
  // Half of each round ends on its own, half is killed; the records stay listed.
  auto round = [&] {
    std::vector<uint32_t> handles;
    for (int i = 0; i < 5; ++i) {
      handles.push_back(f.ok("shell_bg_spawn", {{"command", "echo done"}}).get<uint32_t>());
      const uint32_t h = f.ok("shell_bg_spawn", {{"command", "sleep 60"}}).get<uint32_t>();
      f.call("shell_bg_kill", {{"handle", h}});
      handles.push_back(h);
    }
    for (uint32_t h : handles) EXPECT_TRUE(test::eventually([&] { return logs(f, h)["exited"] == true; }));
  };
  round();  // the first round also starts the threads and descriptors that the process keeps
  const size_t before = open_descriptors();
  round();
  round();
  EXPECT_TRUE(test::eventually([&] { return open_descriptors() <= before; }))
      << open_descriptors() << " open, " << before << " before";
  EXPECT_EQ(f.ok("shell_bg_list", json::object()).size(), 30u);
}

TEST(BackgroundJob, ListOrderAndRefusals) {
  test::ShellFixture f;
  EXPECT_EQ(f.call("shell_bg_list", json::object()).body, "[]");
  std::vector<uint32_t> handles;
  for (int i = 0; i < 3; ++i)
    handles.push_back(f.ok("shell_bg_spawn", {{"command", " exit " + std::to_string(i) + " "}}).get<uint32_t>());
  EXPECT_EQ(handles, (std::vector<uint32_t>{1, 2, 3}));
  for (uint32_t h : handles) finished(f, h, 0);
  const uint32_t with_cwd = f.ok("shell_bg_spawn", {{"command", "sleep 30"}, {"cwd", f.root.string() + "/."}}).get<uint32_t>();
  EXPECT_EQ(with_cwd, 4u);
  auto list = f.ok("shell_bg_list", json::object());
  ASSERT_EQ(list.size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(list[i]["handle"], i + 1);
    EXPECT_EQ(list[i]["command"], "exit " + std::to_string(i));
    EXPECT_EQ(list[i]["cwd"], nullptr);
    EXPECT_EQ(list[i]["exited"], true);
    EXPECT_EQ(list[i]["exit_code"], static_cast<int>(i));
    EXPECT_GT(list[i]["started_at_ms"].get<uint64_t>(), 1600000000000u);
  }
  EXPECT_NE(f.call("shell_bg_list", json::object()).body.find(R"({"handle":4,"command":"sleep 30","cwd":")"),
            std::string::npos);  // member order
  EXPECT_EQ(list[3]["cwd"], f.root.string() + "/.");  // as given
  EXPECT_EQ(list[3]["exited"], false);
  EXPECT_EQ(list[3]["exit_code"], nullptr);

  // The directory check comes before the command; then the blank and empty cwd.
  const std::pair<json, std::string> refusals[] = {
      {{{"command", "   "}, {"cwd", f.root.string()}}, "empty command"},
      {{{"command", "   "}, {"cwd", f.outside.string()}}, "cwd is outside the authorized workspace: " + f.outside.string()},
      {{{"command", "ls"}, {"cwd", ""}}, "cwd is not a directory: "},
      {{{"command", "ls"}, {"cwd", "  "}}, "cwd is not a directory:   "},
      {{{"command", "ls"}, {"workspace", {{"kind", "wsl"}, {"distro", ".x"}}}}, "unsafe WSL distro name: .x"},
  };
  for (const auto& [args, text] : refusals) EXPECT_EQ(f.call("shell_bg_spawn", args).body, text) << args.dump();
  EXPECT_EQ(f.call("shell_bg_logs", {{"handle", 99}}).body, "no background handle");
  EXPECT_EQ(f.call("shell_bg_kill", {{"handle", 99}}).body, "null");
}

TEST(BackgroundJob, Wsl) {
  test::ShellFixture f;
  const uint32_t h = f.ok("shell_bg_spawn", {{"command", "printf '%s' \"$WSL_DISTRO_NAME\""},
                                             {"cwd", "/home/me/proj"},
                                             {"workspace", {{"kind", "wsl"}, {"distro", "Deb"}}}})
                         .get<uint32_t>();
  EXPECT_EQ(finished(f, h, 3)["bytes"], "Deb");
  EXPECT_NE(f.wsl_log_text().find("-d\nDeb\n--cd\n/home/me/proj\n--exec\nsh\n-lc\n"), std::string::npos);
}

TEST(BackgroundJob, TheStateOwnsItsJobs) {
  test::TempDir tmp;
  pid_t pid = 0;
  {
    test::ShellFixture f;
    const auto pidfile = tmp / "pid";
    f.ok("shell_bg_spawn", {{"command", "sleep 60 & echo $! > '" + pidfile.string() + "'; wait"}});
    ASSERT_TRUE(test::eventually([&] { return !test::read_text(pidfile).empty(); }));
    pid = std::stoi(test::read_text(pidfile));
    EXPECT_TRUE(test::process_alive(pid));
  }
  EXPECT_TRUE(test::eventually([&] { return !test::process_alive(pid); }));
}

TEST(BackgroundJob, LateOutputOfLeftoversAndNoZombieAfterwards) {
  test::ShellFixture f;
  const uint32_t h = f.ok("shell_bg_spawn", {{"command", "(sleep 0.2; echo late) & echo early"}}).get<uint32_t>();
  const pid_t shell = f.state().jobs.find(h)->child.pid();
  auto last = finished(f, h, 11);
  EXPECT_EQ(last["bytes"], "early\nlate\n");
  EXPECT_EQ(last["exit_code"], 0);
  // Once nothing is left in its group the exited shell is reaped.
  EXPECT_TRUE(test::eventually([&] { return !std::filesystem::exists("/proc/" + std::to_string(shell)); }));
}
