#pragma once
// Shell plugins: named groups of "plugin:<name>|<command>" commands with hooks into the shell's life.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/command.hpp"
#include "support/ipc.hpp"

namespace vorn::webview {

class Shell;
class Window;

struct PluginCommand {
  std::string name;  // without the "plugin:<plugin>|" prefix
  ipc::Mode mode;
  std::function<ipc::Reply(ipc::Request&)> handler;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  virtual std::vector<PluginCommand> commands() { return {}; }
  // Runs when the application is built, in registration order, on the GTK thread.
  virtual Status setup(Shell&) { return {}; }
  // GTK thread: a window was created (before it is first shown) / is about to go.
  virtual void window_created(Shell&, Window&) {}
  virtual void window_closing(Shell&, Window&) {}
  // Values the plugin hands every page at document start (under its name), read synchronously there.
  virtual ipc::json page_values() const { return nullptr; }
  // GTK thread: the event loop has ended.
  virtual void exiting(Shell&) {}
};

}  // namespace vorn::webview
