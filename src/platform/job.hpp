#pragma once
// Kill-on-close jobs: a terminal shell or language server and everything it starts live in the
// child's own process group (or session); closing the job kills that group as a whole.
#include <memory>

#include "support/process.hpp"
#include "support/result.hpp"

namespace vorn::platform {

class KillOnCloseJob {
 public:
  explicit KillOnCloseJob(std::shared_ptr<proc::Child::State> child) : child_(std::move(child)) {}
  KillOnCloseJob(KillOnCloseJob&&) = default;
  KillOnCloseJob& operator=(KillOnCloseJob&&) = default;
  KillOnCloseJob(const KillOnCloseJob&) = delete;
  KillOnCloseJob& operator=(const KillOnCloseJob&) = delete;
  ~KillOnCloseJob() { close(); }

  // Ends every process of the job; later calls do nothing.
  void close() {
    if (child_) proc::Child::kill_group(child_, 9);
    child_.reset();
  }

 private:
  std::shared_ptr<proc::Child::State> child_;
};

// Binds the child's group to a job that the caller owns. The child must have been spawned into its own
// process group or session (every proc::Child is).
inline Result<KillOnCloseJob> assign_kill_on_close_job(const proc::Child& child) {
  return KillOnCloseJob(child.share());
}

}  // namespace vorn::platform
