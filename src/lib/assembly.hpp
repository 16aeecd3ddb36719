#pragma once
// Assembly of the application before it runs: managed state in its fixed order and the registry seeds.
#include <filesystem>
#include <memory>
#include <string_view>

#include "lib/launch.hpp"
#include "support/ipc.hpp"

namespace vorn::lib {

// Registers every managed state in order, seeds the workspace registry, and registers the launch values.
void register_states(ipc::App& app, LaunchValues launch);

// The host path of a path a page names, in the workspace its `workspace` argument names (the shell's
// media previews).
std::filesystem::path page_host_path(std::string_view path, const ipc::Args& args);

}  // namespace vorn::lib
