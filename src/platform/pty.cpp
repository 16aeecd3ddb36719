/*
 * Creates the pty master and holds its descriptor. open readies the slave for opening and sets the
 * size, UTF-8 input and non-blocking mode; the destructor closes the descriptor. resize and
 * foreground_group act on it afterward.
 */
#include "platform/pty.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "support/errors.hpp"

namespace vorn::platform {

Result<std::shared_ptr<PtyMaster>> PtyMaster::open(uint16_t rows, uint16_t cols) {
  if (rows == 0 || cols == 0) return err(os_error_text(EINVAL));
  const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return err(last_os_error_text());
  // errno is saved before close, which may change it.
  auto fail = [fd] {
    const int e = errno;
    ::close(fd);
    return err(os_error_text(e));
  };
  // The slave cannot be opened until grantpt and unlockpt have both succeeded.
  if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0) return fail();
  char name[128];
  if (::ptsname_r(fd, name, sizeof name) != 0) return fail();
  winsize ws{};
  ws.ws_row = rows;
  ws.ws_col = cols;
  if (::ioctl(fd, TIOCSWINSZ, &ws) != 0) return fail();
  // Input is UTF-8: line editing of cooked programs erases whole characters.
  termios t{};
  if (::tcgetattr(fd, &t) == 0) {
    t.c_iflag |= IUTF8;
    (void)::tcsetattr(fd, TCSANOW, &t);
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return fail();
  // The constructor is private, so the shared_ptr is built from new rather than make_shared.
  return std::shared_ptr<PtyMaster>(new PtyMaster(fd, name));
}

PtyMaster::~PtyMaster() {
  if (fd_ >= 0) ::close(fd_);
}

Status PtyMaster::resize(uint16_t rows, uint16_t cols) const {
  if (rows == 0 || cols == 0) return err(os_error_text(EINVAL));
  winsize ws{};
  ws.ws_row = rows;
  ws.ws_col = cols;
  if (::ioctl(fd_, TIOCSWINSZ, &ws) != 0) return err(last_os_error_text());
  return {};
}

pid_t PtyMaster::foreground_group() const {
  const pid_t g = ::tcgetpgrp(fd_);
  return g > 0 ? g : -1;
}

}  // namespace vorn::platform
