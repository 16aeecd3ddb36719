#pragma once
// The workspace commands: authorisation of roots, the default folder and the WSL queries.
#include <span>

#include "lib/dispatch.hpp"

namespace vorn::modules::workspace {

std::span<const lib::Command> commands();

}  // namespace vorn::modules::workspace
