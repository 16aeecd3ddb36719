// Opener: addresses and files go to the desktop's handlers through GIO, revealing goes to the file
// manager over D-Bus. Nothing is ever passed through a shell.
#include "webview/plugins/opener.hpp"

#include <gio/gio.h>

#include <filesystem>

#include "platform/session_bus.hpp"
#include "webview/plugins/plugins.hpp"
#include "webview/shell.hpp"

namespace vorn::webview::plugins {
namespace {

// Launches the desktop's default handler for the address through GIO, with no launch context. The
// call can fail without filling in the error, so the message falls back to a fixed text, and the
// GError is freed after its message has been copied.
Status launch_uri(const std::string& uri) {
  GError* e = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &e)) {
    std::string text = e ? e->message : "unknown error";
    if (e) g_error_free(e);
    return err("failed to open " + uri + ": " + text);
  }
  return {};
}

// Checks with an error_code so a missing or unreadable path becomes an error rather than an
// exception. The path is made absolute first because g_filename_to_uri only accepts absolute names
// and returns null otherwise.
Result<std::string> file_uri(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return err("path does not exist: " + path);
  gchar* uri = g_filename_to_uri(std::filesystem::absolute(path).c_str(), nullptr, nullptr);
  if (!uri) return err("not a usable path: " + path);
  std::string out = uri;
  g_free(uri);
  return out;
}

class Opener final : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }
  Status setup(Shell& s) override {
    // Keeps a pointer to the context's policy, so open_url must not run before setup.
    policy_ = &s.context().security();
    return {};
  }
  std::vector<PluginCommand> commands() override {
    return {
        {"open_url", ipc::Mode::Blocking,
         [this](ipc::Request& req) -> ipc::Reply {
           ipc::Args a(req);
           const std::string url = a.str("url");
           // The policy check lives in open_url, so the front end and native callers share the
           // same URL scope.
           if (auto st = open_url(*policy_, url); !st) return std::move(st).take_error();
           return ipc::JsonText(nullptr);
         }},
        {"open_path", ipc::Mode::Blocking,
         [](ipc::Request& req) -> ipc::Reply {
           // The file must exist before it is handed to the default handler, so a missing path
           // fails with its own message.
           auto uri = file_uri(ipc::Args(req).os_str("path"));
           if (!uri) return std::move(uri).take_error();
           if (auto st = launch_uri(*uri); !st) return std::move(st).take_error();
           return ipc::JsonText(nullptr);
         }},
        {"reveal_item_in_dir", ipc::Mode::Blocking,
         [](ipc::Request& req) -> ipc::Reply {
           if (auto st = reveal_items(ipc::Args(req).os_str_list("paths")); !st) return std::move(st).take_error();
           return ipc::JsonText(nullptr);
         }},
    };
  }

 private:
  const config::SecurityPolicy* policy_ = nullptr;
};

}  // namespace

Status open_url(const config::SecurityPolicy& policy, std::string_view url) {
  if (!policy.opener_allows(url)) return err("Not allowed to open url " + std::string(url));
  return launch_uri(std::string(url));
}

Status reveal_items(const std::vector<std::string>& paths) {
  // Every path is turned into a URI before the bus is touched, so one missing path fails the whole
  // call and nothing is shown.
  if (paths.empty()) return err("no path to reveal");
  std::vector<std::string> uris;
  for (const auto& p : paths) {
    auto u = file_uri(p);
    if (!u) return std::move(u).take_error();
    uris.push_back(std::move(*u));
  }
  auto bus = platform::session_bus();
  if (bus) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (const auto& u : uris) g_variant_builder_add(&b, "s", u.c_str());
    // ShowItems takes the array of URIs and an empty startup id. The call waits at most 5000 ms,
    // and any failure leaves r null, which falls through to opening the folder.
    GVariant* r = g_dbus_connection_call_sync(*bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                              "org.freedesktop.FileManager1", "ShowItems",
                                              g_variant_new("(ass)", &b, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                              nullptr, nullptr);
    // The connection is released whether or not the call succeeded.
    g_object_unref(*bus);
    if (r) {
      g_variant_unref(r);
      return {};
    }
  }
  // No file manager service: open the folder that holds the first item.
  auto dir = file_uri(std::filesystem::absolute(paths.front()).parent_path().string());
  if (!dir) return std::move(dir).take_error();
  auto opened = launch_uri(*dir);
  // Without a bus, that is the cause worth naming.
  if (!opened && !bus) return err(std::string(platform::kNoSessionBus));
  return opened;
}

std::unique_ptr<Plugin> opener() { return std::make_unique<Opener>(); }

}  // namespace vorn::webview::plugins
