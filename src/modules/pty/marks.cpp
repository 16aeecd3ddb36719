/*
 * Makes, checks and strips the key that a session's shell-integration marks must carry.
 */
#include "modules/pty/marks.hpp"

#include "support/random.hpp"

namespace vorn::modules::pty {

std::string new_mark_key() { return random_hex(kMarkKeyLength / 2); }

bool is_mark_key(std::string_view key) {
  if (key.size() != kMarkKeyLength) return false;
  for (char c : key)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::optional<std::string_view> own_mark(std::string_view rest, std::string_view key) {
  // The ';' check keeps a longer string that shares the key's prefix from matching. An empty key
  // matches nothing.
  if (key.empty() || rest.size() <= key.size() || rest.substr(0, key.size()) != key || rest[key.size()] != ';')
    return std::nullopt;
  return rest.substr(key.size() + 1);
}

}  // namespace vorn::modules::pty
