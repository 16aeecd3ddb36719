/*
 * Reads environment variables: env_var keeps an empty value apart from an unset one, while env_set
 * treats the two alike.
 */
#include "support/environment.hpp"

#include <cstdlib>

namespace vorn {

std::optional<std::string> env_var(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

}  // namespace vorn
