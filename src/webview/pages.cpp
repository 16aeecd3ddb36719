/*
 * Resolves a request path on the program's origin against the embedded asset table and builds the
 * answer. The path loses one trailing slash, is percent-decoded, loses its leading slash and
 * becomes "index.html" when nothing is left. Four candidate table paths are then tried in order,
 * and the first hit fills the body. A hit gets a content type from its extension or its bytes, and
 * an HTML page also gets a content security policy built from the hashes of its own scripts.
 */
#include "webview/pages.hpp"

#include <gio/gio.h>

#include "support/log.hpp"
#include "support/text.hpp"

namespace vorn::webview {
namespace {

constexpr std::string_view kPagesLog = "vorn_lib::webview::pages";

// Decodes "%XX" only when both following characters are hex digits: "a%2Fb" gives "a/b", while
// "%zz" or a "%" near the end is kept literally.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += char(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  // Decoding can produce any byte, so the result goes through text::utf8_lossy before it is used
  // as a table path.
  return text::utf8_lossy(out);
}

// Known text types are fixed by extension; anything else is guessed from the name and body by GIO,
// with application/octet-stream when no guess or no MIME type comes back.
std::string content_type_for(std::string_view path, const std::vector<uint8_t>& body) {
  if (text::ends_with(path, ".html")) return "text/html";
  if (text::ends_with(path, ".js")) return "text/javascript";
  if (text::ends_with(path, ".css")) return "text/css";
  // Everything else (the logo, fonts) is typed by its content.
  gboolean uncertain = FALSE;
  const std::string name(path);
  gchar* type = g_content_type_guess(name.c_str(), body.data(), body.size(), &uncertain);
  gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
  std::string out = mime ? mime : "application/octet-stream";
  g_free(mime);
  g_free(type);
  return out;
}

}  // namespace

// Example: "/docs/" becomes "docs" and tries "/docs", "/docs.html", "/docs/index.html" and then
// "/index.html".
PageAnswer serve_page(const config::EmbeddedAssetTable& assets, const config::SecurityPolicy& policy,
                      std::string_view request_path) {
  std::string_view raw = request_path;
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string p = percent_decode(raw);
  if (!p.empty() && p.front() == '/') p.erase(0, 1);
  if (p.empty()) p = "index.html";

  // The last candidate means any path that is not found answers with /index.html, as long as the
  // table has it.
  const std::string candidates[] = {"/" + p, "/" + p + ".html", "/" + p + "/index.html", "/index.html"};
  PageAnswer a;
  for (size_t i = 0; i < std::size(candidates); ++i) {
    if (i == 1) log::debug(kPagesLog, "Asset `{}` not found; fallback to {}.html", p, p);
    if (i == 2) log::debug(kPagesLog, "Asset `{}` not found; fallback to {}/index.html", p, p);
    if (i == 3) log::debug(kPagesLog, "Asset `{}` not found; fallback to index.html", p);
    auto bytes = assets.get(candidates[i]);
    if (!bytes) continue;
    a.status = 200;
    a.found_path = candidates[i];
    a.body = std::move(*bytes);
    break;
  }
  // A miss keeps the default 404 with an empty body, no content type and no policy.
  if (a.status != 200) return a;
  a.content_type = content_type_for(a.found_path, a.body);
  if (text::ends_with(a.found_path, ".html")) {
    // The views in hashes point into all, so all has to outlive the csp_with_hashes call.
    std::vector<std::string_view> hashes;
    const auto all = assets.script_hashes(a.found_path);
    for (const auto& h : all) hashes.push_back(h.text);
    a.csp = policy.csp_with_hashes(hashes);
  }
  return a;
}

}  // namespace vorn::webview
