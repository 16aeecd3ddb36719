#pragma once
// API keys in the desktop's Secret Service (libsecret): one item per account and service, found by
// its target name "account.service". There is no file fallback.
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/command.hpp"
#include "support/result.hpp"

namespace vorn::modules::secrets {

// The commands' managed state: only how they wait, as the store is the Secret Service.
struct SecretsState {
  static constexpr std::string_view kTypeName = "vorn_lib::modules::secrets::SecretsState";
  // How long one command waits for the secret service (an unlock prompt included) before it
  // answers that the store could not be reached.
  std::chrono::milliseconds time_limit = std::chrono::minutes(1);
};

std::span<const ipc::Command> commands();

// The schema name of our items and the attribute names that identify one.
inline constexpr const char* kSchemaName = "com.vorn.app.Credential";
inline constexpr const char* kTargetAttribute = "target";
inline constexpr const char* kUserAttribute = "user";

// The store calls behind the commands, each waiting up to `limit`. A missing entry is nullopt, never
// an error.
Result<std::optional<std::string>> get_secret(std::string_view service, std::string_view account,
                                              std::chrono::milliseconds limit);
Status set_secret(std::string_view service, std::string_view account, std::string_view secret,
                  std::chrono::milliseconds limit);
Status delete_secret(std::string_view service, std::string_view account, std::chrono::milliseconds limit);

}  // namespace vorn::modules::secrets
