#pragma once
// Terminal sessions: shells in pseudo terminals, their registry `PtyState`, and the terminal commands.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <unordered_map>

#include "support/command.hpp"

namespace vorn::modules::pty {

struct PtySession;

// Counts the threads a state's sessions still run (readers, flushers, waiters, drop threads).
class SessionThreads {
 public:
  void enter();
  void leave();
  size_t running() const;
  // True once every thread has ended; false at the limit.
  bool wait_idle(std::chrono::milliseconds limit) const;

 private:
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  size_t running_ = 0;
};

class PtyState {
 public:
  static constexpr std::string_view kTypeName = "vorn_lib::modules::pty::PtyState";

  std::shared_mutex m;
  std::unordered_map<uint32_t, std::shared_ptr<PtySession>> sessions;
  std::atomic<uint32_t> next_id{1};
  std::shared_ptr<SessionThreads> threads = std::make_shared<SessionThreads>();

  std::shared_ptr<PtySession> find(uint32_t id);
  std::shared_ptr<PtySession> remove(uint32_t id);
  // Ends every session (each shell's whole process group); answers how many there were.
  size_t close_all();
};

std::span<const ipc::Command> commands();

}  // namespace vorn::modules::pty
