// Terminal pipeline against the physical limit: the same work read raw from a pty in the same run.
//   bench_pty [--rounds N] [--case throughput|echo|memory] [--verbose]
// throughput: `seq 1 10000000` and 100 MB of printable text through `cat`, run as a session's whole
//        shell, bytes on onData per second, against a bare reader of a pty running the same command.
//        Rounds alternate ours and the peer; each line prints the medians.
// echo:  pty_write of one byte (through the window's ordered lane) to its echo on onData, with `cat` in
//        raw mode on the other side, at idle and while a second session floods; against writing and
//        reading the byte on a bare pty under the same load.
// memory: resident growth of this process for 50 idle bash sessions with shell integration, per
//        session, against the resident size of the shells themselves.
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench.hpp"
#include "lib/dispatch.hpp"
#include "modules/pty/pty.hpp"
#include "modules/pty/session.hpp"
#include "modules/workspace/registry.hpp"
#include "platform/pty.hpp"
#include "support/process.hpp"

using namespace vorn;
namespace fs = std::filesystem;
using bench::Clock;
using bench::die;
using namespace std::chrono_literals;

namespace {

// Counts the bytes of every channel, remembers the exits, and wakes whoever waits for either.
struct CountingSink : ipc::ChannelSink {
  std::mutex m;
  std::condition_variable cv;
  std::map<uint32_t, uint64_t> bytes;
  // The last bytes of each channel: enough for a prompt-end mark and the prompt after it.
  static constexpr size_t kTail = 256;
  std::map<uint32_t, std::string> tail;
  std::map<uint32_t, bool> exited;

