#include "modules/fs/mutate.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "modules/fs/fd.hpp"
#include "modules/workspace/env.hpp"
#include "modules/workspace/registry.hpp"
#include "support/errors.hpp"
#include "support/log.hpp"

namespace vorn::modules::fs {

namespace stdfs = std::filesystem;
using ipc::JsonText;
using ipc::Reply;
using workspace::map_workspace_path;
using workspace::workspace_arg;

namespace {

// A listing of an open folder that leaves the folder's own descriptor to its owner.
Result<DirPtr> list_dir(int dirfd) {
  const int fd = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return err(last_os_error_text());
  DIR* d = ::fdopendir(fd);
  if (!d) {
    const int e = errno;
    ::close(fd);
    return err(os_error_text(e));
  }
  return DirPtr(d);
}

bool exists_following_links(const stdfs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// Every missing folder of the path, outermost first. An entry that is already at the path itself
// (a dangling link among them) fails with the system's "exists" error.
Status create_dir_all(const std::string& path) {
  std::string s = path;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  for (size_t i = 1; i <= s.size(); ++i) {
    if (i < s.size() && s[i] != '/') continue;
    if (s[i - 1] == '/') continue;
    const std::string prefix = s.substr(0, i);
    if (::mkdir(prefix.c_str(), 0777) == 0) continue;
    const int e = errno;
    if (e == EEXIST && i < s.size()) continue;
    if (e == EEXIST) {
      struct stat st;
      if (::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    }
    return err(os_error_text(e));
  }
  if (s.empty()) return err(os_error_text(ENOENT));
  return {};
}

// Works relative to folder descriptors and never through a link, so a folder swapped for a link
// mid-walk cannot send the removal elsewhere. One descriptor per level is open at a time.
Status remove_contents(int top_fd) {
  struct Frame {
    DirPtr dir;
    std::string name;  // in the folder below it on the stack
  };
  std::vector<Frame> stack;
  {
    auto d = list_dir(top_fd);
    if (!d) return std::move(d).take_error();
    stack.push_back({std::move(*d), {}});
  }
  while (!stack.empty()) {
    DIR* d = stack.back().dir.get();
    const int dfd = ::dirfd(d);
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) return err(last_os_error_text());
      const std::string name = std::move(stack.back().name);
      stack.pop_back();
      if (!stack.empty() && ::unlinkat(::dirfd(stack.back().dir.get()), name.c_str(), AT_REMOVEDIR) != 0 &&
          errno != ENOENT)
        return err(last_os_error_text());
      continue;
    }
    if (is_dot_entry(e->d_name)) continue;
    const std::string name = e->d_name;
    bool dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) dir = S_ISDIR(st.st_mode);
    }
    if (!dir) {
      if (::unlinkat(dfd, name.c_str(), 0) == 0 || errno == ENOENT) continue;
      if (errno != EISDIR) return err(last_os_error_text());
    }
    // Opened without following: a folder swapped for a link is removed as the link it now is.
    const int c = ::openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (c < 0) {
      if (errno == ENOENT) continue;
      if (errno == ENOTDIR || errno == ELOOP) {
        if (::unlinkat(dfd, name.c_str(), 0) == 0 || errno == ENOENT) continue;
      }
      return err(last_os_error_text());
    }
    Fd child(c);
    auto cd = list_dir(child.get());
    if (!cd) return std::move(cd).take_error();
    stack.push_back({std::move(*cd), name});
  }
  return {};
}

Status remove_tree(const stdfs::path& path) {
  Fd top(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!top) return err(last_os_error_text());
  if (auto s = remove_contents(top.get()); !s) return s;
  top.reset();
  if (::rmdir(path.c_str()) != 0) return err(last_os_error_text());
  return {};
}

std::string special_file_text(const std::string& path) { return "not a regular file, folder or link: " + path; }

Status copy_bytes(int in, int out) {
  bool ranges = true;
  char buf[128 * 1024];
  while (true) {
    if (ranges) {
      const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (n > 0) continue;
      if (n == 0) return {};
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF)
        return err(last_os_error_text());
      ranges = false;
    }
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(last_os_error_text());
    }
    if (n == 0) return {};
    for (ssize_t off = 0; off < n;) {
      const ssize_t w = ::write(out, buf + off, static_cast<size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        return err(last_os_error_text());
      }
      off += w;
    }
  }
}

