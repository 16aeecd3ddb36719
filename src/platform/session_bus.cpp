#include "platform/session_bus.hpp"

#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "support/environment.hpp"
#include "support/log.hpp"
#include "support/runtime.hpp"

namespace vorn::platform {
namespace {

constexpr std::string_view kTarget = "vorn_lib::platform::session_bus";

std::mutex g_m;
GDBusConnection* g_own = nullptr;     // the program's own connection
GDBusConnection* g_shared = nullptr;  // GLib's shared one, held without its exit-on-close
std::atomic<bool> g_looking{false};

// Where the session bus listens: the environment's address, else the user's bus in the runtime
// folder, as GLib looks for it. Without either there is none: a bus started for the program
// (X11's autolaunch) would outlive it.
std::optional<std::string> session_address() {
  if (auto a = env_var("DBUS_SESSION_BUS_ADDRESS"); a && !a->empty()) return a;
  if (auto run = env_var("XDG_RUNTIME_DIR"); run && !run->empty()) {
    const std::string path = *run + "/bus";
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
      gchar* escaped = g_dbus_address_escape_value(path.c_str());
      std::string address = std::string("unix:path=") + escaped;
      g_free(escaped);
      return address;
    }
  }
  return std::nullopt;
}

auto no_bus() { return err(std::string(kNoSessionBus)); }

void forget_shared(GDBusConnection* c) {
  std::lock_guard lock(g_m);
  if (g_shared != c) return;
  g_shared = nullptr;
  g_signal_handlers_disconnect_by_data(c, &g_shared);
  g_object_unref(c);
}

// Until a bus is back it is looked for now and then: the next shared connection must not end the
// program either, whoever opens it first.
gboolean look_for_bus(gpointer) {
  {
    std::lock_guard lock(g_m);
    if (g_shared) {
      g_looking = false;
      return G_SOURCE_REMOVE;
    }
  }
  static std::atomic<bool> trying{false};
  if (!trying.exchange(true))
    rt::spawn_blocking([] {
      (void)hold_shared_bus();
      trying = false;
    });
  return G_SOURCE_CONTINUE;
}

void on_shared_closed(GDBusConnection* c, gboolean, GError*, gpointer) {
  forget_shared(c);
  if (!g_looking.exchange(true)) g_timeout_add_seconds(2, look_for_bus, nullptr);
}

}  // namespace

Result<GDBusConnection*> session_bus() {
  {
    std::lock_guard lock(g_m);
    if (g_own && !g_dbus_connection_is_closed(g_own)) return G_DBUS_CONNECTION(g_object_ref(g_own));
    if (g_own) g_object_unref(std::exchange(g_own, nullptr));
  }
  const auto address = session_address();
  if (!address) return no_bus();
  GError* e = nullptr;
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &e);
  if (!c) {
    log::debug(kTarget, "no session bus at {}: {}", *address, e ? e->message : "unknown error");
    if (e) g_error_free(e);
    return no_bus();
  }
  g_dbus_connection_set_exit_on_close(c, FALSE);
  {
    std::lock_guard lock(g_m);
    if (g_own && !g_dbus_connection_is_closed(g_own)) {
      // Another caller connected meanwhile: one connection serves them all.
      g_object_unref(c);
      return G_DBUS_CONNECTION(g_object_ref(g_own));
    }
    if (g_own) g_object_unref(g_own);
    g_own = G_DBUS_CONNECTION(g_object_ref(c));
  }
  log::info(kTarget, "connected to the session bus");
  (void)hold_shared_bus();
  return c;
}

std::string bus_call_error(GDBusConnection* bus, const GError* e) {
  if ((bus && g_dbus_connection_is_closed(bus)) || (e && e->domain == G_IO_ERROR && e->code == G_IO_ERROR_CLOSED))
    return std::string(kNoSessionBus);
  return e ? e->message : "unknown error";
}

Status hold_shared_bus() {
  {
    std::lock_guard lock(g_m);
    if (g_shared && !g_dbus_connection_is_closed(g_shared)) return {};
  }
  if (!session_address()) return no_bus();
  GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!c) return no_bus();
  g_dbus_connection_set_exit_on_close(c, FALSE);
  {
    std::lock_guard lock(g_m);
    // Closed already: a holder elsewhere keeps it, and GLib hands it out until that one lets go.
    if (g_dbus_connection_is_closed(c)) {
      g_object_unref(c);
      return no_bus();
    }
    if (c == g_shared) {
      g_object_unref(c);
      return {};
    }
    if (g_shared) {
      g_signal_handlers_disconnect_by_data(g_shared, &g_shared);
      g_object_unref(g_shared);
    }
    g_shared = c;
    g_signal_connect(c, "closed", G_CALLBACK(on_shared_closed), &g_shared);
  }
  // It may have closed before the handler was there to see it.
  if (g_dbus_connection_is_closed(c)) {
    on_shared_closed(c, TRUE, nullptr, nullptr);
    return no_bus();
  }
  return {};
}

}  // namespace vorn::platform
