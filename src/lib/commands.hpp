#pragma once
// The command lists of every module, in one place for the dispatcher's table.
#include <span>
#include <vector>

#include "lib/dispatch.hpp"

namespace vorn::lib {

std::vector<std::span<const Command>> module_commands();

}  // namespace vorn::lib
