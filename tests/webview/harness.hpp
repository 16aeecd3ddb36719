#pragma once
// A real shell under the test's display: fixture pages packed at run time, page scripts evaluated
// in the windows, and a recorder in front of the dispatcher.
#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <atomic>
#include <thread>
#include <string>
#include <vector>

#include "config/asset_pack.hpp"
#include "config/context.hpp"
#include "support/helpers.hpp"
#include "webview/shell.hpp"

namespace vorn::test {

// Runs the GTK loop until pred holds or the limit passes.
bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(20));
void pump_for(std::chrono::milliseconds span);

// The script every fixture page loads: a small client of the bridge protocol.
extern const char* const kFixtureClient;

struct Recorded {
  std::string command;
  std::string window;
  ipc::Headers headers;
  std::optional<std::vector<uint8_t>> raw;
  ipc::json args;
};

struct ShellFixture {
  struct Options {
    std::vector<config::SourceFile> files;   // added to the standard fixture pages
    bool main_window = true;
    std::vector<std::unique_ptr<webview::Plugin>> plugins;
    // Commands the recorder answers itself; all others go to the program's dispatcher.
    std::function<bool(ipc::Request&)> intercept;
    // Runs in the fixture's private folders before the shell is built (to lay down files it reads).
    std::function<void()> prepare;
    // As when driven by WebKitWebDriver (WebKit's mock capture devices among it).
    bool automation = false;
    // What the program ends when a window's page ended with its web process.
    std::function<void(const std::string& label)> page_lost;
    // The web process's extension: the one built beside the tests.
    std::filesystem::path page_extension_dir = VORN_PAGE_EXTENSION;
  };
  explicit ShellFixture(Options options);
  ~ShellFixture();

  webview::Shell& shell() { return *shell_; }
  ipc::App& app() { return *app_; }
  std::vector<Recorded> recorded();

  // Waits until the window's page has loaded the fixture client.
  bool wait_ready(const std::string& label, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Runs an async function body in the window's page; answers its JSON value, or the error text.
  Result<ipc::json> js(const std::string& label, const std::string& body,
                       std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Calls a plugin command as the given window would, pumping the loop until it answers.
  ipc::Answer plugin_call(const std::string& command, const ipc::json& args, const std::string& window = "main");

 private:
  TempDir dir_;
  std::deque<ScopedEnv> env_;  // a deque: elements never move, so no scope ends early
  std::optional<config::PackedAssets> packed_;
  std::optional<config::EmbeddedAssetTable> table_;
  std::optional<config::AppContext> context_;
  std::shared_ptr<ipc::App> app_;
  std::unique_ptr<webview::Shell> shell_;
  std::mutex m_;
  std::vector<Recorded> recorded_;
};

// A loopback HTTP server that answers every GET with one page.
class LoopbackPage {
 public:
  explicit LoopbackPage(std::string html);
  ~LoopbackPage();
  int port() const { return port_; }
  std::string url(const std::string& path = "/") const;

 private:
  int fd_ = -1;
  int port_ = 0;
  std::string html_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

}  // namespace vorn::test
