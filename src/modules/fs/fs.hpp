#pragma once
// The file-service commands: single files, tree changes, folder listings and watches.
#include <span>

#include "lib/dispatch.hpp"

namespace vorn::modules::fs {

std::span<const lib::Command> commands();

}  // namespace vorn::modules::fs
