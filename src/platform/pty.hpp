#pragma once
// The pseudo terminal: a POSIX pty master in non-blocking mode. The child opens the slave by its path
// after starting a new session, which makes it the child's controlling terminal (proc::Stdio::tty_path).
// EIO on the master is the end of output; TIOCSWINSZ resizes.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "support/result.hpp"

namespace vorn::platform {

class PtyMaster {
 public:
  // A terminal of rows x cols; a size of 0 is refused as the pseudo console refuses it.
  static Result<std::shared_ptr<PtyMaster>> open(uint16_t rows, uint16_t cols);
  ~PtyMaster();
  PtyMaster(const PtyMaster&) = delete;
  PtyMaster& operator=(const PtyMaster&) = delete;

  int fd() const { return fd_; }
  const std::string& slave_path() const { return slave_; }
  Status resize(uint16_t rows, uint16_t cols) const;
  // The terminal's foreground process group, -1 when there is none.
  pid_t foreground_group() const;

 private:
  PtyMaster(int fd, std::string slave) : fd_(fd), slave_(std::move(slave)) {}
  int fd_;
  std::string slave_;
};

}  // namespace vorn::platform
