/*
 * Reads /proc/<pid>/statm with one read and turns its second field, the resident pages, into
 * bytes.
 */
#include "platform/memory.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

namespace vorn::platform {

std::optional<uint64_t> resident_set_bytes(pid_t pid) {
  const std::string file = "/proc/" + std::to_string(pid) + "/statm";
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[256];
  ssize_t n;
  do {
    n = ::read(fd, buf, sizeof buf - 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  // "size resident shared text lib data dt", in pages.
  const char* p = buf;
  const char* end = buf + n;
  while (p < end && *p != ' ') ++p;
  while (p < end && *p == ' ') ++p;
  uint64_t pages = 0;
  const auto r = std::from_chars(p, end, pages);
  if (r.ec != std::errc() || r.ptr == p) return std::nullopt;
  const long page = ::sysconf(_SC_PAGESIZE);
  // A failed sysconf falls back to 4096 bytes.
  return pages * static_cast<uint64_t>(page > 0 ? page : 4096);
}

}  // namespace vorn::platform
