/*
 * read_all returns a file's bytes whole. write_atomic writes a mkostemp temporary beside the
 * target, fsyncs it and renames it over the target; any failure removes the temporary.
 */
#include "support/files.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/errors.hpp"

namespace vorn::files {

std::optional<std::string> read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  // An empty file gives an empty string, not nothing.
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

Status write_atomic(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ec;
  // Errors here are ignored; a folder that is still missing makes mkostemp fail below.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  std::string tmpl = path.string() + ".tmpXXXXXX";
  // mkostemp replaces the six X's with a unique suffix and creates the file exclusively.
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return err(last_os_error_text());
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::string e = last_os_error_text();
      ::close(fd);
      ::unlink(tmpl.c_str());
      return err(e);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  const bool synced = ::fsync(fd) == 0;
  // An fsync error is reported in place of a later close error.
  std::string e = synced ? "" : last_os_error_text();
  if (::close(fd) != 0 && synced) e = last_os_error_text();
  if (!e.empty()) {
    ::unlink(tmpl.c_str());
    return err(e);
  }
  if (::rename(tmpl.c_str(), path.c_str()) != 0) {
    const std::string e = last_os_error_text();
    ::unlink(tmpl.c_str());
    return err(e);
  }
  return {};
}

}  // namespace vorn::files
