#pragma once
// The command lists of every module, in one place for the dispatcher's table.
#include <span>
#include <vector>

#include "support/command.hpp"

namespace vorn::lib {

std::vector<std::span<const ipc::Command>> module_commands();

}  // namespace vorn::lib
