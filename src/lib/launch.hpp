#pragma once
// What the program was started with: a folder to open and files to open, each handed out once.
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/command.hpp"

namespace vorn::lib {

struct LaunchTarget {
  enum class Kind { Directory, File } kind;
  std::filesystem::path canonical;
};

// The next launch target from args[pos...] (program path already skipped), advancing pos.
std::optional<LaunchTarget> next_launch_target(const std::vector<std::string>& args, size_t& pos);

struct LaunchValues {
  std::optional<std::string> dir;   // display form
  std::vector<std::string> files;   // display form, argument order
};
// args includes the program path first.
LaunchValues scan_launch_args(const std::vector<std::string>& args);

struct LaunchDir {
  static constexpr std::string_view kTypeName = "vorn_lib::LaunchDir";
  std::mutex m;
  std::optional<std::string> value;
};

struct LaunchFiles {
  static constexpr std::string_view kTypeName = "vorn_lib::LaunchFiles";
  std::mutex m;
  std::vector<std::string> value;
};

std::span<const ipc::Command> launch_commands();

}  // namespace vorn::lib
