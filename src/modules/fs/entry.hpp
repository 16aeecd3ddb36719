#pragma once
// The entry a path names by its last component, however the path is spelled.
#include <optional>
#include <string>
#include <string_view>

namespace vorn::modules::fs {

// The path without trailing "/" and "." components, so that it names its final entry itself:
// "link/", "link//" and "link/." all name the link, where the system would resolve them to the
// link's target. None for a root, the empty text, or a path that ends in "." or "..", which name a
// folder only through another entry.
inline std::optional<std::string> entry_path(std::string_view path) {
  std::string s(path);
  while (true) {
    if (s.size() > 1 && s.back() == '/') {
      s.pop_back();
    } else if (s.size() >= 2 && s.ends_with("/.")) {
      s.resize(s.size() - 2);
      if (s.empty()) s = "/";
    } else {
      break;
    }
  }
  const size_t slash = s.rfind('/');
  const std::string_view last = slash == std::string::npos ? std::string_view(s) : std::string_view(s).substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return s;
}

}  // namespace vorn::modules::fs
