/*
 * Starts a private D-Bus session bus and a gnome-keyring daemon for tests, and provides a prompter
 * that never answers a prompt by itself. KeyringSession::start builds a folder tree, points HOME
 * and the XDG variables of this process at it and launches dbus-daemon, reading its address from
 * the daemon's stdout. It then exports that address, launches the keyring with the password on
 * stdin, and waits until the secrets name is owned. lock and unlock each open a connection of
 * their own to that address. UnansweredPrompter takes the system prompter name on the same bus.
 * Its filter records every call under a mutex, and waiters block on a condition variable until
 * enough calls have arrived.
 */
#include "secrets/keyring_session.hpp"

#include <gio/gio.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace vorn::test {
namespace {

std::string read_line(int fd, int limit_ms) {
  // Reads one byte at a time and stops at a newline, at end of file, on a read error, or when a
  // poll finds nothing within limit_ms. Each poll gets the full limit again, so the whole read can
  // take longer than limit_ms. The newline is dropped, and a partial line is returned on timeout.
  std::string line;
  char c;
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, limit_ms) > 0 && ::read(fd, &c, 1) == 1) {
    if (c == '\n') break;
    line.push_back(c);
  }
  return line;
}

// A connection of its own to the bus, apart from the one libsecret shares.
GDBusConnection* connect(const std::string& address) {
  // Authenticates as a client and registers as a bus connection. Any error is discarded, so
  // callers only see a null connection on failure.
  GError* e = nullptr;
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &e);
  if (e) g_error_free(e);
  return c;
}

void disconnect(GDBusConnection* c) {
  // Closes before dropping the reference; pairs with connect.
  g_dbus_connection_close_sync(c, nullptr, nullptr);
  g_object_unref(c);
}

// One synchronous call; the error's message on failure.
Result<GVariant*> call(GDBusConnection* c, const char* dest, const char* path, const char* iface, const char* method,
                       GVariant* args) {
  GError* e = nullptr;
  // The call waits up to 10 seconds. On success the caller owns the reply and must unref it. On
  // failure the method name is prefixed to GDBus's error text, for example "Lock: ...".
  GVariant* r = g_dbus_connection_call_sync(c, dest, path, iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
                                            nullptr, &e);
  if (!r) {
    std::string text = std::string(method) + ": " + e->message;
    g_error_free(e);
    return err(text);
  }
  return r;
}

constexpr const char* kSecrets = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kLogin = "/org/freedesktop/secrets/collection/login";

bool wait_for_name(const std::string& address, const char* name, int limit_ms) {
  GDBusConnection* c = connect(address);
  if (!c) return false;
  bool owned = false;
  // Asks NameHasOwner every 20 ms until the name is owned or the deadline passes. A failed call
  // counts as not owned and is simply retried.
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
  disconnect(c);
  return owned;
}

}  // namespace

Result<std::unique_ptr<KeyringSession>> KeyringSession::start() {
  // The order matters: the environment must name this bus before the keyring starts, and the
  // keyring must own its name before start returns.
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
  // Overwrites these variables in this test process, so code run later in the process sees the
  // session's folders.
  for (const auto& [k, v] : vars) ::setenv(k, v.c_str(), 1);

  proc::Spec bus;
  bus.program = "dbus-daemon";
  bus.args = {"--config-file=" + (root / "bus.conf").string(), "--nofork", "--print-address=1"};
  auto child = proc::Child::spawn(bus, proc::Stdio{proc::Io::Null, proc::Io::Pipe, proc::Io::Null, std::nullopt});
  if (!child) return err("dbus-daemon: " + child.error());
  const int out = child->take_stdout();
  // --print-address=1 makes the daemon write its address on stdout; it is read with a 10 second
  // limit.
  s->address_ = read_line(out, 10000);
  ::close(out);
  // The child is stored before the address is checked, so on the error return below it is still
  // owned by the session and torn down with it.
  s->bus_.emplace(std::move(*child));
  if (s->address_.empty()) return err("dbus-daemon printed no address");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", s->address_.c_str(), 1);

  proc::Spec keyring;
  keyring.program = "gnome-keyring-daemon";
  keyring.args = {"--foreground", "--unlock", "--components=secrets"};
  // --unlock makes the daemon read the login password from stdin. Closing the pipe after writing
  // marks the end of that input.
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
  // The shared connection ends the process when its bus goes; this bus goes with the session.
  if (GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_set_exit_on_close(c, FALSE);
    g_object_unref(c);
  }
  // The keyring is stopped before the bus it is connected to.
  keyring_.reset();
  bus_.reset();
}

