#pragma once
// Writes to a pipe whose reader is gone raise SIGPIPE, which would end the whole program. The signal
// goes to the writing thread, so blocking it there for the write, and taking back a SIGPIPE that the
// write raised, turns it into the EPIPE answer alone without touching the process-wide disposition.
#include <signal.h>

#include <ctime>

namespace vorn {

class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;
  ~SigpipeBlock() {
    if (!was_pending_) {
      // Consume the SIGPIPE our writes raised, if any, before the mask opens again.
      const timespec none{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &none) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t pipe_, old_;
  bool was_pending_ = false;
};

}  // namespace vorn
