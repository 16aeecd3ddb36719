/*
 * Builds the read-only application context. The icon is drawn at compile time, and the compiled-in
 * version string is checked with parse_semver. updater() reads its settings back out of the plugin
 * JSON that build_app_context stores.
 */
#include "config/context.hpp"

#include <charconv>

#include "config/updater_source.hpp"
#include "support/fatal.hpp"

#ifndef VORN_UPDATER_ENDPOINT
// Either default can be replaced by defining the macro when compiling.
#define VORN_UPDATER_ENDPOINT "https://github.com/vorn-studio/vorn-app/releases/latest/download/latest.json"
#endif
#ifndef VORN_UPDATER_PUBKEY
#define VORN_UPDATER_PUBKEY                                                                                       \
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMTVDQ0M0NDlFNzJEMDBEMApSV1RRQUMzblNjVE1GVVZBRXJPZzY3dlhn" \
  "YTVtMjh5eFFiYWxGWU53MGJCTWg3V0xjakgyWG84bwo="
#endif

namespace vorn::config {
namespace {

// A rounded dark tile with a light chevron: drawn at compile time, so the icon is constant data.
constexpr IconPixels make_icon() {
  IconPixels px{};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const int i = (y * 32 + x) * 4;
      // cx and cy measure how far a pixel lies past the 6-pixel corner inset, and a pixel farther
      // than 6 from the inset corner stays all zero, which is transparent; (0,0) gives 36+36=72,
      // outside.
      const int cx = x < 6 ? 6 - x : (x > 25 ? x - 25 : 0);
      const int cy = y < 6 ? 6 - y : (y > 25 ? y - 25 : 0);
      const bool inside = cx * cx + cy * cy <= 36;
      if (!inside) continue;
      // The "V": two strokes meeting at the bottom centre.
      const int dl = (x - 8) * 2 - (y - 8), dr = (23 - x) * 2 - (y - 8);
      // dl is zero where y-8 equals 2(x-8), a line from (8,8) down to (16,24); dr mirrors it and
      // reaches (15,24), so the two strokes meet at the bottom.
      const bool stroke = y >= 8 && y <= 24 && ((dl >= -2 && dl <= 2) || (dr >= -2 && dr <= 2));
      px[i] = stroke ? 0xf5 : 0x14;
      px[i + 1] = stroke ? 0xf5 : 0x16;
      px[i + 2] = stroke ? 0xf5 : 0x1c;
      px[i + 3] = 0xff;
    }
  }
  return px;
}

constexpr IconPixels kIcon = make_icon();

}  // namespace

const IconPixels& default_icon() { return kIcon; }

std::optional<SemVer> parse_semver(std::string_view t) {
  SemVer v;
  uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
  const char* p = t.data();
  const char* end = t.data() + t.size();
  for (int i = 0; i < 3; ++i) {
    auto r = std::from_chars(p, end, *parts[i]);
    // Overflow of uint64_t or a missing digit fails here, and from_chars takes no sign for an
    // unsigned type.
    if (r.ec != std::errc() || r.ptr == p) return std::nullopt;
    p = r.ptr;
    if (i < 2) {
      if (p == end || *p != '.') return std::nullopt;
      ++p;
    }
  }
  // Trailing text is refused: "1.2.3" parses, "1.2" fails at the missing dot and "1.2.3-rc" fails
  // here.
  if (p != end) return std::nullopt;
  return v;
}

UpdaterSettings AppContext::updater() const {
  UpdaterSettings s;
  auto it = config.plugins.find("updater");
  // Without an updater entry the settings stay empty, and absent keys inside it default to empty
  // values.
  if (it == config.plugins.end()) return s;
  s.endpoints = it->second.value("endpoints", std::vector<std::string>{});
  s.pubkey = it->second.value("pubkey", std::string());
  add_updater_source(s);
  return s;
}

AppContext build_app_context(const EmbeddedAssetTable& assets) {
  AppConfiguration c;
  c.product = {"Vorn", "0.8.5", {}, "com.vorn.app", "Vorn Contributors",
               "Vorn \u2014 an open-source AI-native terminal emulator", "vorn"};

  WindowDefinition main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Vorn";
  main.width = 800.0;
  main.height = 600.0;
  main.transparent = true;
  main.visible = false;  // the front end shows it once its first frame is rendered
  main.decorations = false;
  main.shadow = false;
  c.windows.push_back(std::move(main));

  c.security = build_security_policy();
  c.dev_url = "http://localhost:1420/";
  c.frontend_dist = "../dist";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  c.plugins.emplace("updater", nlohmann::json{{"endpoints", {VORN_UPDATER_ENDPOINT}}, {"pubkey", VORN_UPDATER_PUBKEY}});

  auto v = parse_semver(c.product.version);
  if (!v) fatal("invalid compiled-in version: " + c.product.version);
  c.product.semver = *v;

  // The context keeps only a pointer to assets, so the table must outlive it; the 4096-byte span
  // is the 32 by 32 RGBA icon.
  AppContext ctx{std::move(c), &assets, std::span<const uint8_t, 4096>(kIcon)};
  return ctx;
}

}  // namespace vorn::config
