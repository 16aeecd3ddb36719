#pragma once
// Answers for requests on the program's own origin, served from the embedded table.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/assets.hpp"
#include "config/security.hpp"

namespace vorn::webview {

inline constexpr std::string_view kOrigin = "vorn://localhost";

struct PageAnswer {
  int status = 404;
  std::string found_path;            // the table path that answered
  std::string content_type;          // empty: typed by content
  std::optional<std::string> csp;    // for pages
  std::vector<uint8_t> body;
};

// Resolves a request path (no query) with the fallbacks: P, P.html, P/index.html, index.html.
PageAnswer serve_page(const config::EmbeddedAssetTable& assets, const config::SecurityPolicy& policy,
                      std::string_view request_path);

}  // namespace vorn::webview
