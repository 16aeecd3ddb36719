#pragma once
// The default working directory: the launch folder, else a usable current directory, else home.
#include <filesystem>
#include <optional>
#include <string>

namespace vorn::modules::workspace {

// Sets the start-up directory once; later calls change nothing.
void init_startup_dir(const std::optional<std::string>& launch_dir);
std::optional<std::filesystem::path> cached_launch_dir();
bool is_usable_default_dir(const std::filesystem::path& candidate);
std::filesystem::path default_working_dir();

}  // namespace vorn::modules::workspace
