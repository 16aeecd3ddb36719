#pragma once
// Folders and identities the program asks of the system.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace vorn::platform {

inline constexpr const char* kAppIdentifier = "com.vorn.app";

// $HOME, else the password entry's home folder.
std::optional<std::filesystem::path> home_dir();
// The running program's own file. After an update has replaced the file, the kernel's link names the
// old one "<path> (deleted)": the path is the same, and a restart runs the new program from it.
std::optional<std::filesystem::path> executable_path();
std::filesystem::path program_path_from_link(std::string link);
pid_t process_id();
// $XDG_DATA_HOME/com.vorn.app (stores, web data), $XDG_CONFIG_HOME/com.vorn.app (window state).
std::filesystem::path data_dir();
std::filesystem::path config_dir();
std::filesystem::path log_dir();
// $XDG_CONFIG_HOME (default ~/.config).
std::filesystem::path xdg_config_home();

// The stand-in for a WSL distribution's network share: $VORN_WSL_ROOT/<distro>/. When the variable
// is unset the shares are unreachable: the answer lies under a folder that can never exist.
std::filesystem::path wsl_share_root();
// The share folder of a distribution joined with a tail whose ".." never climbs out of it.
std::filesystem::path wsl_share_path(std::string_view distro, std::string_view tail);
// The distribution and tail of a host path inside a share folder, if it is one.
std::optional<std::pair<std::string, std::string>> wsl_share_of(const std::filesystem::path& host);

// Writes bytes to this process's controlling terminal; false when there is none.
bool write_controlling_terminal(std::string_view bytes);

}  // namespace vorn::platform
