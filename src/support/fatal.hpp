#pragma once
#include <string_view>

namespace vorn {

// An internal invariant failed: write the message and end the whole process at once.
// No thread, task or command recovers from it.
[[noreturn]] void fatal(std::string_view message);

}  // namespace vorn
