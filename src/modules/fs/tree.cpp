/*
 * Reads one folder level for the explorer (`fs_read_dir`) and for folder pickers (`list_subdirs`).
 * `read_dir_entries` stats each entry through links to get its kind, size and time. When asked,
 * and only inside a git repository, it also flags the entries the git rules ignore. It then sorts
 * folders first, then dangling links, then files, each group by lower-cased name. `subdir_names`
 * keeps only folders, including links that resolve to one. Both request handlers map the workspace
 * path first and turn the result, or the OS error text, into the reply.
 */
#include "modules/fs/tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <numeric>

#include "modules/fs/fd.hpp"
#include "modules/fs/file.hpp"
#include "modules/fs/ignore.hpp"
#include "modules/workspace/env.hpp"
#include "support/errors.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace vorn::modules::fs {

namespace stdfs = std::filesystem;
using ipc::JsonText;
using ipc::ordered_json;
using ipc::Reply;
using workspace::map_workspace_path;
using workspace::workspace_arg;

namespace {

// The folder or the nearest one above it that holds ".git" (a folder or a file).
bool inside_git_repository(const stdfs::path& dir) {
  std::error_code ec;
  // Normalising an absolute path lets `parent_path` climb real components; for example "/a/b/.."
  // becomes "/a", so "/a/.git" is checked next and then "/.git".
  stdfs::path p = stdfs::absolute(dir, ec).lexically_normal();
  if (ec) return false;
  while (true) {
    struct stat st;
    if (::stat((p / ".git").c_str(), &st) == 0) return true;
    // The filesystem root has no relative part, so the climb ends once "/.git" has been checked.
    if (!p.has_relative_path()) return false;
    stdfs::path up = p.parent_path();
    if (up == p) return false;
    p = std::move(up);
  }
}

// Stable order by lower-cased name bytes, after the kind rank when there is one.
template <class T, class Rank>
void sort_by_lowered_name(std::vector<T>& items, const std::vector<std::string>& names, Rank rank) {
  // Keys are lowered once, not on every comparison, and `names[i]` must describe `items[i]`
  // because both are reached through the same index.
  std::vector<std::string> keys;
  keys.reserve(names.size());
  for (const auto& n : names) keys.push_back(text::to_lower(n));
  std::vector<size_t> order(items.size());
  std::iota(order.begin(), order.end(), 0);
  // Sorting indexes with a stable sort keeps readdir order among equal keys, so "A" and "a" stay
  // as the folder lists them.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const int ra = rank(items[a]), rb = rank(items[b]);
    if (ra != rb) return ra < rb;
    return keys[a] < keys[b];
  });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (size_t i : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

}  // namespace

bool is_hidden_name(std::string_view name) { return !name.empty() && name[0] == '.'; }

Result<std::vector<FsTreeEntry>> read_dir_entries(const stdfs::path& dir, bool show_hidden, bool git_decorations) {
  DirPtr d(::opendir(dir.c_str()));
  if (!d) {
    const std::string e = last_os_error_text();
    log::debug(kTreeLog, "fs_read_dir({}) failed: {}", dir.string(), e);
    return err(e);
  }
  std::shared_ptr<const IgnoreRules> rules;
  if (git_decorations && inside_git_repository(dir)) {
    IgnoreConfig cfg;
    cfg.dot_ignore = false;
    rules = IgnoreRules::for_root(cfg, dir);
  }
  const int dfd = ::dirfd(d.get());
  std::vector<FsTreeEntry> out;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d.get())) {
    if (is_dot_entry(e->d_name)) continue;
    std::string name = e->d_name;
    if (!text::is_valid_utf8(name)) continue;
    if (is_hidden_name(name) && !show_hidden) continue;
    FsTreeEntry entry;
    struct stat st;
    bool own_dir = e->d_type == DT_DIR;
    // Following links means a link to a folder gets Kind::Dir and sorts among folders, while
    // `own_dir` still describes the entry itself for the ignore check.
    if (::fstatat(dfd, e->d_name, &st, 0) == 0) {
      entry.kind = S_ISDIR(st.st_mode) ? FsTreeEntry::Kind::Dir : FsTreeEntry::Kind::File;
      if (e->d_type == DT_UNKNOWN) {
        struct stat lst;
        // With no type from readdir, a second stat that does not follow links decides whether the
        // entry itself is a folder.
        own_dir = ::fstatat(dfd, e->d_name, &lst, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(lst.st_mode);
      }
    } else {
      // A dangling link, or an entry that went away: the folder's own record of it.
      entry.kind = FsTreeEntry::Kind::Symlink;
      // If even the link itself cannot be stat'ed, size and time come out as zero.
      if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) st = {};
      own_dir = false;
    }
    entry.size = static_cast<uint64_t>(st.st_size);
    entry.mtime = mtime_ms(st);
    // A link is judged by its own kind, as git sees it: never a folder.
    if (rules) entry.gitignored = rules->root_excluded() || rules->ignored(name, own_dir);
    entry.name = name;
    names.push_back(std::move(name));
    out.push_back(std::move(entry));
  }
  // The Kind values 0, 1 and 2 give the order folders, links, files.
  sort_by_lowered_name(out, names, [](const FsTreeEntry& e) { return static_cast<int>(e.kind); });
  return out;
}

