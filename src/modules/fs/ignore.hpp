#pragma once
// Ignore rules with git's semantics: ".gitignore" and ".ignore" files per folder and in the root's
// parents, the repository's "info/exclude", the user's global excludes file; negation, folder-only
// rules, anchoring. One configuration for every caller (the walker, the directory listing).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/fs/glob.hpp"

namespace vorn::modules::fs {

struct IgnoreConfig {
  bool git_ignore = true;   // ".gitignore" files
  bool git_exclude = true;  // "info/exclude" in the repository's git folder
  bool git_global = true;   // core.excludesFile, else $XDG_CONFIG_HOME/git/ignore
  bool dot_ignore = true;   // ".ignore" files, honoured inside and outside repositories
  bool parents = true;      // the ignore files of the root's parent folders
  // Git's own rules apply only inside a repository: below a folder holding ".git" or ".jj".
  bool require_git = true;
  bool case_insensitive = false;
};

enum class IgnoreMatch { None, Ignore, Allow };

// Which of the names that rules look for a folder's listing holds. A name the listing lacks is not
// probed for; one it holds is opened or checked as usual (a link there may lead nowhere).
struct FolderMarks {
  bool git = true, jj = true, gitignore = true, ignore = true;  // unknown: everything is probed
  static FolderMarks none() { return {false, false, false, false}; }
  void saw(std::string_view name) {
    if (name.size() < 3 || name[0] != '.') return;
    if (name == ".git") git = true;
    else if (name == ".jj") jj = true;
    else if (name == ".gitignore") gitignore = true;
    else if (name == ".ignore") ignore = true;
  }
};

// A file as it was when rules were read from it, or the absence of a marker that was looked for.
struct FileStamp {
  std::string path;
  bool present = false;
  uint64_t dev = 0, ino = 0, size = 0;
  int64_t mtime_ns = 0, ctime_ns = 0;
  static FileStamp of(std::string path);  // links followed, as the rules read them
  bool operator==(const FileStamp&) const = default;
};

// The files that rules came from outside the walked folders (the root's parents, every repository's
// git folder and configuration, the global excludes), each stamped before it was read. Shared by
// the threads of one walk.
class RuleSources {
 public:
  void add(std::string path);
  // Every recorded file still looks as it did when it was read.
  bool unchanged() const;

 private:
  mutable std::mutex m_;
  std::vector<FileStamp> stamps_;
};

// The rules of one ignore file, in file order. Lines that do not compile are skipped.
class IgnoreFile {
 public:
  static IgnoreFile parse(std::string_view text, bool case_insensitive = false);
  // An absent or unreadable file has no rules.
  static IgnoreFile load(const std::filesystem::path& file, bool case_insensitive = false);

  // `rel` is "/"-separated and relative to the folder the rules belong to. The last matching rule decides.
  IgnoreMatch matched(std::string_view rel, bool is_dir) const;
  bool empty() const { return set_.empty(); }

 private:
  GlobSet set_;
  std::vector<bool> negated_;
};

// The rules in force in one folder of a walk: its own files over its parents'. Immutable once built,
// so walker threads share one chain.
class IgnoreRules : public std::enable_shared_from_this<IgnoreRules> {
 public:
  // The rules at a walk's root: its own files and, with `parents`, those of its parent folders, the
  // repository's exclude file and the global excludes file.
  // With `sources`, every file read outside the walked folders is recorded there, by this call and
  // by the chains made from it.
  static std::shared_ptr<const IgnoreRules> for_root(const IgnoreConfig& config, const std::filesystem::path& root,
                                                     std::shared_ptr<RuleSources> sources = nullptr);

  // The rules of a folder met during the walk, `rel` being its "/"-separated path below the root,
  // `marks` what its listing holds. Answers this chain itself when the folder adds nothing.
  std::shared_ptr<const IgnoreRules> child(std::string_view rel, const FolderMarks& marks = {}) const;

  // `rel` is an entry's "/"-separated path below the root ("" is the root itself); `is_dir` is the
  // entry's own kind (a link is not a folder).
  IgnoreMatch matched(std::string_view rel, bool is_dir) const;
  bool ignored(std::string_view rel, bool is_dir) const { return matched(rel, is_dir) == IgnoreMatch::Ignore; }

  // The root lies inside a folder that the rules above it exclude; git then ignores everything in it.
  bool root_excluded() const { return root_excluded_; }
  // The repository's top folder, when the folder of these rules is inside one.
  std::optional<std::filesystem::path> repository() const;

  struct Scoped;
  struct Repo;
  struct Context;

 private:
  IgnoreRules() = default;
  static std::shared_ptr<IgnoreRules> level(std::shared_ptr<const IgnoreRules> parent, std::string abs,
                                            const FolderMarks& marks, bool record);
  IgnoreMatch decide(std::string_view abs, bool is_dir) const;

  std::shared_ptr<const Context> ctx_;
  std::shared_ptr<const IgnoreRules> parent_;
  std::string abs_;  // this folder, absolute and lexically normal
  std::shared_ptr<const Repo> repo_;
  std::shared_ptr<const IgnoreFile> git_, dot_;
  bool root_excluded_ = false;
};

// The user's global excludes file, as git finds it from its configuration (the repository's own
// configuration included when `git_dir` is given).
// The configuration files read, and the answer, are recorded in `sources` when it is given.
std::optional<std::filesystem::path> global_excludes_file(const std::optional<std::filesystem::path>& git_dir = {},
                                                          RuleSources* sources = nullptr);

}  // namespace vorn::modules::fs
