#pragma once
// The compiled-in application context: product, main window, security policy, update settings,
// default icon and the embedded front end. Built once at start-up; read-only afterwards.
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/assets.hpp"
#include "config/security.hpp"

namespace vorn::config {

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
};

struct ProductInfo {
  std::string product_name;
  std::string version;
  SemVer semver;
  std::string identifier;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct WindowDefinition {
  std::string label;
  std::string url;  // a page of the embedded front end
  std::string title;
  double width = 800.0, height = 600.0;
  std::optional<double> min_width, min_height;
  bool create = true;
  bool transparent = false;
  bool visible = true;
  bool decorations = true;
  bool shadow = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool focus = true, focusable = true;
  bool drag_drop = true;
  bool link_preview = true;
  bool center = false, fullscreen = false, maximized = false;
  bool always_on_top = false, always_on_bottom = false, all_workspaces = false;
  bool content_protected = false, skip_taskbar = false, hidden_title = false;
  bool accept_first_mouse = false, incognito = false, zoom_hotkeys = false, browser_extensions = false;
  bool javascript_disabled = false, https_scheme = false;
  std::optional<std::string> parent;  // label of the owner window
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of a minisign public-key file
  // Test builds only: a certificate authority for the release server and the file an update replaces.
  std::string ca_file;
  std::string target;
};

struct AppConfiguration {
  ProductInfo product;
  std::vector<WindowDefinition> windows;
  SecurityPolicy security;
  std::string dev_url;        // development builds only; a release serves the embedded files
  std::string frontend_dist;  // "../dist"
  std::vector<std::string> bundle_icons;
  std::map<std::string, nlohmann::json> plugins;  // only "updater"
};

inline constexpr size_t kIconSide = 32;
using IconPixels = std::array<uint8_t, kIconSide * kIconSide * 4>;

struct AppContext {
  AppConfiguration config;
  const EmbeddedAssetTable* assets = nullptr;
  std::span<const uint8_t, 4096> icon;  // RGBA, rows top to bottom

  const ProductInfo& package() const { return config.product; }
  const SecurityPolicy& security() const { return config.security; }
  UpdaterSettings updater() const;
};

const IconPixels& default_icon();
// Parses "MAJOR.MINOR.PATCH"; nothing for anything else.
std::optional<SemVer> parse_semver(std::string_view text);

// The one routine that builds the context; runs once, on the start-up thread with the large stack.
AppContext build_app_context(const EmbeddedAssetTable& assets);

}  // namespace vorn::config
