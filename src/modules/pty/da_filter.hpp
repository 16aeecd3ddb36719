#pragma once
// Answers to the terminal queries a shell sends before the front end's terminal exists: device
// attributes (primary, secondary, tertiary) and the first cursor-position report. Once any output has
// been forwarded, every query passes through to the front end.
#include <string>
#include <string_view>

namespace vorn::modules::pty {

class DaFilter {
 public:
  // Filters one read: what the front end should see is appended to `out`, answers for the shell to
  // `answers`. A sequence split across reads is held until the next read.
  void filter(std::string_view read, std::string& out, std::string& answers);
  bool forwarded_any() const { return forwarded_any_; }

 private:
  enum class State { Ground, Escape, Csi };
  void finish_csi(std::string& out, std::string& answers);

  State state_ = State::Ground;
  std::string seq_;
  bool dsr_answered_ = false;
  bool forwarded_any_ = false;
  size_t chunk_start_ = 0;  // where this read's output begins in `out`
};

}  // namespace vorn::modules::pty
