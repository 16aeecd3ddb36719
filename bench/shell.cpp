// The shell commands against their peers, in the same run, alternating A B A B.
//   bench_shell [--rounds N]
// spawn: shell_run_command of `true` through the dispatcher, 100 calls a round, against posix_spawn +
//        waitpid of `/bin/sh -c true` (the least any runner can do).
// history_list: queries over a 100,000-entry zsh history, against `grep -F -i -m 200` over the same
//        lines (a process per query, as a command-line user would search).
// Each line: case, our median, the peer's median, and ours / peer.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench.hpp"
#include "lib/assembly.hpp"
#include "modules/history/history.hpp"
#include "support/ipc.hpp"
#include "support/process.hpp"

extern char** environ;

using namespace vorn;
namespace fs = std::filesystem;

namespace {

using bench::call;
using bench::die;
using bench::ms_of;

void report(const std::string& name, const std::string& peer, const std::vector<double>& a,
            const std::vector<double>& b, const char* unit) {
  bench::print_ratio(name, peer, {bench::median(a), bench::median(b)}, unit, 34);
}

void spawn_true() {
  char sh[] = "/bin/sh", c[] = "-c", t[] = "true";
  char* argv[] = {sh, c, t, nullptr};
  pid_t pid;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) die("posix_spawn failed");
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

std::string make_history(const fs::path& file, size_t n) {
  static const char* verbs[] = {"git status", "git commit -m", "cargo build --release", "make -j8", "ls -la",
                                "cd ~/src/project", "npm run dev", "docker compose up", "kubectl get pods -n",
                                "grep -rn TODO", "ssh deploy@host", "python3 manage.py"};
  std::mt19937 rng(7);
  std::ofstream out(file, std::ios::binary);
  for (size_t i = 0; i < n; ++i) {
    out << ": " << (1700000000 + i) << ":0;" << verbs[rng() % 12] << " arg" << i << " \xC3\x89tape-" << (rng() % 1000)
        << "\n";
  }
  return file.string();
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 10;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));

  const fs::path tmp = fs::temp_directory_path() / ("vorn-bench-shell-" + std::to_string(::getpid()));
  fs::create_directories(tmp);
  ::setenv("HOME", tmp.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (tmp / "xdg").c_str(), 1);
  ::unsetenv("HISTFILE");
  ipc::App app;
  lib::register_states(app, {});

  // Warm both paths (page cache, dispatcher table, thread pools).
  for (int i = 0; i < 20; ++i) {
    spawn_true();
    call(app, "shell_run_command", {{"command", "true"}});
  }
  std::vector<double> ours, peer;
  for (int r = 0; r < rounds; ++r) {
    ours.push_back(ms_of([&] {
      for (int i = 0; i < 100; ++i) {
        call(app, "shell_run_command", {{"command", "true"}});
      }
    }) / 100);
    peer.push_back(ms_of([] {
      for (int i = 0; i < 100; ++i) spawn_true();
    }) / 100);
  }
  report("shell_run_command true (per call)", "posix_spawn", ours, peer, "ms");

  const std::string hist = make_history(tmp / ".zsh_history", 100000);
  auto& state = app.must_state<modules::history::HistoryState>();
  const double load = ms_of([&] { state.load(modules::history::HistorySources::from_environment()); });
  std::printf("%-34s %9.3f ms (100,000 entries and the PATH scan, once)\n", "history load", load);
  for (const char* q : {"git", "\xC3\xA9TAPE-99", "arg99999", "no such text"}) {
    std::vector<double> a, b;
    for (int r = 0; r < rounds; ++r) {
      a.push_back(ms_of([&] {
        call(app, "history_list", {{"query", q}});
      }));
      b.push_back(ms_of([&] {
        proc::Spec s;
        s.program = "grep";
        s.args = {"-F", "-i", "-m", "200", q, hist};
        (void)proc::run_captured(s, {});
      }));
    }
    report(std::string("history_list \"") + q + "\"", "grep -Fi", a, b, "ms");
  }
  std::error_code ec;
  fs::remove_all(tmp, ec);
  return 0;
}