  bool send_bytes(uint32_t id, std::span<const uint8_t> b) override {
    {
      std::lock_guard l(m);
      bytes[id] += b.size();
      auto& t = tail[id];
      const size_t keep = std::min<size_t>(b.size(), kTail);
      t.append(reinterpret_cast<const char*>(b.data() + b.size() - keep), keep);
      if (t.size() > kTail) t.erase(0, t.size() - kTail);
    }
    cv.notify_all();
    return true;
  }
  bool send_json(uint32_t id, const ipc::json&) override {
    {
      std::lock_guard l(m);
      exited[id] = true;
    }
    cv.notify_all();
    return true;
  }
  uint64_t count(uint32_t id) {
    std::lock_guard l(m);
    return bytes[id];
  }
};

// Typed input takes the window's road: the ordered lane, then the command.
void type(ipc::App& app, uint32_t id, std::string_view bytes) {
  ipc::Request req;
  req.command = "pty_write";
  req.payload = std::vector<uint8_t>(bytes.begin(), bytes.end());
  req.headers.emplace_back("x-pty-id", std::to_string(id));
  req.app = &app;
  req.responder = ipc::Responder([](ipc::Answer a) {
    if (!a.ok) die("pty_write: " + a.body);
  });
  lib::submit(std::move(req));
}

struct Session {
  uint32_t id = 0, data = 0, exit = 0;
};

uint32_t g_next_channel = 1;

// The key the sessions' shell marks carry, and the mark that ends a prompt.
constexpr std::string_view kMarkKey = "0123456789abcdef0123456789abcdef";
const std::string kPromptEnd = "\x1b]133;" + std::string(kMarkKey) + ";B";

// A session of `shell`. A POSIX sh runs `script` as its start-up file (ENV): the script's `exec` makes
// the command the session's whole output.
Session open_session(ipc::App& app, const std::shared_ptr<CountingSink>& sink, const std::string& shell,
                     const std::optional<std::string>& script = std::nullopt) {
  Session s;
  s.data = g_next_channel++;
  s.exit = g_next_channel++;
  std::optional<test::ScopedEnv> env;
  if (script) env.emplace("ENV", *script);
  const std::string id = bench::call(
      app, "pty_open",
      {{"cols", 200}, {"rows", 50}, {"shell", shell}, {"markKey", kMarkKey},
       {"onData", "__CHANNEL__:" + std::to_string(s.data)},
       {"onExit", "__CHANNEL__:" + std::to_string(s.exit)}},
      sink);
  s.id = ipc::json::parse(id).get<uint32_t>();
  return s;
}

std::string write_script(const fs::path& dir, const std::string& name, const std::string& text) {
  const fs::path p = dir / name;
  std::ofstream(p) << text << "\n";
  return p.string();
}

struct Run {
  double seconds = 0;
  uint64_t bytes = 0;
};

// The peer: the command spawned straight on a pty, read as fast as it goes.
struct RawPty {
  std::shared_ptr<platform::PtyMaster> master;
  std::optional<proc::Child> child;
  explicit RawPty(const std::string& command) {
    auto m = platform::PtyMaster::open(50, 200);
    if (!m) die("open pty: " + m.error());
    master = *m;
    proc::Spec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", command};
    spec.group = proc::Spec::Group::NewSession;
    proc::Stdio io;
    io.tty_path = master->slave_path();
    auto c = proc::Child::spawn(spec, io);
    if (!c) die("spawn: " + c.error());
    child.emplace(std::move(*c));
  }
  // Reads up to n bytes (all when n is 0) or until the output ends; false at the end.
  bool read(std::vector<char>& buf, uint64_t* total, uint64_t until = 0) {
    for (;;) {
      pollfd p{master->fd(), POLLIN, 0};
      ::poll(&p, 1, -1);
      const ssize_t n = ::read(master->fd(), buf.data(), buf.size());
      if (n > 0) {
        *total += static_cast<uint64_t>(n);
        if (until != 0 && *total >= until) return true;
      } else if (!(n < 0 && (errno == EAGAIN || errno == EINTR))) {
        return false;
      }
    }
  }
};

Run raw_throughput(const std::string& command) {
  const auto t0 = Clock::now();
  RawPty raw(command);
  std::vector<char> buf(modules::pty::kReadChunk);
  Run r;
  raw.read(buf, &r.bytes);
  raw.child->wait();
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  return r;
}

Run our_throughput(ipc::App& app, const std::shared_ptr<CountingSink>& sink, const std::string& script) {
  const auto t0 = Clock::now();
  const Session s = open_session(app, sink, "/bin/sh", script);
  {
    std::unique_lock l(sink->m);
    sink->cv.wait(l, [&] { return sink->exited[s.exit]; });
  }
  Run r;
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.bytes = sink->count(s.data);
  return r;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

constexpr int kEchoSamples = 500;
// Echoes every byte as it comes; "R" says the terminal is raw.
constexpr const char* kCatRaw = "stty raw -echo; printf R; exec cat";

// Milliseconds from typing each byte to seeing it on onData.
std::vector<double> our_echo(ipc::App& app, const std::shared_ptr<CountingSink>& sink, const std::string& script) {
  const Session s = open_session(app, sink, "/bin/sh", script);
  auto echoed = [&](char c, uint64_t before) {
    std::unique_lock l(sink->m);
    sink->cv.wait(l, [&] { return sink->bytes[s.data] > before && sink->tail[s.data].back() == c; });
  };
  // The terminal is raw and cat reading once the script's mark arrives.
  echoed('R', 0);
  std::vector<double> ms;
  for (int i = 0; i < kEchoSamples; ++i) {
    const char c = static_cast<char>('a' + i % 26);
    const uint64_t before = sink->count(s.data);
    const auto t0 = Clock::now();
    type(app, s.id, std::string_view(&c, 1));
    echoed(c, before);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    std::this_thread::sleep_for(2ms);  // a fast typist's rhythm, not a paste
  }
  bench::call(app, "pty_close", {{"id", s.id}}, sink);
  return ms;
}

std::vector<double> raw_echo() {
  RawPty raw(kCatRaw);
  std::vector<char> buf(64);
  uint64_t total = 0;
  auto send = [&](char c) {
    while (::write(raw.master->fd(), &c, 1) != 1) std::this_thread::sleep_for(10us);
  };
  raw.read(buf, &total, 1);
  std::vector<double> ms;
  for (int i = 0; i < kEchoSamples; ++i) {
    const char c = static_cast<char>('a' + i % 26);
    const auto t0 = Clock::now();
    send(c);
    raw.read(buf, &total, total + 1);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    std::this_thread::sleep_for(2ms);
  }
  proc::Child::kill_group(raw.child->share(), SIGKILL);
  raw.child->wait();
  return ms;
}

long resident_kib(pid_t pid) {
  std::ifstream in(pid == 0 ? std::string("/proc/self/statm") : "/proc/" + std::to_string(pid) + "/statm");
  long size = 0, res = 0;
  in >> size >> res;
  return res * (sysconf(_SC_PAGESIZE) / 1024);
}

void wait_until(const std::function<bool()>& cond, std::chrono::seconds limit, const char* what) {
  const auto end = Clock::now() + limit;
  while (!cond()) {
    if (Clock::now() > end) die(std::string("timed out waiting for ") + what);
    std::this_thread::sleep_for(10ms);
  }
}

struct Bench {
  std::shared_ptr<ipc::App> app;
  std::shared_ptr<modules::pty::PtyState> state;
  fs::path dir, text;
  int rounds = 5;
  bool verbose = false;
};

void throughput(Bench& b) {
  for (const auto& [name, cmd] : {std::pair<std::string, std::string>{"seq 1 10000000", "seq 1 10000000"},
                                  {"cat 100 MB printable", "cat " + b.text.string()}}) {
    const std::string script = write_script(b.dir, "run.sh", "exec " + cmd);
    std::vector<double> ours, raw;
    uint64_t our_bytes = 0, raw_bytes = 0;
    for (int r = 0; r < b.rounds; ++r) {
      auto sink = std::make_shared<CountingSink>();
      const Run peer = raw_throughput("exec " + cmd);
      const Run us = our_throughput(*b.app, sink, script);
      raw.push_back(static_cast<double>(peer.bytes) / peer.seconds);
      ours.push_back(static_cast<double>(us.bytes) / us.seconds);
      raw_bytes = peer.bytes;
      our_bytes = us.bytes;
      if (b.verbose)
        std::printf("  round %d: %.1f MB/s, raw %.1f MB/s\n", r + 1, ours.back() / 1e6, raw.back() / 1e6);
    }
    bench::print_ratio(name, "raw pty", {bench::median(ours) / 1e6, bench::median(raw) / 1e6}, "MB/s");
    if (our_bytes != raw_bytes)
      std::printf("  delivered %llu bytes, the raw reader read %llu\n", static_cast<unsigned long long>(our_bytes),
                  static_cast<unsigned long long>(raw_bytes));
  }
}

void echo(Bench& b) {
  const std::string cat_script = write_script(b.dir, "cat.sh", kCatRaw);
  auto echo_sink = std::make_shared<CountingSink>();
  const auto idle_ours = our_echo(*b.app, echo_sink, cat_script);
  const auto idle_raw = raw_echo();

  auto flood_sink = std::make_shared<CountingSink>();
  const Session flood =
      open_session(*b.app, flood_sink, "/bin/sh",
                   write_script(b.dir, "flood.sh", "exec sh -c 'while :; do cat " + b.text.string() + "; done'"));
  wait_until([&] { return flood_sink->count(flood.data) > (16u << 20); }, 30s, "the flood");
  const auto busy_ours = our_echo(*b.app, echo_sink, cat_script);
  const auto busy_raw = raw_echo();
  const uint64_t flooded = flood_sink->count(flood.data);
  bench::call(*b.app, "pty_close", {{"id", flood.id}}, flood_sink);

  for (const auto& [name, ours, raw] :
       {std::tuple{"echo p50 idle", percentile(idle_ours, 0.5), percentile(idle_raw, 0.5)},
        std::tuple{"echo p99 idle", percentile(idle_ours, 0.99), percentile(idle_raw, 0.99)},
        std::tuple{"echo p50 under flood", percentile(busy_ours, 0.5), percentile(busy_raw, 0.5)},
        std::tuple{"echo p99 under flood", percentile(busy_ours, 0.99), percentile(busy_raw, 0.99)}})
    bench::print_ratio(name, "raw pty", {ours, raw});
  std::printf("  (%d keystrokes each; the flood delivered %.0f MB meanwhile; output after a quiet spell is sent"
              " at once, sustained output once per 4 ms; goal p99 < 10 ms under flood)\n",
              kEchoSamples, static_cast<double>(flooded) / 1e6);
  if (!b.state->threads->wait_idle(30s)) die("session threads still running");
}

void memory(Bench& b) {
  constexpr int kIdle = 50;
  auto sink = std::make_shared<CountingSink>();
  const long before = resident_kib(0);
  std::vector<Session> idle;
  for (int i = 0; i < kIdle; ++i) idle.push_back(open_session(*b.app, sink, "/usr/bin/bash"));
  // Idle means at the prompt: every shell has drawn its prompt and gone quiet.
  wait_until(
      [&] {
        std::lock_guard l(sink->m);
        for (const auto& s : idle)
          if (sink->tail[s.data].find(kPromptEnd) == std::string::npos) return false;
        return true;
      },
      60s, "the prompts");
  std::this_thread::sleep_for(500ms);
  const long after = resident_kib(0);
  long shells = 0;
  b.state->sessions.each(
      [&](uint32_t, const modules::pty::PtySession& s) { shells += resident_kib(static_cast<pid_t>(s.pid)); });
  const double ours = static_cast<double>(after - before) / kIdle, peer = static_cast<double>(shells) / kIdle;
  bench::print_ratio("resident per idle session", "bash", {ours, peer}, "KiB");
  std::printf("  (ours: this process's growth for %d bash sessions; peer: one bash's own resident size;"
              " goal < 1024 KiB)\n",
              kIdle);
  bench::call(*b.app, "pty_close_all", ipc::json::object(), sink);
  if (!b.state->threads->wait_idle(30s)) die("session threads still running");
}

}  // namespace

int main(int argc, char** argv) {
  Bench b;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
      b.rounds = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--case") == 0 && i + 1 < argc)
      only = argv[++i];
    else if (std::strcmp(argv[i], "--verbose") == 0)
      b.verbose = true;
    else
      die(std::string("unknown argument ") + argv[i]);
  }

