// What every benchmark shares: calls through the real dispatcher, A B A B timing against a peer, medians,
// the ratio line, and the linux-source tarball that the larger corpora unpack.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "support/helpers.hpp"
#include "support/ipc.hpp"
#include "support/process.hpp"
#include "webview/shell.hpp"

namespace vorn::bench {

using Clock = std::chrono::steady_clock;


[[noreturn]] inline void die(const std::string& msg) {
  std::cerr << program_invocation_short_name << ": " << msg << "\n";
  std::exit(1);
}

// One command through the dispatcher; a failure ends the benchmark, since its figures would mean nothing.
inline std::string call(ipc::App& app, const std::string& command, const ipc::json& args,
                        std::shared_ptr<ipc::ChannelSink> sink = nullptr) {
  ipc::Answer a = test::call(app, command, args, std::move(sink));
  if (!a.ok) die(command + ": " + a.body);
  return std::move(a.body);
}

inline double ms_of(const std::function<void()>& fn) {
  const auto t = Clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Medians {
  double ours = 0, peer = 0;
};

// Warms both, then alternates them so drift of the machine hits both alike; medians in ms.
inline Medians alternate(int runs, const std::function<void()>& ours, const std::function<void()>& peer) {
  ours();
  peer();
  std::vector<double> a, b;
  for (int i = 0; i < runs; ++i) {
    a.push_back(ms_of(ours));
    b.push_back(ms_of(peer));
  }
  return {median(a), median(b)};
}

inline void print_ratio(const std::string& name, const std::string& peer_name, Medians m, const char* unit = "ms",
                        int width = 40) {
  std::printf("%-*s ours %9.3f %s   %-8s %9.3f %s   ratio %.3f\n", width, name.c_str(), m.ours, unit,
              peer_name.c_str(), m.peer, unit, m.peer > 0 ? m.ours / m.peer : 0.0);
  std::fflush(stdout);
}

// /usr/src/linux-source-*.tar.xz (VORN_BENCH=1 scripts/install-deps), the newest when there are several.
inline std::optional<std::filesystem::path> linux_source_tarball() {
  std::optional<std::filesystem::path> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/usr/src", ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("linux-source-", 0) == 0 && e.path().extension() == ".xz" && (!found || e.path() > *found))
      found = e.path();
  }
  return found;
}

}  // namespace vorn::bench
