#pragma once
// What the program's pages may load, and which shell and plugin commands its windows may call.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace vorn::config {

// "*" matches any run of characters; everything else matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

struct CommandPermission {
  std::string key;                   // "plugin:store|get"
  std::vector<std::string> windows;  // window-label patterns
  std::vector<std::string> webviews; // empty: no restriction by web-view label
  bool local_only = true;            // only the program's own pages
};

struct SecurityPolicy {
  std::string csp;                       // the policy text, before script hashes are added
  std::vector<std::string> asset_scope;  // scope of the local-file protocol, which is not registered
  std::map<std::string, CommandPermission, std::less<>> grant;
  std::vector<std::string> opener_allow;  // URL patterns
  std::vector<std::string> opener_deny;

  // A "plugin:" command must be granted to the calling window and come from a local page.
  // Other names are the program's own commands and are not looked up here.
  Status check_command(std::string_view key, std::string_view window_label, bool local) const;
  bool opener_allows(std::string_view url) const;
  // The policy with the page's script hashes appended to script-src.
  std::string csp_with_hashes(const std::vector<std::string_view>& hashes) const;
};

SecurityPolicy build_security_policy();

}  // namespace vorn::config
