#include "secrets/keyring_session.hpp"

#include <gio/gio.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace vorn::test {
namespace {

std::string read_line(int fd, int limit_ms) {
  std::string line;
  char c;
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, limit_ms) > 0 && ::read(fd, &c, 1) == 1) {
    if (c == '\n') break;
    line.push_back(c);
  }
  return line;
}

bool wait_for_name(const std::string& address, const char* name, int limit_ms) {
  GError* e = nullptr;
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &e);
  if (!c) {
    g_error_free(e);
    return false;
  }
  bool owned = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (!owned && std::chrono::steady_clock::now() < deadline) {
    GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                              G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (r) {
      gboolean has = FALSE;
      g_variant_get(r, "(b)", &has);
      g_variant_unref(r);
      owned = has;
    }
    if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  g_dbus_connection_close_sync(c, nullptr, nullptr);
  g_object_unref(c);
  return owned;
}

}  // namespace

Result<std::unique_ptr<KeyringSession>> KeyringSession::start() {
  std::unique_ptr<KeyringSession> s(new KeyringSession());
  const auto& root = s->root_;
  root.mkdir("home");
  root.mkdir("data");
  root.mkdir("config");
  root.mkdir("cache");
  root.mkdir("run");
  ::chmod((root / "run").c_str(), 0700);
  const std::string socket = (root / "bus").string();
  // No service directories: nothing is started on demand, so only our keyring can own the name.
  root.write("bus.conf",
             "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig><type>session</type><listen>unix:path=" + socket + "</listen><auth>EXTERNAL</auth>"
             "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");

  const std::pair<const char*, std::string> vars[] = {
      {"HOME", (root / "home").string()},         {"XDG_DATA_HOME", (root / "data").string()},
      {"XDG_CONFIG_HOME", (root / "config").string()}, {"XDG_CACHE_HOME", (root / "cache").string()},
      {"XDG_RUNTIME_DIR", (root / "run").string()},
  };
  for (const auto& [k, v] : vars) ::setenv(k, v.c_str(), 1);

  proc::Spec bus;
  bus.program = "dbus-daemon";
  bus.args = {"--config-file=" + (root / "bus.conf").string(), "--nofork", "--print-address=1"};
  auto child = proc::Child::spawn(bus, proc::Stdio{proc::Io::Null, proc::Io::Pipe, proc::Io::Null, std::nullopt});
  if (!child) return err("dbus-daemon: " + child.error());
  const int out = child->take_stdout();
  s->address_ = read_line(out, 10000);
  ::close(out);
  s->bus_.emplace(std::move(*child));
  if (s->address_.empty()) return err("dbus-daemon printed no address");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", s->address_.c_str(), 1);

  proc::Spec keyring;
  keyring.program = "gnome-keyring-daemon";
  keyring.args = {"--foreground", "--unlock", "--components=secrets"};
  auto kr = proc::Child::spawn(keyring, proc::Stdio{proc::Io::Pipe, proc::Io::Null, proc::Io::Null, std::nullopt});
  if (!kr) return err("gnome-keyring-daemon: " + kr.error());
  const int in = kr->take_stdin();
  (void)!::write(in, kPassword, std::char_traits<char>::length(kPassword));
  ::close(in);
  s->keyring_.emplace(std::move(*kr));
  if (!wait_for_name(s->address_, "org.freedesktop.secrets", 15000))
    return err("gnome-keyring-daemon did not take org.freedesktop.secrets");
  return s;
}

KeyringSession::~KeyringSession() {
  keyring_.reset();
  bus_.reset();
}

std::vector<std::pair<std::string, std::optional<std::string>>> KeyringSession::child_env() const {
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  for (const char* k : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR",
                        "DBUS_SESSION_BUS_ADDRESS"})
    if (const char* v = std::getenv(k)) env.emplace_back(k, v);
  return env;
}

}  // namespace vorn::test
