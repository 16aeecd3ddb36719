#pragma once
// The settings window: opened on request, one at a time, brought forward when it is already open.
#include <span>

#include "support/command.hpp"

namespace vorn::lib {

std::span<const ipc::Command> settings_window_commands();

}  // namespace vorn::lib
