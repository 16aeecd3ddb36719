// Clipboard: text on the desktop's clipboard through GTK. The commands run off the GTK thread and
// hop to it for every clipboard call; a read asks the selection owner there without a nested loop,
// so the windows keep drawing while a slow owner answers.
#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "webview/main_thread.hpp"
#include "webview/plugins/plugins.hpp"

namespace vorn::webview::plugins {
namespace {

using ipc::json;

GtkClipboard* clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

using TextPromise = std::promise<std::optional<std::string>>;

// The owner's text, or nothing when the clipboard holds no text.
Result<std::optional<std::string>> read_text() {
  auto done = std::make_shared<TextPromise>();
  auto answer = done->get_future();
  post_main([done] {
    gtk_clipboard_request_text(
        clipboard(),
        [](GtkClipboard*, const gchar* text, gpointer data) {
          std::unique_ptr<std::shared_ptr<TextPromise>> p(static_cast<std::shared_ptr<TextPromise>*>(data));
          (*p)->set_value(text ? std::optional<std::string>(text) : std::nullopt);
        },
        new std::shared_ptr<TextPromise>(done));
  });
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return err("the clipboard is gone");
  }
}

class Clipboard final : public Plugin {
 public:
  std::string_view name() const override { return "clipboard-manager"; }
  std::vector<PluginCommand> commands() override {
    return {
        {"write_text", ipc::Mode::Blocking,
         [](ipc::Request& req) -> ipc::Reply {
           const std::string text = ipc::Args(req).str("text");
           call_main([&] { gtk_clipboard_set_text(clipboard(), text.data(), static_cast<gint>(text.size())); });
           return ipc::JsonText(nullptr);
         }},
        {"read_text", ipc::Mode::Blocking,
         [](ipc::Request&) -> ipc::Reply {
           auto text = read_text();
           if (!text) return std::move(text).take_error();
           return *text ? ipc::JsonText(json(**text)) : ipc::JsonText(nullptr);
         }},
    };
  }
};

}  // namespace

std::unique_ptr<Plugin> clipboard() { return std::make_unique<Clipboard>(); }

}  // namespace vorn::webview::plugins
