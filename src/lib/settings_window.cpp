/*
 * Opens the settings window through the window host, or brings an open one forward and passes it
 * the requested tab.
 */
#include "lib/settings_window.hpp"

#include "webview/window_host.hpp"

namespace vorn::lib {
namespace {

ipc::Reply open_settings_window(ipc::Request& req) {
  std::optional<std::string> tab = ipc::Args(req).opt_str("tab");
  // An empty tab counts as no tab, so the URL never ends in "?tab=" and no tab event is sent.
  if (tab && tab->empty()) tab.reset();
  webview::WindowHost* host = req.app ? req.app->windows : nullptr;
  if (!host) return err("no window host");

  if (host->has_window("settings")) {
    // Raising, showing and focusing an open window never fails the call.
    (void)host->set_always_on_top("settings", true);
    (void)host->show("settings");
    (void)host->set_focus("settings");
    // The open window already has its page, so the tab is sent as an event rather than in a URL.
    if (tab) req.app->emit("vorn:settings-tab", ipc::json(*tab));
    return ipc::JsonText(nullptr);
  }

  config::WindowDefinition def;
  def.label = "settings";
  // Example: tab "git" gives "settings.html?tab=git". The tab text is appended as it is.
  def.url = tab ? "settings.html?tab=" + *tab : "settings.html";
  def.title = "Settings";
  def.width = 900;
  def.height = 700;
  def.min_width = 820;
  def.min_height = 620;
  def.resizable = true;
  def.visible = false;  // the settings page shows its window once it has painted
  def.always_on_top = true;
  // The window is parented to main only when main exists; otherwise it stands alone.
  if (host->has_window("main")) def.parent = "main";
  def.decorations = false;
  def.transparent = true;
  if (auto st = host->create_window(def); !st) return std::move(st).take_error();
  return ipc::JsonText(nullptr);
}

constexpr ipc::Command kSettingsWindowCommands[] = {
    {"open_settings_window", ipc::Mode::Async, open_settings_window},
};

}  // namespace

std::span<const ipc::Command> settings_window_commands() { return kSettingsWindowCommands; }

}  // namespace vorn::lib
