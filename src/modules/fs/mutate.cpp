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

#include "modules/fs/entry.hpp"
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

// Bytes [off, off + len) of one file to the same place in the other; with no length, to the end.
Status copy_range(int in, int out, off_t off, std::optional<off_t> len) {
  bool ranges = true;
  char buf[128 * 1024];
  while (!len || *len > 0) {
    const size_t want = static_cast<size_t>(std::min<off_t>(len ? *len : (off_t{1} << 30), off_t{1} << 30));
    ssize_t n;
    if (ranges) {
      loff_t from = off, to = off;
      n = ::copy_file_range(in, &from, out, &to, want, 0);
      // Some file systems answer 0 before the end: the plain reads below tell the end for sure.
      if (n == 0 || (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                               errno == EBADF))) {
        ranges = false;
        continue;
      }
    } else {
      n = ::pread(in, buf, std::min(want, sizeof buf), off);
      for (ssize_t done = 0; n > 0 && done < n;) {
        const ssize_t w = ::pwrite(out, buf + done, static_cast<size_t>(n - done), off + done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return err(last_os_error_text());
        done += w;
      }
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(last_os_error_text());
    }
    if (n == 0) break;
    off += n;
    if (len) *len -= n;
  }
  return {};
}

// Only the data of the file is copied: its holes stay holes in the copy, so a sparse file takes no
// more room than it did. The length is set last, which keeps a hole at the end a hole too.
Status copy_bytes(int in, int out) {
  off_t pos = 0;
  while (true) {
    const off_t data = ::lseek(in, pos, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // no data after pos
      if (errno != EINVAL && errno != EOPNOTSUPP) return err(last_os_error_text());
      // A file system that cannot tell its holes: everything from here is data.
      if (auto s = copy_range(in, out, pos, std::nullopt); !s) return s;
      return {};
    }
    const off_t hole = ::lseek(in, data, SEEK_HOLE);
    if (hole < 0) return err(last_os_error_text());
    if (auto s = copy_range(in, out, data, hole - data); !s) return s;
    pos = hole;
  }
  const off_t size = ::lseek(in, 0, SEEK_END);
  if (size < 0) return err(last_os_error_text());
  if (::ftruncate(out, size) != 0) return err(last_os_error_text());
  return {};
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

// An entry one level of a copy made in its target folder.
struct Made {
  std::string name;
  CopyFolders::Id id;
  bool dir = false;
};

void note_made(int dfd, const char* name, bool dir, std::vector<Made>& made) {
  struct stat st;
  if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) made.push_back({name, CopyFolders::id(st), dir});
}

// Removes what a failed copy made in one folder, newest first. Only those entries: one put in the
// place of one since stays, and so does a folder that something else has filled.
void undo_made(int dfd, const std::vector<Made>& made) {
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    struct stat st;
    if (::fstatat(dfd, it->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && CopyFolders::id(st) == it->id)
      (void)::unlinkat(dfd, it->name.c_str(), it->dir ? AT_REMOVEDIR : 0);
  }
}

Status copy_contents(int sfd, int dfd, const std::string& shown, CopyFolders& folders);

// Below the top, links to folders are copied as links: following them could lead back up the tree.
Status copy_entries(int sfd, int dfd, const std::string& shown, CopyFolders& folders, std::vector<Made>& made) {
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
      if (s) note_made(dfd, name, false, made);
    } else if (S_ISDIR(st.st_mode)) {
      if (folders.seen(st)) return err(into_itself_text(entry));
      if (::mkdirat(dfd, name, 0777) != 0) return err(last_os_error_text());
      note_made(dfd, name, true, made);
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
      if (s) note_made(dfd, name, false, made);
    } else {
      s = err(special_file_text(entry));
    }
    if (!s) return s;
  }
}

// A folder's entries; a copy that fails part-way leaves nothing of this level behind.
Status copy_contents(int sfd, int dfd, const std::string& shown, CopyFolders& folders) {
  std::vector<Made> made;
  Status s = copy_entries(sfd, dfd, shown, folders, made);
  if (!s) undo_made(dfd, made);
  return s;
}

}  // namespace