// Content, permission bits and times of a regular file; the target is created new, never through a
// link. A half-written target is removed.
Status copy_file(int sdir, const char* sname, int ddir, const char* dname, bool follow, const std::string& shown) {
  Fd in(::openat(sdir, sname, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW)));
  if (!in) return err(last_os_error_text());
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return err(last_os_error_text());
  if (!S_ISREG(st.st_mode)) return err(special_file_text(shown));
  Fd out(::openat(ddir, dname, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return err(last_os_error_text());
  Status s = copy_bytes(in.get(), out.get());
  if (s) {
    (void)::fchmod(out.get(), st.st_mode & 0777);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    (void)::futimens(out.get(), times);
    if (::close(out.release()) != 0) s = err(last_os_error_text());
  }
  if (!s) ::unlinkat(ddir, dname, 0);
  return s;
}

Status copy_link(int sdir, const char* sname, int ddir, const char* dname) {
  std::string target(256, '\0');
  while (true) {
    const ssize_t n = ::readlinkat(sdir, sname, target.data(), target.size());
    if (n < 0) return err(last_os_error_text());
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      break;
    }
    target.resize(target.size() * 2);
  }
  if (::symlinkat(target.c_str(), ddir, dname) != 0) return err(last_os_error_text());
  return {};
}

// The folders of one copy by identity: the source folders being copied (outermost first) and every
// folder the copy made. A bind mount can bring either back into the source tree, where no path check sees it.
struct CopyFolders {
  using Id = std::pair<dev_t, ino_t>;
  std::vector<Id> sources;
  std::set<Id> made;
  static Id id(const struct stat& st) { return {st.st_dev, st.st_ino}; }
  bool seen(const struct stat& st) const {
    return made.count(id(st)) || std::find(sources.begin(), sources.end(), id(st)) != sources.end();
  }
  Status add_made(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return err(last_os_error_text());
    made.insert(id(st));
    return {};
  }
};

std::string into_itself_text(const std::string& path) { return "cannot copy a folder into itself: " + path; }

