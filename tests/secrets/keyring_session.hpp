#pragma once
// A private D-Bus session bus with gnome-keyring-daemon on it, its login keyring unlocked by a test
// password, all under a temporary HOME: the developer's own session and keyring are never touched.
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/helpers.hpp"
#include "support/process.hpp"

namespace vorn::test {

class KeyringSession {
 public:
  static constexpr const char* kPassword = "vorn-test-keyring-password";

  // Starts the bus and the keyring and points this process's environment at them.
  static Result<std::unique_ptr<KeyringSession>> start();
  ~KeyringSession();

  const std::string& bus_address() const { return address_; }
  // Locks the login keyring, as a screen lock or a new login does; unlocks it with the test password.
  Status lock();
  Status unlock();
  // The environment a child needs to see the same session.
  std::vector<std::pair<std::string, std::optional<std::string>>> child_env() const;

 private:
  KeyringSession() = default;
  TempDir root_;
  std::string address_;
  std::optional<proc::Child> bus_;
  std::optional<proc::Child> keyring_;
};

// The desktop's system prompter when nobody is at the screen: it takes each prompt the keyring
// opens, shows it (in the protocol's terms) and waits; a prompt ends only when the test plays the
// person and cancels it. It counts the calls it got by method ("BeginPrompting", ...).
class UnansweredPrompter {
 public:
  static Result<std::unique_ptr<UnansweredPrompter>> start(const std::string& bus_address);
  ~UnansweredPrompter();
  size_t count(std::string_view method);
  // Waits until the method has been called n times, up to the limit.
  bool wait_for(std::string_view method, size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // The person presses Cancel on every prompt that is showing.
  void cancel_all();

 private:
  struct Prompt {
    std::string caller;
    std::string path;  // the caller's callback object
    bool shown = false;
  };
  UnansweredPrompter() = default;
  static GDBusMessage* filter(GDBusConnection* c, GDBusMessage* m, gboolean incoming, gpointer self);
  void ready(const Prompt& p, const char* reply);
  GDBusConnection* connection_ = nullptr;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> calls_;
  std::vector<Prompt> prompts_;
};

}  // namespace vorn::test
