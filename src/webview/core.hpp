#pragma once
// The shell's own components that pages call as plugins: app, event, window, webview, path, resources,
// media.
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "webview/media.hpp"
#include "webview/plugin.hpp"

namespace vorn::webview {

// `host_path` maps the paths pages ask to preview onto host paths.
std::vector<std::unique_ptr<Plugin>> core_components(HostPath host_path);

// Base folders that pages may ask for by name ("appData", "home", ...); nothing for an unknown name.
std::optional<std::filesystem::path> base_directory(std::string_view name);

// Event names: letters, digits, "-", "/", ":" and "_".
bool is_valid_event_name(std::string_view name);

}  // namespace vorn::webview
