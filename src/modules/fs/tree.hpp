#pragma once
// One folder level for the explorer and for folder pickers: entries with kind, size, time and the
// git-ignore flag, folders first, names in lower-cased byte order.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/ipc.hpp"

namespace vorn::modules::fs {

inline constexpr std::string_view kTreeLog = "vorn_lib::modules::fs::tree";

struct FsTreeEntry {
  enum class Kind { Dir = 0, Symlink = 1, File = 2 };  // the sort order
  std::string name;
  Kind kind = Kind::File;
  uint64_t size = 0;
  uint64_t mtime = 0;
  bool gitignored = false;
};

// Hidden on every platform here: a name that begins with ".".
bool is_hidden_name(std::string_view name);

Result<std::vector<FsTreeEntry>> read_dir_entries(const std::filesystem::path& dir, bool show_hidden,
                                                  bool git_decorations);
Result<std::vector<std::string>> subdir_names(const std::filesystem::path& dir, bool show_hidden);

ipc::Reply fs_read_dir(ipc::Request& req);
ipc::Reply list_subdirs(ipc::Request& req);

}  // namespace vorn::modules::fs
