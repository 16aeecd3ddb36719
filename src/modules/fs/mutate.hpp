#pragma once
// Changes to the tree: create folders and files, delete, rename, copy. Creation never overwrites,
// and nothing here follows a link it did not ask for.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/ipc.hpp"

namespace vorn::modules::fs {

inline constexpr std::string_view kMutateLog = "vorn_lib::modules::fs::mutate";

// Copies a file or a folder tree to a target that must not exist yet.
Status copy_recursive(const std::filesystem::path& source, const std::filesystem::path& target);
// The last component of a copy source ("a/b/" gives "b"); none for a root or a path ending in "..".
std::optional<std::string> source_name(std::string_view source);

ipc::Reply fs_create_dir(ipc::Request& req);
ipc::Reply fs_create_file(ipc::Request& req);
ipc::Reply fs_delete(ipc::Request& req);
ipc::Reply fs_rename(ipc::Request& req);
ipc::Reply fs_copy(ipc::Request& req);

}  // namespace vorn::modules::fs
