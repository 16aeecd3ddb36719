#pragma once
// A small application with the language-server state, an authorised temporary project folder, a
// temporary HOME and the fake servers first on PATH.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "modules/lsp/lsp.hpp"
#include "modules/workspace/registry.hpp"
#include "support/helpers.hpp"

namespace vorn::test {

class LspFixture : public ::testing::Test {
 protected:
  // `watchdog`: the memory watchdog's schedule of the servers the state starts.
  explicit LspFixture(modules::lsp::WatchdogTiming watchdog = {})
      : home_("HOME", home_dir_.path().string()),
        path_("PATH", std::string(VORN_TEST_FAKE_BIN) + ":" + (::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin")) {
    state = std::make_shared<modules::lsp::LspState>(watchdog);
    app.states().manage(state);
    registry = std::make_shared<modules::workspace::WorkspaceRegistry>();
    registry->insert_root(project.path());
    app.states().manage(registry);
    sink = std::make_shared<RecordingSink>();
  }

  ~LspFixture() override {
    // Servers a test left running end with it; their exit records come before the sink goes.
    modules::lsp::kill_all_lsp_sessions(app);
    for (uint32_t ch : std::vector<uint32_t>(open_exit_channels_)) wait_exit(ch);
  }

  struct Spawned {
    ipc::Answer answer;
    uint32_t id = 0;
    uint32_t on_message = 0;
    uint32_t on_exit = 0;
  };

  // Starts `fake-lsp <args...>` (or another command) in the project folder.
  Spawned spawn(std::vector<std::string> args, ipc::json extra = ipc::json::object(), std::string command = "fake-lsp") {
    Spawned s;
    s.on_message = next_channel_++;
    s.on_exit = next_channel_++;
    ipc::json a = {{"command", command},
                   {"args", args},
                   {"root", project.path().string()},
                   {"onMessage", "__CHANNEL__:" + std::to_string(s.on_message)},
                   {"onExit", "__CHANNEL__:" + std::to_string(s.on_exit)}};
    for (auto& [k, v] : extra.items()) a[k] = v;
    s.answer = call(app, "lsp_spawn", a, sink);
    if (s.answer.ok) {
      s.id = ipc::json::parse(s.answer.body).get<uint32_t>();
      open_exit_channels_.push_back(s.on_exit);
    }
    return s;
  }

  ipc::Answer send(uint32_t id, const std::string& message) {
    return call(app, "lsp_send", {{"id", id}, {"message", message}}, sink);
  }
  ipc::Answer kill(uint32_t id) { return call(app, "lsp_kill", {{"id", id}}, sink); }

  std::vector<std::string> messages_on(uint32_t channel) {
    std::vector<std::string> out;
    for (const auto& m : sink->messages())
      if (m.channel == channel && m.bytes) out.push_back(*m.bytes);
    return out;
  }

  bool wait_messages(uint32_t channel, size_t n) {
    return sink->wait_for([&](const auto& ms) {
      size_t k = 0;
      for (const auto& m : ms) k += m.channel == channel && m.bytes;
      return k >= n;
    });
  }

  // The first JSON-RPC message on the channel that answers the request id.
  ipc::json wait_answer(uint32_t channel, int id) {
    ipc::json found;
    sink->wait_for([&](const auto& ms) {
      for (const auto& m : ms) {
        if (m.channel != channel || !m.bytes) continue;
        const ipc::json j = ipc::json::parse(*m.bytes, nullptr, false);
        if (j.is_object() && j.value("id", -1) == id) {
          found = j;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // The one exit record of a server; a null JSON when none came.
  ipc::json wait_exit(uint32_t channel) {
    ipc::json out;
    sink->wait_for([&](const auto& ms) {
      for (const auto& m : ms)
        if (m.channel == channel && m.value) {
          out = *m.value;
          return true;
        }
      return false;
    });
    std::erase(open_exit_channels_, channel);
    return out;
  }

  // A server whose exit record cannot arrive (its page is gone) is not waited for.
  void forget_exit(uint32_t channel) { std::erase(open_exit_channels_, channel); }

  std::filesystem::path write(const std::string& name, const std::string& bytes) { return scratch.write(name, bytes); }

  TempDir home_dir_;
  ScopedEnv home_;
  ScopedEnv path_;
  TempDir project;
  TempDir scratch;
  ipc::App app;
  std::shared_ptr<modules::lsp::LspState> state;
  std::shared_ptr<modules::workspace::WorkspaceRegistry> registry;
  std::shared_ptr<RecordingSink> sink;

 private:
  uint32_t next_channel_ = 1;
  std::vector<uint32_t> open_exit_channels_;
};

// Running and not a zombie.
inline bool process_alive(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  if (stat.empty()) return false;
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Polls a condition that the code under test makes true on its own, up to a hang guard.
template <class Pred>
bool eventually(Pred pred, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace vorn::test
