#pragma once
// Unguessable tokens from the system's random source.
#include <cstddef>
#include <string>

namespace vorn {

// `bytes` random bytes as lower-case hex; ends the program when the system has no randomness.
std::string random_hex(size_t bytes);

}  // namespace vorn
