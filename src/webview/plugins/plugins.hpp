#pragma once
// The program's shell plugins, each a Linux layer in place of the platform facility it stands for.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/context.hpp"
#include "webview/plugin.hpp"

namespace vorn::webview::plugins {

std::unique_ptr<Plugin> process();
// Self-update: its settings come from the application context.
std::unique_ptr<Plugin> updater();

// Flags of what the window-state plugin saves and restores.
enum StateFlags : uint32_t {
  kSize = 0x01,
  kPosition = 0x02,
  kMaximized = 0x04,
  kVisible = 0x08,
  kDecorations = 0x10,
  kFullscreen = 0x20,
};
struct WindowStateOptions {
  std::string filename = ".window-state.json";
  uint32_t flags = 0x3f;
  // A boolean of a store file in the data folder that, when false, leaves new windows at their own
  // geometry (the state is still saved); none: always restored.
  std::string switch_store, switch_key;
};
std::unique_ptr<Plugin> window_state(WindowStateOptions options);

std::unique_ptr<Plugin> autostart(std::vector<std::string> extra_args = {});
std::unique_ptr<Plugin> store();
std::unique_ptr<Plugin> os();
std::unique_ptr<Plugin> notification();
// Shows a page's notification through the desktop's notification service without waiting for it;
// a failure is logged.
void show_page_notification(const std::string& app_name, const std::string& title, const std::string& body);
// The logging plugin attaches the program's one logger to this file when the application is built.
std::unique_ptr<Plugin> log(std::filesystem::path file);
std::unique_ptr<Plugin> opener();
// Text on the desktop's clipboard.
std::unique_ptr<Plugin> clipboard();

}  // namespace vorn::webview::plugins
