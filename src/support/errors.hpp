#pragma once
#include <string>
#include <system_error>

namespace vorn {

// The text of an operating-system error: the system's message and " (os error N)".
std::string os_error_text(int code);
inline std::string os_error_text(const std::error_code& ec) { return os_error_text(ec.value()); }
// The text of errno as it is now.
std::string last_os_error_text();

}  // namespace vorn
