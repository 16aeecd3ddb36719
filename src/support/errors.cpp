#include "support/errors.hpp"

#include <cerrno>
#include <cstring>

namespace vorn {

std::string os_error_text(int code) {
  char buf[256];
  // GNU strerror_r returns the message pointer (possibly static), not an int.
  const char* msg = ::strerror_r(code, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(code) + ")";
}

std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace vorn
