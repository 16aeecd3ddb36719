/*
 * Writes bytes to a temporary file and renames it over the target. Each failure closes and removes
 * the temporary and reports the step along with errno.
 */
#include "support/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace vorn {
namespace {

int open_exclusive(const std::filesystem::path& tmp) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(tmp.c_str(), kFlags, 0666);
  // O_CREAT|O_EXCL refuses any existing name, a symlink included. A leftover is unlinked (the link
  // itself, not what it points to) and the open is tried once more.
  if (fd < 0 && errno == EEXIST && ::unlink(tmp.c_str()) == 0) fd = ::open(tmp.c_str(), kFlags, 0666);
  return fd;
}

}  // namespace

std::optional<AtomicWriteError> replace_file_atomic(const std::filesystem::path& target,
                                                    const std::filesystem::path& tmp, std::string_view bytes) {
  using Step = AtomicWriteError::Step;
  const int fd = open_exclusive(tmp);
  if (fd < 0) return AtomicWriteError{Step::Write, errno};
  auto fail = [&](Step step) {
    const int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return AtomicWriteError{step, e};
  };
  struct stat st;
  // Only the permission bits of an existing target are copied; when there is no target, the mode
  // given to open stays.
  if (::stat(target.c_str(), &st) == 0 && ::fchmod(fd, st.st_mode & 07777) != 0) return fail(Step::Write);
  size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Step::Write);
    }
    off += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return AtomicWriteError{Step::Write, e};
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return AtomicWriteError{Step::Rename, e};
  }
  return std::nullopt;
}

}  // namespace vorn
