// Desktop notifications through the freedesktop notification service. Pages normally use their own
// notification interface, which the shell grants for the program's origin.
#include <gio/gio.h>

#include "support/log.hpp"
#include "webview/plugins/plugins.hpp"
#include "webview/shell.hpp"

namespace vorn::webview::plugins {
namespace {

using ipc::json;

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";

GVariant* notify_args(const std::string& app_name, const std::string& title, const std::string& body) {
  return g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, "", title.c_str(), body.c_str(), nullptr, nullptr, -1);
}

Status notify(const std::string& app_name, const std::string& title, const std::string& body) {
  GError* e = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (!bus) {
    std::string t = e ? e->message : "no session bus";
    if (e) g_error_free(e);
    return err("notification not shown: " + t);
  }
  GVariant* r = g_dbus_connection_call_sync(bus, kService, kPath, kService, "Notify", notify_args(app_name, title, body),
                                             G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
  g_object_unref(bus);
  if (!r) {
    std::string t = e ? e->message : "unknown error";
    if (e) g_error_free(e);
    return err("notification not shown: " + t);
  }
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
    auto granted = [](ipc::Request&) -> ipc::Reply { return ipc::JsonText(json(true)); };
    auto state = [](ipc::Request&) -> ipc::Reply { return ipc::JsonText(json("granted")); };
    auto show = [this](ipc::Request& req) -> ipc::Reply {
      ipc::Args a(req);
      const json* o = a.get("options");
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
  GError* e = nullptr;
  // The shared session connection: opened once, then at hand without waiting.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (!bus) {
    log::warn("notification", "notification not shown: {}", e ? e->message : "no session bus");
    if (e) g_error_free(e);
    return;
  }
  g_dbus_connection_call(
      bus, kService, kPath, kService, "Notify", notify_args(app_name, title, body), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer) {
        GError* err = nullptr;
        if (GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err)) {
          g_variant_unref(r);
        } else {
          log::warn("notification", "notification not shown: {}", err ? err->message : "unknown error");
          if (err) g_error_free(err);
        }
      },
      nullptr);
  g_object_unref(bus);
}

std::unique_ptr<Plugin> notification() { return std::make_unique<Notification>(); }

}  // namespace vorn::webview::plugins
