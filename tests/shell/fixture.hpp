#pragma once
// An assembled app with a temporary home, one authorised workspace root, and a fake WSL distribution.
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "lib/assembly.hpp"
#include "modules/shell/shell.hpp"
#include "modules/workspace/registry.hpp"
#include "support/helpers.hpp"

namespace vorn::test {

struct ShellFixture {
  TempDir home;
  TempDir dir;  // root/ is authorised; outside/ is not; wsl/ holds the distributions
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv path{"PATH", std::string(VORN_TEST_FAKE_BIN) + ":/usr/bin:/bin"};
  ScopedEnv wsl_root{"VORN_WSL_ROOT", (dir / "wsl").string()};
  ScopedEnv wsl_log{"FAKE_WSL_LOG", (dir / "wsl.log").string()};
  ipc::App app;
  std::filesystem::path root = dir.mkdir("root");
  std::filesystem::path outside = dir.mkdir("outside");

  ShellFixture() {
    lib::register_states(app, {});
    dir.write("wsl/Deb/.fake-wsl", "home=/home/me\n");
    dir.mkdir("wsl/Deb/home/me/proj");
    (void)app.must_state<modules::workspace::WorkspaceRegistry>().authorize_root(root);
    (void)app.must_state<modules::workspace::WorkspaceRegistry>().authorize_root(dir / "wsl/Deb/home/me");
  }
  modules::shell::ShellState& state() { return app.must_state<modules::shell::ShellState>(); }
  ipc::Answer call(const std::string& command, const ipc::json& args) { return test::call(app, command, args); }
  ipc::json ok(const std::string& command, const ipc::json& args) {
    auto a = call(command, args);
    if (!a.ok) throw std::runtime_error(command + " failed: " + a.body);
    return ipc::json::parse(a.body);
  }
  std::string wsl_log_text() {
    std::ifstream in(dir / "wsl.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// Polls until pred holds; false after the limit (a hang guard, not a timing check).
inline bool eventually(const std::function<bool()>& pred, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Running and not a zombie.
inline bool process_alive(pid_t pid) {
  std::string stat;
  try {
    stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  } catch (const std::ios_base::failure&) {
    return false;  // it ended while its stat was read
  }
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

}  // namespace vorn::test
