#pragma once
// The workspace commands: authorisation of roots, the default folder and the WSL queries.
#include <span>

#include "support/command.hpp"

namespace vorn::modules::workspace {

std::span<const ipc::Command> commands();

}  // namespace vorn::modules::workspace