std::optional<std::string> source_name(std::string_view source) {
  auto entry = entry_path(source);
  if (!entry) return std::nullopt;
  return entry->substr(entry->rfind('/') + 1);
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
  const stdfs::path parent = target.parent_path().empty() ? stdfs::path(".") : target.parent_path();
  auto cs = workspace::canonicalize(source);
  auto ct = workspace::canonicalize(parent);
  if (cs && ct && workspace::path_starts_with(*ct, *cs))
    return err(into_itself_text(target.string()));
  Fd sfd(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!sfd) return err(last_os_error_text());
  CopyFolders folders;
  if (::fstat(sfd.get(), &st) != 0) return err(last_os_error_text());
  folders.sources.push_back(CopyFolders::id(st));
  const std::string name = target.filename().string();
  Fd pfd(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!pfd) return err(last_os_error_text());
  if (::mkdirat(pfd.get(), name.c_str(), 0777) != 0) return err(last_os_error_text());
  // The target folder is this copy's own: a copy that fails removes it again.
  std::vector<Made> top;
  note_made(pfd.get(), name.c_str(), true, top);
  Status s = [&]() -> Status {
    Fd dfd(::openat(pfd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dfd) return err(last_os_error_text());
    if (auto m = folders.add_made(dfd.get()); !m) return m;
    return copy_contents(sfd.get(), dfd.get(), shown, folders);
  }();
  if (!s) undo_made(pfd.get(), top);
  return s;
}

Reply fs_create_dir(ipc::Request& req) {
  ipc::Args a(req);
  const std::string path = a.os_str("path");
  const auto mapped = map_workspace_path(path, workspace_arg(a));
  const std::string entry = entry_path(mapped.native()).value_or(mapped.native());
  if (exists_following_links(entry)) return err("already exists: " + mapped.string());
  if (auto s = create_dir_all(entry); !s) {
    log::debug(kMutateLog, "fs_create_dir({}) failed: {}", mapped.string(), s.error());
    return std::move(s).take_error();
  }
  return JsonText(nullptr);
}

Reply fs_create_file(ipc::Request& req) {
  ipc::Args a(req);
  const std::string path = a.os_str("path");
  const auto mapped = map_workspace_path(path, workspace_arg(a));
  const std::string entry = entry_path(mapped.native()).value_or(mapped.native());
  if (exists_following_links(entry)) return err("already exists: " + mapped.string());
  // Created new and never through a link: a dangling link at the path is an existing entry.
  Fd fd(::open(entry.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) {
    const std::string e = last_os_error_text();
    log::debug(kMutateLog, "fs_create_file({}) failed: {}", mapped.string(), e);
    return err(e);
  }
  return JsonText(nullptr);
}

Reply fs_delete(ipc::Request& req) {
  ipc::Args a(req);
  const std::string path = a.os_str("path");
  const auto mapped = map_workspace_path(path, workspace_arg(a));
  // The entry itself, never what a link at the end of the path points to.
  const auto entry = entry_path(mapped.native());
  struct stat st;
  if (::lstat(entry ? entry->c_str() : mapped.c_str(), &st) != 0) {
    const std::string e = last_os_error_text();
    log::debug(kMutateLog, "fs_delete stat({}) failed: {}", mapped.string(), e);
    return err(e);
  }
  Status s;
  if (!entry)
    s = err(os_error_text(EINVAL));  // a root, or a folder named through "." or "..": nothing is removed
  else if (S_ISDIR(st.st_mode))
    s = remove_tree(*entry);
  else if (::unlink(entry->c_str()) != 0)
    s = err(last_os_error_text());
  if (!s) {
    log::warn(kMutateLog, "fs_delete({}) failed: {}", mapped.string(), s.error());
    return std::move(s).take_error();
  }
  return JsonText(nullptr);
}

Reply fs_rename(ipc::Request& req) {
  ipc::Args a(req);
  const std::string from = a.os_str("from");
  const std::string to = a.os_str("to");
  const auto env = workspace_arg(a);
  const auto mfrom = map_workspace_path(from, env);
  const auto mto = map_workspace_path(to, env);
  // The entries themselves: a link at either end is moved or kept as the link it is.
  const std::string efrom = entry_path(mfrom.native()).value_or(mfrom.native());
  const std::string eto = entry_path(mto.native()).value_or(mto.native());
  if (!exists_following_links(efrom)) return err("not found: " + mfrom.string());
  if (exists_following_links(eto)) return err("already exists: " + mto.string());
  // Never replaces: whatever appeared at the target since the check (a dangling link among them) stays.
  int r = ::renameat2(AT_FDCWD, efrom.c_str(), AT_FDCWD, eto.c_str(), RENAME_NOREPLACE);
  if (r != 0 && (errno == ENOSYS || errno == EINVAL)) r = ::rename(efrom.c_str(), eto.c_str());
  if (r != 0) {
    const std::string e = last_os_error_text();
    log::debug(kMutateLog, "fs_rename({} -> {}) failed: {}", mfrom.string(), mto.string(), e);
    return err(e);
  }
  return JsonText(nullptr);
}

Reply fs_copy(ipc::Request& req) {
  ipc::Args a(req);
  const auto sources = a.os_str_list("sources");
  const std::string dest_dir = a.os_str("destDir");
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
