#pragma once
// The git commands: every git operation of the source-control panel and the git views, through
// the git program, locally or inside a WSL distribution.
#include <span>

#include "support/command.hpp"

namespace vorn::modules::git {

std::span<const ipc::Command> commands();

}  // namespace vorn::modules::git