// Below the top, links to folders are copied as links: following them could lead back up the tree.
Status copy_contents(int sfd, int dfd, const std::string& shown, CopyFolders& folders) {
  auto d = list_dir(sfd);
  if (!d) return std::move(d).take_error();
  while (true) {
    errno = 0;
    const dirent* e = ::readdir(d->get());
    if (!e) {
      if (errno != 0) return err(last_os_error_text());
      return {};
    }
    if (is_dot_entry(e->d_name)) continue;
    const char* name = e->d_name;
    const std::string entry = shown + "/" + name;
    struct stat st;
    if (::fstatat(sfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return err(last_os_error_text());
    Status s;
    if (S_ISLNK(st.st_mode)) {
      struct stat to;
      if (::fstatat(sfd, name, &to, 0) == 0 && S_ISREG(to.st_mode))
        s = copy_file(sfd, name, dfd, name, true, entry);
      else
        s = copy_link(sfd, name, dfd, name);
    } else if (S_ISDIR(st.st_mode)) {
      if (folders.seen(st)) return err(into_itself_text(entry));
      if (::mkdirat(dfd, name, 0777) != 0) return err(last_os_error_text());
      Fd cs(::openat(sfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!cs) return err(last_os_error_text());
      Fd cd(::openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!cd) return err(last_os_error_text());
      if (auto m = folders.add_made(cd.get()); !m) return m;
      folders.sources.push_back(CopyFolders::id(st));
      s = copy_contents(cs.get(), cd.get(), entry, folders);
      folders.sources.pop_back();
    } else if (S_ISREG(st.st_mode)) {
      s = copy_file(sfd, name, dfd, name, false, entry);
    } else {
      s = err(special_file_text(entry));
    }
    if (!s) return s;
  }
}

}  // namespace

std::optional<std::string> source_name(std::string_view source) {
  // Component rules of a path: empty parts and inner "." name nothing; a leading "." is the current
  // folder, which has no name of its own.
  std::vector<std::string_view> parts;
  for (size_t i = 0; i <= source.size();) {
    size_t j = source.find('/', i);
    if (j == std::string_view::npos) j = source.size();
    const std::string_view part = source.substr(i, j - i);
    if (!part.empty() && (part != "." || (i == 0 && parts.empty()))) parts.push_back(part);
    i = j + 1;
  }
  if (parts.empty() || parts.back() == "." || parts.back() == "..") return std::nullopt;
  return std::string(parts.back());
}

Status copy_recursive(const stdfs::path& source, const stdfs::path& target) {
  const std::string shown = source.string();
  struct stat st;
  if (::stat(source.c_str(), &st) != 0) {
    const int e = errno;
    struct stat lst;
    // A dangling link is copied as the link it is.
    if (::lstat(source.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode))
      return copy_link(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str());
    return err(os_error_text(e));
  }
  if (S_ISREG(st.st_mode)) return copy_file(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), true, shown);
  if (!S_ISDIR(st.st_mode)) return err(special_file_text(shown));

  // A folder copied into itself would list its own copy without end.
  auto cs = workspace::canonicalize(source);
  auto ct = workspace::canonicalize(target.parent_path().empty() ? stdfs::path(".") : target.parent_path());
  if (cs && ct && workspace::path_starts_with(*ct, *cs))
    return err(into_itself_text(target.string()));
  Fd sfd(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!sfd) return err(last_os_error_text());
  CopyFolders folders;
  if (::fstat(sfd.get(), &st) != 0) return err(last_os_error_text());
  folders.sources.push_back(CopyFolders::id(st));
  if (::mkdir(target.c_str(), 0777) != 0) return err(last_os_error_text());
  Fd dfd(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dfd) return err(last_os_error_text());
  if (auto m = folders.add_made(dfd.get()); !m) return m;
  return copy_contents(sfd.get(), dfd.get(), shown, folders);
}

Reply fs_create_dir(ipc::Request& req) {
  ipc::Args a(req);
  const std::string path = a.str("path");
  const auto mapped = map_workspace_path(path, workspace_arg(a));
  if (exists_following_links(mapped)) return err("already exists: " + mapped.string());
  if (auto s = create_dir_all(mapped.string()); !s) {
    log::debug(kMutateLog, "fs_create_dir({}) failed: {}", mapped.string(), s.error());
    return std::move(s).take_error();
  }
  return JsonText(nullptr);
}

Reply fs_create_file(ipc::Request& req) {
  ipc::Args a(req);
  const std::string path = a.str("path");
  const auto mapped = map_workspace_path(path, workspace_arg(a));
  if (exists_following_links(mapped)) return err("already exists: " + mapped.string());
  // Created new and never through a link: a dangling link at the path is an existing entry.
  Fd fd(::open(mapped.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) {
    const std::string e = last_os_error_text();
    log::debug(kMutateLog, "fs_create_file({}) failed: {}", mapped.string(), e);
    return err(e);
  }
  return JsonText(nullptr);
}

Reply fs_delete(ipc::Request& req) {
  ipc::Args a(req);
  const std::string path = a.str("path");
  const auto mapped = map_workspace_path(path, workspace_arg(a));
  struct stat st;
  if (::lstat(mapped.c_str(), &st) != 0) {
    const std::string e = last_os_error_text();
    log::debug(kMutateLog, "fs_delete stat({}) failed: {}", mapped.string(), e);
    return err(e);
  }
  Status s;
  if (S_ISDIR(st.st_mode))
    s = remove_tree(mapped);
  else if (::unlink(mapped.c_str()) != 0)
    s = err(last_os_error_text());
  if (!s) {
    log::warn(kMutateLog, "fs_delete({}) failed: {}", mapped.string(), s.error());
    return std::move(s).take_error();
  }
  return JsonText(nullptr);
}

Reply fs_rename(ipc::Request& req) {
  ipc::Args a(req);
  const std::string from = a.str("from");
  const std::string to = a.str("to");
  const auto env = workspace_arg(a);
  const auto mfrom = map_workspace_path(from, env);
  const auto mto = map_workspace_path(to, env);
  if (!exists_following_links(mfrom)) return err("not found: " + mfrom.string());
  if (exists_following_links(mto)) return err("already exists: " + mto.string());
  // Never replaces: whatever appeared at the target since the check (a dangling link among them) stays.
  int r = ::renameat2(AT_FDCWD, mfrom.c_str(), AT_FDCWD, mto.c_str(), RENAME_NOREPLACE);
  if (r != 0 && (errno == ENOSYS || errno == EINVAL)) r = ::rename(mfrom.c_str(), mto.c_str());
  if (r != 0) {
    const std::string e = last_os_error_text();
    log::debug(kMutateLog, "fs_rename({} -> {}) failed: {}", mfrom.string(), mto.string(), e);
    return err(e);
  }
  return JsonText(nullptr);
}

Reply fs_copy(ipc::Request& req) {
  ipc::Args a(req);
  const auto sources = a.str_list("sources");
  const std::string dest_dir = a.str("destDir");
  const auto dest = map_workspace_path(dest_dir, workspace_arg(a));
  for (const auto& src : sources) {
    const auto name = source_name(src);
    if (!name) return err("invalid source: " + src);
    const stdfs::path target = dest / *name;
    if (exists_following_links(target)) return err("already exists: " + target.string());
    if (auto s = copy_recursive(src, target); !s) {
      log::warn(kMutateLog, "fs_copy({} -> {}) failed: {}", src, target.string(), s.error());
      return std::move(s).take_error();
    }
  }
  return JsonText(nullptr);
}

}  // namespace vorn::modules::fs
