#pragma once
// Notification hooks of the coding agents (claude, codex, gemini, pi): whether they are installed,
// and installing them into each agent's own settings under the home folder.
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "support/command.hpp"
#include "support/result.hpp"

namespace vorn::modules::agent {

// The pi extension file, written as it stands.
extern const std::string_view kPiExtension;

bool hooks_installed(std::string_view agent);
Status enable_hooks(std::string_view agent);
// The hook command for an agent's state, as the agent's settings hold it.
std::string hook_command(std::string_view agent, std::string_view state);

std::span<const ipc::Command> commands();

}  // namespace vorn::modules::agent
