#pragma once
// A server started through the Rust toolchain manager's proxy runs from the person's toolchain: a
// project's toolchain file may name a folder of its own, whose programs the proxy would run.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/result.hpp"

namespace vorn::modules::lsp {

// True when the program is the manager's proxy: a link to, or the same file as, `rustup`.
bool is_rustup_proxy(const std::filesystem::path& exe);

// The default toolchain from the manager's settings in `rustup_home`; none when unset.
std::optional<std::string> default_rustup_toolchain(const std::filesystem::path& rustup_home);

// The variables to add so the proxy ignores the project's toolchain file: RUSTUP_TOOLCHAIN set to
// the person's choice (kept when the request or this program's environment names one), else the
// settings' default. A failure when the proxy has no toolchain to pin.
Result<std::vector<std::pair<std::string, std::string>>> pin_rustup_toolchain(
    const std::filesystem::path& exe, const std::vector<std::pair<std::string, std::string>>& env);

}  // namespace vorn::modules::lsp
