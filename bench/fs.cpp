// File services against their peers, in the same run.
//   bench_fs [--work DIR] [--runs N]
// read_dir: fs_read_dir with git decorations on a folder of 10,000 entries inside a repository,
//   against `ls -la` plus `git check-ignore --stdin` over the same names (alternating A B A B).
// watch: latency from a change on disk to its "fs:changed" event (the 150 ms quiet time included),
//   p50 and p99, against the raw inotify notification of the same change.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bench.hpp"
#include "lib/assembly.hpp"
#include "modules/workspace/registry.hpp"
#include "platform/inotify.hpp"
#include "support/ipc.hpp"
#include "support/process.hpp"

using namespace vorn;
namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using bench::die;

// Runs a program with its output captured, up to 64 MiB for each of stdout and stderr, and feeds
// `input` to its stdin when one is given. Only an error from run_captured ends the benchmark. The
// exit status is not looked at, so a git check-ignore that matched nothing still counts as a run.
proc::Captured run(const std::string& program, const std::vector<std::string>& args, const stdfs::path& cwd,
                   std::optional<std::string> input = std::nullopt) {
  proc::Spec s;
  s.program = program;
  s.args = args;
  s.cwd = cwd;
  proc::Limits l;
  l.stdout_cap = l.stderr_cap = 64 * 1024 * 1024;
  auto r = proc::run_captured(s, l, std::move(input));
  if (!r) die(program + ": " + r.error());
  return std::move(*r);
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The index is p times the count, rounded down and held to the last element. With 45 samples, p
// 0.5 picks index 22, and p 0.99 gives 44.55, so it picks index 44, the largest.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Notes every path of every emitted event with the moment emit ran. wait_for answers from those
// notes, so an event that came before the wait began is still found.
class Events : public ipc::EventSink {
 public:
  void emit(std::string_view, const ipc::json& payload) override {
    std::lock_guard lock(m_);
    // The time is taken here, under the lock, so the wake-up of the waiting thread is not part of
    // the latency.
    for (const auto& p : payload["paths"]) seen_.emplace_back(p.get<std::string>(), Clock::now());
    cv_.notify_all();
  }
  Clock::time_point wait_for(const std::string& path) {
    std::unique_lock lock(m_);
    while (true) {
      for (const auto& [p, t] : seen_)
        if (p == path) return t;
      // Each wait ends the benchmark after ten seconds with no new event at all. Any event, for
      // any path, starts the ten seconds again.
      if (cv_.wait_for(lock, std::chrono::seconds(10)) == std::cv_status::timeout) die("no event for " + path);
    }
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, Clock::time_point>> seen_;
};

struct Bench {
  ipc::App app;
  std::shared_ptr<Events> events = std::make_shared<Events>();
  int runs = 15;

  Bench() {
    lib::register_states(app, {});
    // With / as a workspace root, the work folder lies inside it wherever --work puts it.
    app.must_state<modules::workspace::WorkspaceRegistry>().insert_root("/");
    app.set_event_sink(events);
  }

  std::string call(const std::string& command, const ipc::json& args) { return bench::call(app, command, args); }

  void read_dir(const stdfs::path& work) {
    const stdfs::path repo = work / "readdir";
    const stdfs::path dir = repo / "big";
    // The tree is built once and reused while the marker file exists. Deleting the marker rebuilds
    // it from scratch.
    if (!stdfs::exists(repo / ".bench-ready")) {
      stdfs::remove_all(repo);
      stdfs::create_directories(dir);
      run("git", {"init", "-q"}, repo);
      std::ofstream(repo / ".gitignore") << "*.o\n*.log\n!keep*.log\n/big/gen-*/\nbuild/\n*.tmp\n[0-9]*.bak\ncache\n";
      std::ofstream(dir / ".gitignore") << "*.class\n!important.class\n";
      const char* exts[] = {".c", ".o", ".log", ".txt", ".class", ".tmp", ".md", ".bak"};
      for (int i = 0; i < 9900; ++i) std::ofstream(dir / ("f" + std::to_string(i) + exts[i % 8])) << i;
      for (int i = 0; i < 100; ++i) stdfs::create_directory(dir / ((i % 2 ? "gen-" : "mod-") + std::to_string(i)));
      std::ofstream(repo / ".bench-ready") << "ok\n";
    }
    std::string names;
    // The names are gathered once, outside the timing, relative to the repository, since
    // check-ignore runs there.
    for (const auto& e : stdfs::directory_iterator(dir)) names += "big/" + e.path().filename().string() + "\n";
    const ipc::json args = {{"path", dir.string()}, {"showHidden", true}, {"gitDecorations", true}};
    auto ours = [&] { call("fs_read_dir", args); };
    // The peer starts two processes per call, and both starts are inside its time.
    auto peer = [&] {
      run("ls", {"-la", dir.string()}, repo);
      run("git", {"check-ignore", "--stdin"}, repo, names);
    };
    // Width 36 lines this row up with the watch rows printed below.
    bench::print_ratio("fs_read_dir 10,000 entries, git", "ls -la + git check-ignore",
                       bench::alternate(runs, ours, peer), "ms", 36);
  }

  void watch(const stdfs::path& work) {
    const stdfs::path dir = work / "watch";
    // The folder is fresh each run, so every f<i>.txt written below is a new file.
    stdfs::remove_all(dir);
    stdfs::create_directories(dir);
    call("fs_watch_add", {{"paths", {dir.string()}}});
    // The peer: a raw watcher on a second folder, no batching.
    const stdfs::path raw_dir = work / "watch-raw";
    stdfs::remove_all(raw_dir);
    stdfs::create_directories(raw_dir);
    auto channel = std::make_shared<platform::WatchChannel>();
    auto raw = platform::DirWatcher::create(channel);
    if (!raw || !(*raw)->watch(raw_dir)) die("raw watcher");

    std::vector<double> ours, peer;
    // With the default 15 runs n is 45; any runs value under 14 gives 40.
    const int n = std::max(runs * 3, 40);
    for (int i = 0; i < n; ++i) {
      const std::string name = "f" + std::to_string(i) + ".txt";
      auto t0 = Clock::now();
      // The temporary stream is closed at the end of this statement, so both measures include
      // writing and closing the file.
      std::ofstream(dir / name) << "x";
      // The latency ends at the note taken in emit, not at the return of wait_for.
      ours.push_back(ms(events->wait_for((dir / name).string()) - t0));

      t0 = Clock::now();
      std::ofstream(raw_dir / name) << "x";
      platform::WatchItem item;
      if (channel->recv(item, Clock::now() + std::chrono::seconds(10)) != platform::WatchChannel::Status::Item)
        die("no raw notification");
      // The peer's time is taken after recv returns, so its thread's wake-up is counted.
      peer.push_back(ms(Clock::now() - t0));
      // Drains further notifications of the same write until 20 ms pass with none, so the next
      // round's first recv sees only its own file.
      while (channel->recv(item, Clock::now() + std::chrono::milliseconds(20)) == platform::WatchChannel::Status::Item) {
      }
    }
    // Each ratio is ours over raw inotify at the same percentile, so a value above 1 means ours is
    // slower.
    for (double p : {0.5, 0.99})
      std::printf("%-36s ours %8.2f ms   raw inotify %8.2f ms   ratio %.1f\n",
                  (std::string("watch latency p") + (p == 0.5 ? "50" : "99")).c_str(), percentile(ours, p),
                  percentile(peer, p), percentile(ours, p) / percentile(peer, p));
  }
};

}  // namespace

int main(int argc, char** argv) {
  stdfs::path work = stdfs::temp_directory_path() / "vorn-bench-fs";
  Bench bench;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--work" && i + 1 < argc)
      work = argv[++i];
    else if (a == "--runs" && i + 1 < argc)
      bench.runs = std::max(1, std::atoi(argv[++i]));
    else
      die("usage: bench_fs [--work DIR] [--runs N]");
  }
  stdfs::create_directories(work);
  bench.read_dir(work);
  bench.watch(work);
  // _Exit below does no stdio flushing, so this flush is what puts the printed lines out.
  std::fflush(stdout);
  std::_Exit(0);  // the watch thread lives until the process ends
}
