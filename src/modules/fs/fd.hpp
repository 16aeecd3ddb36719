/*
 * Fd and DirPtr each own one handle and close it when replaced or destroyed. A move leaves the
 * source at -1, so only one owner closes a given descriptor; DirPtr does the same for a DIR
 * listing through closedir.
 */
#pragma once
// An owned file descriptor and folder listing, closed when they go.
#include <dirent.h>
#include <unistd.h>

#include <memory>
#include <utility>

namespace vorn::modules::fs {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // The caller takes over the number and must close it; this Fd then closes nothing.
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// "." and "..", which listings skip.
inline bool is_dot_entry(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

}  // namespace vorn::modules::fs
