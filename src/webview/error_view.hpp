#pragma once
// What a window shows in place of its page when the page's web process ended again soon after it
// was reloaded: a plain GTK view that needs no web process, with Reload and Close.
#include <gtk/gtk.h>

#include <functional>

namespace vorn::webview {

inline constexpr const char* kErrorViewText = "The window stopped responding again";

// The buttons run their function on the GTK thread.
GtkWidget* make_error_view(std::function<void()> reload, std::function<void()> close);

}  // namespace vorn::webview
