#pragma once
// The shell commands for the assistant and their state: shell sessions by id and background jobs by handle.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string_view>
#include <unordered_map>

#include "support/command.hpp"

namespace vorn::modules::shell {

struct ShellSession;
struct BackgroundJob;

class ShellState {
 public:
  static constexpr std::string_view kTypeName = "vorn_lib::modules::shell::ShellState";
  ShellState();
  // The jobs die with the state: nothing may outlive its owner.
  ~ShellState();

  // Each takes the next id (fetch-and-add; an entry left under a wrapped id is replaced).
  uint32_t insert_session(std::shared_ptr<ShellSession> s);
  std::shared_ptr<ShellSession> find_session(uint32_t id) const;
  void remove_session(uint32_t id);

  uint32_t insert_job(std::shared_ptr<BackgroundJob> job);
  std::shared_ptr<BackgroundJob> find_job(uint32_t handle) const;
  // Runs fn on the job while the jobs lock is held for reading; false for an unknown handle.
  bool with_job(uint32_t handle, const std::function<void(BackgroundJob&)>& fn) const;
  void each_job(const std::function<void(uint32_t, BackgroundJob&)>& fn) const;

 private:
  mutable std::shared_mutex sessions_m_;
  std::unordered_map<uint32_t, std::shared_ptr<ShellSession>> sessions_;
  mutable std::shared_mutex jobs_m_;
  std::unordered_map<uint32_t, std::shared_ptr<BackgroundJob>> jobs_;
  std::atomic<uint32_t> next_session_{1};
  std::atomic<uint32_t> next_job_{1};
};

std::span<const ipc::Command> commands();

}  // namespace vorn::modules::shell
