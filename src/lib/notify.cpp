/*
 * Runs the notification mode that agent hooks call, without starting the desktop application.
 */
#include "lib/notify.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/paths.hpp"
#include "support/environment.hpp"

namespace vorn::lib {

bool is_notify_mode(const std::vector<std::string>& args) { return args.size() >= 2 && args[1] == "__vorn_notify"; }

void notify_cli_mode(const std::vector<std::string>& args) {
  // With fewer than four arguments or VORN_TERMINAL unset, nothing is written to the terminal, but
  // "{}" is still printed and the exit still happens.
  if (args.size() >= 4 && env_var("VORN_TERMINAL")) {
    std::string seq = "\x1b]777;notify;Vorn;";
    seq += args[2];
    seq += ';';
    seq += args[3];
    seq += '\x07';
    platform::write_controlling_terminal(seq);
  }
  std::fputs("{}", stdout);
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace vorn::lib
