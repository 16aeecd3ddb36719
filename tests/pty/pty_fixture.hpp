#pragma once
// A terminal-session test bench: an application with PtyState and the workspace registry, a recording
// sink for channels and events, and a temporary HOME/XDG tree for the shells.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/dispatch.hpp"
#include "modules/pty/pty.hpp"
#include "modules/workspace/registry.hpp"
#include "support/helpers.hpp"

namespace vorn::test {

struct PtySessionHandle {
  uint32_t id = 0;
  uint32_t data_channel = 0;
  uint32_t exit_channel = 0;
};

class PtyBench {
 public:
  // The mark key open() gives its sessions.
  static constexpr std::string_view kMarkKey = "0123456789abcdef0123456789abcdef";
  // An OSC 133 mark of the integration with that key: mark("A") is ESC "]133;<key>;A" ESC "\".
  static std::string mark(std::string_view payload);
  // The start of an OSC 7 mark with the key, up to the host.
  static std::string cwd_mark();

  PtyBench();
  ~PtyBench();

  ipc::App& app() { return *app_; }
  modules::pty::PtyState& state() { return *app_->state<modules::pty::PtyState>(); }
  RecordingSink& sink() { return *sink_; }
  const TempDir& home() const { return home_; }

  // pty_open with these arguments (cols/rows default 80x24) and fresh channels; the answer as is.
  ipc::Answer open_raw(ipc::json args, PtySessionHandle* handle = nullptr);
  // pty_open that must succeed, with kMarkKey unless `extra` names a key.
  PtySessionHandle open(const std::string& shell, ipc::json extra = ipc::json::object());
  ipc::Answer write(uint32_t id, const std::string& bytes);
  ipc::Answer write_with_header(std::optional<std::string> header, const std::string& bytes);
  ipc::Answer call(const std::string& command, const ipc::json& args);

  std::string output(const PtySessionHandle& s);
  // Waits until the session's output contains the text after `from` bytes; answers where it ends.
  std::optional<size_t> wait_output(const PtySessionHandle& s, const std::string& text, size_t from = 0,
                                    std::chrono::milliseconds limit = std::chrono::seconds(20));
  std::optional<int> wait_exit(const PtySessionHandle& s, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Closes every session and waits until their threads have ended.
  void close_all_and_wait();

 private:
  TempDir home_;
  ScopedEnv env_home_, env_config_, env_data_, env_cache_, env_hist_, env_shell_;
  std::shared_ptr<ipc::App> app_;
  std::shared_ptr<RecordingSink> sink_;
  uint32_t next_channel_ = 1;
};

}  // namespace vorn::test