Result<std::vector<std::string>> subdir_names(const stdfs::path& dir, bool show_hidden) {
  DirPtr d(::opendir(dir.c_str()));
  if (!d) {
    const std::string e = last_os_error_text();
    log::debug(kTreeLog, "list_subdirs({}) read_dir failed: {}", dir.string(), e);
    return err(e);
  }
  const int dfd = ::dirfd(d.get());
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d.get())) {
    if (is_dot_entry(e->d_name)) continue;
    unsigned type = e->d_type;
    struct stat st;
    // If this stat fails, the type stays DT_UNKNOWN and the entry is dropped as not a folder.
    if (type == DT_UNKNOWN && ::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
      type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    bool is_dir = type == DT_DIR;
    // A link counts only when its target is a folder, so a dangling link is left out.
    if (type == DT_LNK) is_dir = ::fstatat(dfd, e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    if (!is_dir) continue;
    std::string name = e->d_name;
    if (!text::is_valid_utf8(name)) continue;
    if (is_hidden_name(name) && !show_hidden) continue;
    names.push_back(std::move(name));
  }
  auto keys = names;
  // Every rank is 0, so only the lowered name sets the order.
  sort_by_lowered_name(names, keys, [](const std::string&) { return 0; });
  return names;
}

Reply fs_read_dir(ipc::Request& req) {
  ipc::Args a(req);
  const std::string path = a.os_str("path");
  const bool show_hidden = a.boolean("showHidden");
  // `showHidden` is read as a required flag, while `gitDecorations` may be absent and then means
  // off.
  const bool decorations = a.opt_bool("gitDecorations").value_or(false);
  const auto mapped = map_workspace_path(path, workspace_arg(a));
  auto entries = read_dir_entries(mapped, show_hidden, decorations);
  if (!entries) return std::move(entries).take_error();
  // Indexed by the Kind value, so this order must match the enum: Dir 0, Symlink 1, File 2.
  static constexpr const char* kKinds[] = {"dir", "symlink", "file"};
  ordered_json out = ordered_json::array();
  for (auto& e : *entries) {
    ordered_json j;
    j["name"] = std::move(e.name);
    j["kind"] = kKinds[static_cast<int>(e.kind)];
    j["size"] = e.size;
    j["mtime"] = e.mtime;
    j["gitignored"] = e.gitignored;
    out.push_back(std::move(j));
  }
  return JsonText(out);
}

Reply list_subdirs(ipc::Request& req) {
  ipc::Args a(req);
  const std::string path = a.os_str("path");
  const bool show_hidden = a.boolean("showHidden");
  auto names = subdir_names(map_workspace_path(path, workspace_arg(a)), show_hidden);
  if (!names) return std::move(names).take_error();
  return JsonText(ipc::json(*names));
}

}  // namespace vorn::modules::fs
