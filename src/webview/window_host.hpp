#pragma once
// The window operations that commands outside the shell need. Callable from any thread: the
// work runs on the GTK thread and the call waits for it.
#include <string_view>

#include "config/context.hpp"
#include "support/result.hpp"

namespace vorn::webview {

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual bool has_window(std::string_view label) = 0;
  // Creates a window with its web view on the given page; refuses a label that is taken.
  virtual Status create_window(const config::WindowDefinition& def) = 0;
  virtual Status set_always_on_top(std::string_view label, bool on) = 0;
  virtual Status show(std::string_view label) = 0;
  virtual Status set_focus(std::string_view label) = 0;
};

}  // namespace vorn::webview
