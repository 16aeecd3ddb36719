#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "config/security.hpp"
#include "support/result.hpp"

namespace vorn::webview::plugins {

// Opens an address with the system's handler when the opener's URL scope allows it.
Status open_url(const config::SecurityPolicy& policy, std::string_view url);
// Shows files in the file manager (its D-Bus interface, else the folder itself).
Status reveal_items(const std::vector<std::string>& paths);

}  // namespace vorn::webview::plugins
