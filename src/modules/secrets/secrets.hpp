#pragma once
// API keys in the desktop's Secret Service (libsecret): one item per account and service, found by
// its target name "account.service". There is no file fallback.
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/dispatch.hpp"
#include "support/result.hpp"

namespace vorn::modules::secrets {

// The commands' managed state; it holds nothing, the store is the Secret Service.
struct SecretsState {
  static constexpr std::string_view kTypeName = "vorn_lib::modules::secrets::SecretsState";
};

std::span<const lib::Command> commands();

// The schema name of our items and the attribute names that identify one.
inline constexpr const char* kSchemaName = "com.vorn.app.Credential";
inline constexpr const char* kTargetAttribute = "target";
inline constexpr const char* kUserAttribute = "user";

// How long one command waits for the secret service (an unlock prompt included) before it answers
// that the store could not be reached; a minute unless a test sets it.
void set_store_time_limit(std::chrono::milliseconds limit);

// The store calls behind the commands. A missing entry is nullopt, never an error.
Result<std::optional<std::string>> get_secret(std::string_view service, std::string_view account);
Status set_secret(std::string_view service, std::string_view account, std::string_view secret);
Status delete_secret(std::string_view service, std::string_view account);

}  // namespace vorn::modules::secrets
