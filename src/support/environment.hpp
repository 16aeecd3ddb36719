#pragma once
// The one way the program reads its environment variables.
#include <optional>
#include <string>

namespace vorn {

// The variable's value; nothing when it is not set (an empty value is a value).
std::optional<std::string> env_var(const char* name);
// True when the variable is set to something other than the empty text.
bool env_set(const char* name);

}  // namespace vorn