Status KeyringSession::lock() {
  GDBusConnection* c = connect(address_);
  if (!c) return err("no bus");
  // Service.Lock takes an array of object paths; here it holds only the login collection.
  auto r = call(c, kSecrets, kServicePath, "org.freedesktop.Secret.Service", "Lock",
                g_variant_new_parsed("([%o],)", kLogin));
  disconnect(c);
  if (!r) return std::move(r).take_error();
  g_variant_unref(*r);
  return {};
}

Status KeyringSession::unlock() {
  // The keyring's own way to unlock without a prompt: the password, sent in a plain session.
  GDBusConnection* c = connect(address_);
  if (!c) return err("no bus");
  Status result;
  // A plain session takes an empty string variant as input. The reply holds an output variant and
  // the session path.
  auto session = call(c, kSecrets, kServicePath, "org.freedesktop.Secret.Service", "OpenSession",
                      g_variant_new("(sv)", "plain", g_variant_new_string("")));
  if (!session) {
    result = std::move(session).take_error();
  } else {
    const gchar* session_path = nullptr;
    GVariant* output = nullptr;
    // session_path points into the reply's data, so the reply is released only after the unlock
    // call below has used it.
    g_variant_get(*session, "(v&o)", &output, &session_path);
    // The secret struct holds the session path, empty parameters, the password bytes and the
    // content type text/plain.
    GVariant* secret = g_variant_new(
        "(o@ay@ays)", session_path, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kPassword, std::char_traits<char>::length(kPassword), 1),
        "text/plain");
    auto r = call(c, kSecrets, kServicePath, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
                  g_variant_new("(o@(oayays))", kLogin, secret));
    if (r) g_variant_unref(*r);
    else result = std::move(r).take_error();
    g_variant_unref(output);
    g_variant_unref(*session);
  }
  disconnect(c);
  return result;
}

std::vector<std::pair<std::string, std::optional<std::string>>> KeyringSession::child_env() const {
  // Returns the variables as they are at call time; any variable that is unset is left out rather
  // than reported as removed.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  for (const char* k : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR",
                        "DBUS_SESSION_BUS_ADDRESS"})
    if (const char* v = std::getenv(k)) env.emplace_back(k, v);
  return env;
}

}  // namespace vorn::test

