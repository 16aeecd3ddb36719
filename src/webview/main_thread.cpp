#include "webview/main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <thread>

namespace vorn::webview {
namespace {
std::atomic<std::thread::id> g_main_id{};
}

void set_main_thread() { g_main_id.store(std::this_thread::get_id()); }
bool on_main_thread() { return g_main_id.load() == std::this_thread::get_id(); }

void post_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

}  // namespace vorn::webview
