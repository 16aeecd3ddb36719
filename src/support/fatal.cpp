#include "support/fatal.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vorn {

void fatal(std::string_view message) {
  std::string line = "fatal: ";
  line.append(message);
  line.push_back('\n');
  // write(2) is async-signal-safe and needs no locks that a crashed thread may hold.
  [[maybe_unused]] auto n = ::write(2, line.data(), line.size());
  std::abort();
}

}  // namespace vorn
