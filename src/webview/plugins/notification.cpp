// Desktop notifications through the freedesktop notification service. Pages normally use their own
// notification interface, which the shell grants for the program's origin.
#include <gio/gio.h>

#include "platform/session_bus.hpp"
#include "support/log.hpp"
#include "support/runtime.hpp"
#include "webview/plugins/plugins.hpp"
#include "webview/shell.hpp"

namespace vorn::webview::plugins {
namespace {

using ipc::json;

// The bus name is also passed as the interface name in the call.
constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";

GVariant* notify_args(const std::string& app_name, const std::string& title, const std::string& body) {
  // Replaces id 0 asks for a new notification, the icon is empty, and an expire timeout of -1
  // leaves the duration to the server.
  return g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, "", title.c_str(), body.c_str(), nullptr, nullptr, -1);
}

Status notify(const std::string& app_name, const std::string& title, const std::string& body) {
  auto bus = platform::session_bus();
  if (!bus) return std::move(bus).take_error();
  GError* e = nullptr;
  // This is a blocking call with a five-second timeout that expects a single uint32 reply.
  GVariant* r = g_dbus_connection_call_sync(*bus, kService, kPath, kService, "Notify", notify_args(app_name, title, body),
                                             G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
  // The error text is taken while the connection is still held, because bus_call_error reads it.
  std::string failure = r ? "" : platform::bus_call_error(*bus, e);
  g_object_unref(*bus);
  if (e) g_error_free(e);
  // The no-session-bus message passes through unchanged, while every other failure gets a prefix.
  if (!r) return err(failure == platform::kNoSessionBus ? failure : "notification not shown: " + failure);
  g_variant_unref(r);
  return {};
}

class Notification final : public Plugin {
 public:
  std::string_view name() const override { return "notification"; }
  Status setup(Shell& s) override {
    app_name_ = s.context().package().product_name;
    return {};
  }
  std::vector<PluginCommand> commands() override {
    // The permission commands always report granted without asking anyone.
    auto granted = [](ipc::Request&) -> ipc::Reply { return ipc::JsonText(json(true)); };
    auto state = [](ipc::Request&) -> ipc::Reply { return ipc::JsonText(json("granted")); };
    auto show = [this](ipc::Request& req) -> ipc::Reply {
      ipc::Args a(req);
      const json* o = a.get("options");
      // Options that are missing or not an object count as empty, so the title falls back to the
      // application name and the body to "".
      const json opts = o && o->is_object() ? *o : json::object();
      const std::string title = opts.value("title", app_name_);
      const std::string body = opts.value("body", "");
      if (auto st = notify(app_name_, title, body); !st) return std::move(st).take_error();
      return ipc::JsonText(nullptr);
    };
    return {
        {"is_permission_granted", ipc::Mode::Sync, granted},
        {"request_permission", ipc::Mode::Sync, state},
        {"permission_state", ipc::Mode::Sync, state},
        {"notify", ipc::Mode::Blocking, show},
        {"show", ipc::Mode::Blocking, show},
    };
  }

 private:
  std::string app_name_;
};

}  // namespace

void show_page_notification(const std::string& app_name, const std::string& title, const std::string& body) {
  // Connecting may wait for the bus: never on the GTK thread.
  rt::spawn_blocking([app_name, title, body] {
    if (auto st = notify(app_name, title, body); !st) log::warn("notification", "{}", st.error());
  });
}

std::unique_ptr<Plugin> notification() { return std::make_unique<Notification>(); }

}  // namespace vorn::webview::plugins
