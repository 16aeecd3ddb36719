#pragma once
// The WSL helpers: the distribution-name check, running a program inside a distribution through
// wsl.exe, decoding the tool's output, the distribution list and a distribution's home folder.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace vorn::modules::workspace {

bool is_safe_wsl_distro_name(std::string_view name);
// Success, or "unsafe WSL distro name: {name}".
Status validate_wsl_distro(std::string_view name);

struct WslDistro {
  std::string name;
  bool is_default = false;
  bool running = false;
  bool operator==(const WslDistro&) const = default;
};

// UTF-16LE by byte-order mark or when at least half the 16-bit units have a zero high byte, else UTF-8.
std::string decode_wsl_output(std::string_view bytes);
std::string first_nonempty_line(std::string_view text, std::string_view fallback);
// Parses the table of `wsl.exe --list --verbose` (already decoded).
std::vector<WslDistro> parse_wsl_list(std::string_view text);

// Runs `wsl.exe -d <distro> --exec <program> <a1> <a2>`; the decoded output, or an error text.
Result<std::string> run_wsl_exec(std::string_view distro, std::string_view program, std::string_view a1,
                                 std::string_view a2);
Result<std::string> wsl_home_dir(std::string_view distro);
Result<std::vector<WslDistro>> list_wsl_distros();
Result<std::optional<std::string>> default_wsl_distro();

}  // namespace vorn::modules::workspace
