#pragma once
#include <string>
#include <vector>

namespace vorn::lib {

// `vorn __vorn_notify <agent> <state>`: writes the agent notification to the controlling terminal
// when VORN_TERMINAL is set, prints "{}" and exits 0 in every case.
[[noreturn]] void notify_cli_mode(const std::vector<std::string>& args);
bool is_notify_mode(const std::vector<std::string>& args);

}  // namespace vorn::lib
