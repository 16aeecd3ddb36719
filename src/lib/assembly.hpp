#pragma once
// Assembly of the application before it runs: managed state in its fixed order and the registry seeds.
#include <memory>

#include "lib/launch.hpp"
#include "support/ipc.hpp"

namespace vorn::lib {

// Registers every managed state in order, seeds the workspace registry, and registers the launch values.
void register_states(ipc::App& app, LaunchValues launch);

}  // namespace vorn::lib
