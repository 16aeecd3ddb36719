#pragma once
// The top folder of the work tree that holds a folder, found the way git finds it (the folders
// upwards, ".git" folders and files, linked worktrees, bare repositories, file-system boundaries)
// without starting git. Whatever git alone can settle is left to it.
#include <filesystem>

namespace vorn::modules::git {

struct TopFolder {
  enum class Kind {
    Found,   // `top` is the work tree's top folder
    None,    // no work tree holds the folder: no repository, a bare one, or one git refuses outright
    AskGit,  // only git can tell: another owner, a configured work tree, repository extensions
  } kind = Kind::None;
  std::filesystem::path top;
};

// `dir` is canonical. The walk goes no higher than `floor` (canonical), which stands for "/": the
// file-system root, or a distribution's root folder.
TopFolder find_top_folder(const std::filesystem::path& dir, const std::filesystem::path& floor = "/");

}  // namespace vorn::modules::git
