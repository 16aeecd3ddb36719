#include "modules/fs/file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "modules/fs/entry.hpp"
#include "modules/fs/fd.hpp"
#include "modules/workspace/env.hpp"
#include "modules/workspace/registry.hpp"
#include "support/errors.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace vorn::modules::fs {

namespace stdfs = std::filesystem;
using ipc::json;
using ipc::JsonText;
using ipc::ordered_json;
using ipc::Reply;
using workspace::map_workspace_path;
using workspace::workspace_arg;

namespace {

constexpr uint64_t kUnixEpochFileTime = 116444736000000000ULL;
constexpr int kTempAttempts = 65536;
constexpr std::string_view kTempAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string errno_text(int e) { return os_error_text(e); }

// A lone "/" or nothing has no parent; a bare name's parent is the current folder.
std::optional<stdfs::path> parent_dir(const stdfs::path& p) {
  std::string s = p.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  if (s.empty() || s == "/") return std::nullopt;
  stdfs::path parent = stdfs::path(s).parent_path();
  if (parent.empty()) return stdfs::path(".");
  return parent;
}

std::string temp_name() {
  std::string name = ".tmp";
  for (int i = 0; i < 6; ++i) name += kTempAlphabet[arc4random_uniform(static_cast<uint32_t>(kTempAlphabet.size()))];
  return name;
}

Status write_all(int fd, std::string_view data) {
  size_t off = 0;
  while (off < data.size()) {
    const ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(last_os_error_text());
    }
    off += static_cast<size_t>(n);
  }
  return {};
}

// The temporary sibling: an anonymous file in the folder (nothing to see or leave behind while it is
// written), named only once its content is on disk; or, where the file system has no anonymous
// files, a file created new under its random name.
struct TempFile {
  Fd fd;
  stdfs::path path;  // empty while the file has no name
};

Result<TempFile> open_temp(const stdfs::path& dir, mode_t mode) {
  TempFile t;
  t.fd.reset(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
  if (t.fd) return t;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return err(last_os_error_text());
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    stdfs::path p = dir / temp_name();
    t.fd.reset(::open(p.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, mode));
    if (t.fd) {
      t.path = std::move(p);
      return t;
    }
    if (errno != EEXIST) return err(last_os_error_text());
  }
  return err("too many temporary files exist");
}

// Gives an anonymous temporary file its random name in the folder; the name is taken exclusively.
Status name_temp(TempFile& t, const stdfs::path& dir) {
  if (!t.path.empty()) return {};
  const std::string proc = "/proc/self/fd/" + std::to_string(t.fd.get());
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    stdfs::path p = dir / temp_name();
    int r = ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, p.c_str(), AT_SYMLINK_FOLLOW);
    if (r != 0 && errno == ENOENT) r = ::linkat(t.fd.get(), "", AT_FDCWD, p.c_str(), AT_EMPTY_PATH);
    if (r == 0) {
      t.path = std::move(p);
      return {};
    }
    if (errno != EEXIST) return err(last_os_error_text());
  }
  return err("too many temporary files exist");
}

void sync_dir(const stdfs::path& dir) {
  Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d) (void)::fsync(d.get());
}

}  // namespace

uint64_t fs_stat_mtime_ms(uint64_t file_time) {
  if (file_time < kUnixEpochFileTime) return 0;
  const uint64_t d = file_time - kUnixEpochFileTime;
  return d / 10000000 * 1000 + d % 10000000 / 10000;
}

uint64_t mtime_ms(const struct stat& st) {
  // The file-time rule over seconds and nanoseconds since 1970: truncated milliseconds, 0 before 1970.
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1000000;
}

Result<ordered_json> read_file(const stdfs::path& path, bool force) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    const std::string e = last_os_error_text();
    log::debug(kFileLog, "fs_read_file stat({}) failed: {}", path.string(), e);
    return err(e);
  }
  const uint64_t limit = force ? kForcedReadLimit : kReadLimit;
  auto too_large = [&](uint64_t size) {
    ordered_json j;
    j["kind"] = "toolarge";
    j["size"] = size;
    j["limit"] = limit;
    return j;
  };
  if (static_cast<uint64_t>(st.st_size) > limit) return too_large(static_cast<uint64_t>(st.st_size));

  auto read_failed = [&](std::string e) -> Result<ordered_json> {
    log::debug(kFileLog, "fs_read_file read({}) failed: {}", path.string(), e);
    return err(std::move(e));
  };
  // Devices, FIFOs and sockets have no end to read to, and opening some of them does something.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return read_failed("not a regular file: " + path.string());
  // Non-blocking, so that a FIFO put in the file's place since cannot hold the open.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return read_failed(last_os_error_text());
  struct stat fst;
  if (::fstat(fd.get(), &fst) != 0) return read_failed(last_os_error_text());
  if (S_ISDIR(fst.st_mode)) return read_failed(errno_text(EISDIR));
  if (!S_ISREG(fst.st_mode)) return read_failed("not a regular file: " + path.string());

  // Bounded by the limit whatever the size said: the file may grow, and /proc files report 0.
  std::string data;
  data.resize(std::min<uint64_t>(static_cast<uint64_t>(fst.st_size), limit) + 1);
  size_t got = 0;
  while (true) {
    if (got == data.size()) {
      if (got > limit) break;
      data.resize(std::min<uint64_t>(std::max<size_t>(data.size() * 2, 65536), limit + 1));
    }
    const ssize_t n = ::read(fd.get(), data.data() + got, data.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return read_failed(last_os_error_text());
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > limit) return too_large(std::max<uint64_t>(static_cast<uint64_t>(st.st_size), got));
  data.resize(got);

  const size_t sniff = std::min(got, kBinarySniffBytes);
  if (std::memchr(data.data(), 0, sniff) || !text::is_valid_utf8(data)) {
    ordered_json j;
    j["kind"] = "binary";
    j["size"] = static_cast<uint64_t>(st.st_size);
    return j;
  }
  ordered_json j;
  j["kind"] = "text";
  j["content"] = std::move(data);
  j["size"] = static_cast<uint64_t>(st.st_size);
  j["mtime"] = mtime_ms(st);
  return j;
}

