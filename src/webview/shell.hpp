#pragma once
// The GTK 3 + WebKitGTK application shell: it keeps the windows, their plugins and events, and
// routes the commands their pages call. Each view's other jobs have files of their own (navigation,
// permissions, drops, script calls, schemes, automation, the web environment).
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <variant>
#include <memory>
#include <string>
#include <vector>

#include "config/context.hpp"
#include "support/ipc.hpp"
#include "webview/command_sink.hpp"
#include "webview/media.hpp"
#include "webview/plugin.hpp"
#include "webview/run_event.hpp"
#include "webview/window.hpp"
#include "webview/window_host.hpp"

namespace vorn::webview {

// The log target of the shell and of its views' jobs.
inline constexpr std::string_view kShellLog = "vorn_lib::webview";

struct ShellOptions {
  bool automation = false;  // let WebKitWebDriver drive the program
  // Where page commands go: the program's dispatcher. Required.
  std::shared_ptr<CommandSink> commands;
  // Maps the paths pages ask to preview onto host paths (the workspace mapping). Required.
  HostPath host_path;
  // Local storage, IndexedDB and caches of the pages; empty: the program's data folder.
  std::filesystem::path web_data_dir;
  // A window's page ended with its web process: what the page ran ends too. Runs on the blocking
  // pool; the page is loaded again once it returned.
  std::function<void(const std::string& label)> page_lost;
  // The folder of the web process's extension (the pages' byte ring); empty: the one next to the
  // program.
  std::filesystem::path page_extension_dir;
};

class Shell final : public WindowHost, public ipc::EventSink {
 public:
  Shell(std::shared_ptr<ipc::App> app, const config::AppContext& context,
        std::vector<std::unique_ptr<Plugin>> plugins, ShellOptions options);
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;
  // The shell a GTK signal or scheme handler was connected with.
  static Shell& from(gpointer data) { return *static_cast<Shell*>(data); }

  // Sets up the plugins in order and creates the configured windows. GTK thread.
  Status build();
  // Runs the window event loop until the application exits; answers the exit code.
  int run(const std::function<void(RunEvent)>& on_event);
  // Any thread: ends the event loop (and, with restart, starts the program again afterwards).
  void request_exit(int code, bool restart = false);
  bool exit_requested() const { return exit_requested_; }
  bool restart_requested() const { return restart_; }

  // WindowHost.
  bool has_window(std::string_view label) override;
  Status create_window(const config::WindowDefinition& def) override;
  Status set_always_on_top(std::string_view label, bool on) override;
  Status show(std::string_view label) override;
  Status set_focus(std::string_view label) override;

  // Events to every window that listens (any thread).
  void emit(std::string_view event, const ipc::json& payload) override;
  void emit_to(std::string_view label, std::string_view event, const ipc::json& payload);

  // GTK thread.
  Window* find(std::string_view label);
  Window* find(WebKitWebView* view);
  std::vector<Window*> windows();
  // Asks the window to close: its page decides when it listens for "vorn://close-requested".
  void request_close(Window& w);
  // The window's web process ended: the page loads again with a notice, or, when that happened
  // less than kReloadWindow before, the window shows the error view.
  void page_lost(Window& w);
  static constexpr std::chrono::seconds kReloadWindow{60};
  void destroy_window(Window& w);

  const config::AppContext& context() const { return context_; }
  ipc::App& app() { return *app_; }
  WebKitWebContext* web_context() { return web_context_; }
  const std::string& token() const { return token_; }
  const std::vector<std::unique_ptr<Plugin>>& plugins() const { return plugins_; }
  // Values of shared objects that pages hold by id (stores): any thread.
  uint32_t add_resource(std::shared_ptr<void> value);
  std::shared_ptr<void> resource(uint32_t rid);
  bool close_resource(uint32_t rid);
  template <class T>
  T* plugin() const {
    for (const auto& p : plugins_)
      if (auto* t = dynamic_cast<T*>(p.get())) return t;
    return nullptr;
  }

  // Entry points of the scheme handlers and signals (GTK thread).
  void window_destroyed(Window* w);
  void submit_plugin(ipc::Request req);
  bool token_matches(std::string_view token) const;
  // After the sender checks: the grant for plugin commands, then the plugin table or the dispatcher.
  void dispatch_call(Window& w, std::string command, ipc::Headers headers,
                     std::variant<ipc::json, std::vector<uint8_t>> payload, ipc::Responder responder);
  // False once the shell is gone: work posted to the GTK thread checks it before touching the shell.
  std::shared_ptr<std::atomic<bool>> alive() const { return alive_; }

 private:
  std::string init_script(const std::string& label) const;
  void reload_page(Window& w, bool notice);
  void show_error_view(Window& w);
  Window* create_window_now(const config::WindowDefinition& def, Status& status);

  std::shared_ptr<ipc::App> app_;
  const config::AppContext& context_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::map<std::string, PluginCommand, std::less<>> plugin_commands_;
  ShellOptions options_;
  WebKitWebContext* web_context_ = nullptr;
  std::string token_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  std::function<void(RunEvent)> on_event_;
  std::mutex pipes_m_;
  std::vector<std::pair<std::string, std::shared_ptr<ViewPipe>>> pipes_;  // for emitters on any thread
  std::mutex resources_m_;
  std::map<uint32_t, std::shared_ptr<void>> resources_;
  uint32_t next_rid_ = 1;
  bool gtk_ok_ = false;
  std::atomic<bool> exit_requested_{false};
  std::atomic<bool> restart_{false};
  int exit_code_ = 0;
  // Work posted to the GTK thread checks this before touching the shell.
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  bool running_ = false;
};

}  // namespace vorn::webview