namespace vorn::test {

Result<std::unique_ptr<UnansweredPrompter>> UnansweredPrompter::start(const std::string& bus_address) {
  std::unique_ptr<UnansweredPrompter> p(new UnansweredPrompter());
  p->connection_ = connect(bus_address);
  if (!p->connection_) return err("no bus");
  // The filter is installed before the name is requested, so no call sent to the new name can slip
  // past it.
  g_dbus_connection_add_filter(p->connection_, filter, p.get(), nullptr);
  auto r = call(p->connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.gnome.keyring.SystemPrompter", 4u /* do not queue */));
  if (!r) return std::move(r).take_error();
  guint32 reply = 0;
  g_variant_get(*r, "(u)", &reply);
  g_variant_unref(*r);
  // RequestName answers 1 only when this connection became the primary owner. Anything else, such
  // as the name already being held, is refused.
  if (reply != 1) return err("the prompter name is taken");
  return p;
}

UnansweredPrompter::~UnansweredPrompter() {
  if (connection_) disconnect(connection_);
}

// Runs on the connection's worker thread. The prompter's side of the protocol: BeginPrompting is
// answered with PromptReady (the prompter is free), PerformPrompt puts the prompt on the screen,
// where it stays; StopPrompting takes it down.
GDBusMessage* UnansweredPrompter::filter(GDBusConnection* c, GDBusMessage* m, gboolean incoming, gpointer self) {
  // Outgoing messages and anything other than method calls pass through untouched.
  if (!incoming || g_dbus_message_get_message_type(m) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return m;
  auto* p = static_cast<UnansweredPrompter*>(self);
  const std::string member = g_dbus_message_get_member(m) ? g_dbus_message_get_member(m) : "";
  const char* path = nullptr;
  if (GVariant* body = g_dbus_message_get_body(m); body && g_variant_n_children(body) > 0) {
    GVariant* first = g_variant_get_child_value(body, 0);
    // Only an object path in the first argument counts as the prompt's path. It is interned, so
    // the pointer stays valid after the body is released.
    if (g_variant_is_of_type(first, G_VARIANT_TYPE_OBJECT_PATH)) path = g_intern_string(g_variant_get_string(first, nullptr));
    g_variant_unref(first);
  }
  // Every incoming method call is answered with an empty reply at once, whatever its member.
  GDBusMessage* reply = g_dbus_message_new_method_reply(m);
  g_dbus_connection_send_message(c, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  g_object_unref(reply);
  std::optional<Prompt> begun;
  {
    std::lock_guard lock(p->m_);
    p->calls_.push_back(member);
    if (path && member == "BeginPrompting") {
      p->prompts_.push_back({g_dbus_message_get_sender(m), path});
      // Copied out so PromptReady can be sent after the lock is released.
      begun = p->prompts_.back();
    }
    // PerformPrompt and StopPrompting mark every recorded prompt that has the same path.
    for (auto& prompt : p->prompts_)
      if (path && prompt.path == path) {
        if (member == "PerformPrompt") prompt.shown = true;
        if (member == "StopPrompting") prompt.shown = false;
      }
  }
  // Wakes every wait_for caller so it can recount the calls.
  p->cv_.notify_all();
  if (begun) p->ready(*begun, "");
  g_object_unref(m);
  // Returning null consumes the message; the filter owns it, hence the unref above.
  return nullptr;
}

void UnansweredPrompter::ready(const Prompt& p, const char* reply) {
  // Calls PromptReady at the prompt's own path on the caller's bus name, without waiting for a
  // reply. The reply text is empty from the filter after BeginPrompting, and "no" from cancel_all.
  GDBusMessage* call = g_dbus_message_new_method_call(p.caller.c_str(), p.path.c_str(),
                                                      "org.gnome.keyring.internal.Prompter.Callback", "PromptReady");
  g_dbus_message_set_body(call, g_variant_new("(s@a{sv}s)", reply, g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), ""));
  g_dbus_message_set_flags(call, G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
  g_dbus_connection_send_message(connection_, call, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  g_object_unref(call);
}

void UnansweredPrompter::cancel_all() {
  // The prompts still shown are copied under the lock, and the messages are sent after it is
  // released.
  std::vector<Prompt> showing;
  {
    std::lock_guard lock(m_);
    for (const auto& p : prompts_)
      if (p.shown) showing.push_back(p);
  }
  for (const auto& p : showing) ready(p, "no");
}

size_t UnansweredPrompter::count(std::string_view method) {
  std::lock_guard lock(m_);
  // Counts every recorded call with that member name, in any order, since the prompter started.
  return static_cast<size_t>(std::count(calls_.begin(), calls_.end(), method));
}

bool UnansweredPrompter::wait_for(std::string_view method, size_t n, std::chrono::milliseconds limit) {
  std::unique_lock lock(m_);
  // Returns false if fewer than n matching calls have arrived when the limit runs out; calls
  // recorded earlier count toward n.
  return cv_.wait_for(lock, limit,
                      [&] { return static_cast<size_t>(std::count(calls_.begin(), calls_.end(), method)) >= n; });
}

}  // namespace vorn::test