  // The shells write their integration scripts and history under a home of their own.
  const test::TempDir home;
  b.dir = home.path();
  fs::create_directories(b.dir / ".local/share/fish/generated_completions");
  const test::ScopedEnv env[] = {{"HOME", b.dir.string()},
                                 {"XDG_CONFIG_HOME", (b.dir / ".config").string()},
                                 {"XDG_DATA_HOME", (b.dir / ".local/share").string()},
                                 {"XDG_CACHE_HOME", (b.dir / ".cache").string()},
                                 {"HISTFILE", (b.dir / ".history").string()},
                                 {"SHELL", "/usr/bin/bash"}};

  b.app = std::make_shared<ipc::App>();
  b.state = std::make_shared<modules::pty::PtyState>();
  b.app->states().manage(b.state);
  auto registry = std::make_shared<modules::workspace::WorkspaceRegistry>();
  (void)registry->authorize_root(b.dir);
  b.app->states().manage(registry);

  b.text = b.dir / "text";
  {
    std::mt19937 rng(7);
    std::ofstream out(b.text, std::ios::binary);
    std::string line(100, '\n');
    for (size_t written = 0; written < (100u << 20); written += line.size()) {
      for (size_t k = 0; k + 1 < line.size(); ++k) line[k] = static_cast<char>(' ' + rng() % 95);
      out << line;
    }
  }

  if (only.empty() || only == "throughput") throughput(b);
  if (only.empty() || only == "echo") echo(b);
  if (only.empty() || only == "memory") memory(b);
  return 0;
}