Result<uint64_t> write_file_atomic(const stdfs::path& asked, std::string_view content,
                                   const std::function<bool(const stdfs::path&)>& follow_link) {
  auto fail = [&](std::string e) -> Result<uint64_t> {
    log::warn(kFileLog, "fs_write_file({}) failed: {}", asked.string(), e);
    return err(std::move(e));
  };
  // The entry is replaced, also when the path's spelling ("link/.") would resolve a link at its end.
  stdfs::path path = entry_path(asked.native()).value_or(asked.native());
  struct stat st;
  // A link to a file: the file is written in its own folder and the link stays, where the caller
  // may write there.
  if (follow_link && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    auto target = workspace::canonicalize(path);
    if (target && ::stat(target->c_str(), &st) == 0 && S_ISREG(st.st_mode) && follow_link(*target))
      path = std::move(*target);
  }
  const bool existed = ::stat(path.c_str(), &st) == 0;
  const auto dir = parent_dir(path);
  if (!dir) return fail("path has no parent");
  // A file without write access for this user is not replaced behind its back; the folder's own
  // permission would otherwise allow the rename.
  if (existed && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EPERM))
    return fail(last_os_error_text());

  // Private until it has the target's mode: the old content may have been private too.
  auto temp = open_temp(*dir, existed ? 0600 : 0666);
  if (!temp) return fail(temp.error() + " at path " + dir->string());
  auto discard = [&](std::string e) {
    if (!temp->path.empty()) ::unlink(temp->path.c_str());
    return fail(std::move(e));
  };
  if (auto w = write_all(temp->fd.get(), content); !w) return discard(w.error());
  if (::fsync(temp->fd.get()) != 0) return discard(last_os_error_text());
  if (existed) (void)::fchmod(temp->fd.get(), st.st_mode & 07777);
  if (auto n = name_temp(*temp, *dir); !n) return discard(n.error() + " at path " + dir->string());
  if (::rename(temp->path.c_str(), path.c_str()) != 0) return discard(last_os_error_text());
  temp->fd.reset();
  sync_dir(*dir);

  struct stat after;
  return ::stat(path.c_str(), &after) == 0 ? mtime_ms(after) : 0;
}

Reply fs_read_file(ipc::Request& req) {
  ipc::Args a(req);
  const std::string path = a.os_str("path");
  const auto env = workspace_arg(a);
  const bool force = a.opt_bool("force").value_or(false);
  const auto mapped = map_workspace_path(path, env);
  // A caller that checked the path as given reads it only if that is its canonical form, and is
  // told the canonical form otherwise (one call in place of canonicalising first). A path that
  // does not resolve reads as before, with its error.
  if (a.opt_bool("canonical").value_or(false)) {
    if (auto c = workspace::canonicalize(mapped)) {
      std::string shown = workspace::display_path(*c);
      if (shown != path) return JsonText(json{{"kind", "canonical"}, {"path", std::move(shown)}});
    }
  }
  auto r = read_file(mapped, force);
  if (!r) return std::move(r).take_error();
  return JsonText(*r);
}

Reply fs_write_file(ipc::Request& req) {
  ipc::Args a(req);
  const std::string path = a.os_str("path");
  const std::string content = a.str("content");
  const auto env = workspace_arg(a);
  const auto source = a.opt_str("source");
  auto& registry = a.state<workspace::WorkspaceRegistry>("registry");
  // The editor writes the file the person opened through the link; other writers follow a link
  // only to a file inside the workspace, and replace any other link rather than write outside.
  const bool editor = source && *source == "editor";
  auto follow = [&](const stdfs::path& target) { return editor || registry.is_path_authorized(target); };
  auto r = write_file_atomic(map_workspace_path(path, env), content, follow);
  if (!r) return std::move(r).take_error();
  json payload = {{"path", path}};
  if (source) payload["source"] = *source;
  if (req.app) req.app->emit("fs:file-written", payload);
  return JsonText(json(*r));
}

Reply fs_stat(ipc::Request& req) {
  ipc::Args a(req);
  const std::string path = a.os_str("path");
  const auto mapped = map_workspace_path(path, workspace_arg(a));
  struct stat st;
  if (::stat(mapped.c_str(), &st) != 0) return err(last_os_error_text());
  struct stat lst;
  const char* kind = "file";
  if (::lstat(mapped.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode))
    kind = "symlink";
  else if (S_ISDIR(st.st_mode))
    kind = "dir";
  ordered_json j;
  j["size"] = static_cast<uint64_t>(st.st_size);
  j["mtime"] = mtime_ms(st);
  j["kind"] = kind;
  return JsonText(j);
}

Reply fs_canonicalize(ipc::Request& req) {
  ipc::Args a(req);
  const std::string path = a.os_str("path");
  auto c = workspace::canonicalize(map_workspace_path(path, workspace_arg(a)));
  if (!c) return std::move(c).take_error();
  return JsonText(json(workspace::display_path(*c)));
}

}  // namespace vorn::modules::fs
