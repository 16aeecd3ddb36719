#pragma once
// One window of the program: a GTK window holding one web view on a page of the program's origin.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "webview/bridge.hpp"

namespace vorn::webview {

class Shell;

class Window {
 public:
  std::string label;
  GtkWindow* gtk = nullptr;
  WebKitWebView* view = nullptr;
  std::shared_ptr<ViewPipe> pipe;
  Shell* shell = nullptr;

  // What GTK reports through window-state events, kept for the state queries.
  bool maximized = false, minimized = false, fullscreen = false, always_on_top = false;
  bool drag_entered = false;
  // A drop of files whose data has been asked for.
  bool drop_pending = false;
  bool closing_notified = false;
  // The last navigation the page asked for, to tell a link click from other loads.
  std::string last_nav_uri;
  bool last_nav_was_link = false;
  // Set once the first document is committed; from then on the top document changes only by a
  // reload of that document, which the page itself started (its URI here until the response).
  bool has_document = false;
  std::optional<std::string> reload_uri;
  // The page the window was made with, which it loads again when its web process ends.
  std::string page_uri;
  // When the web process last ended under the page, and the error view shown in its place after
  // a second end soon after the first.
  std::optional<std::chrono::steady_clock::time_point> page_lost_at;
  GtkWidget* error_view = nullptr;

  // The channel sink of the document that is loaded now.
  std::shared_ptr<ipc::ChannelSink> document_sink() const {
    return std::make_shared<DocumentSink>(pipe, pipe->generation());
  }
};

}  // namespace vorn::webview
