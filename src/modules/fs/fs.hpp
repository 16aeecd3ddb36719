#pragma once
// The file-service commands: single files, tree changes, folder listings and watches.
#include <span>

#include "support/command.hpp"

namespace vorn::modules::fs {

std::span<const ipc::Command> commands();

}  // namespace vorn::modules::fs
