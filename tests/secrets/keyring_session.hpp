#pragma once
// A private D-Bus session bus with gnome-keyring-daemon on it, its login keyring unlocked by a test
// password, all under a temporary HOME: the developer's own session and keyring are never touched.
#include <memory>
#include <optional>
#include <string>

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
  // The environment a child needs to see the same session.
  std::vector<std::pair<std::string, std::optional<std::string>>> child_env() const;

 private:
  KeyringSession() = default;
  TempDir root_;
  std::string address_;
  std::optional<proc::Child> bus_;
  std::optional<proc::Child> keyring_;
};

}  // namespace vorn::test
