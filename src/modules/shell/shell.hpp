#pragma once
// The shell commands for the assistant and their state: shell sessions by id and background jobs by handle.
#include <span>
#include <string_view>

#include "support/command.hpp"
#include "support/id_table.hpp"

namespace vorn::modules::shell {

struct ShellSession;
struct BackgroundJob;

class ShellState {
 public:
  static constexpr std::string_view kTypeName = "vorn_lib::modules::shell::ShellState";
  ShellState();
  // The jobs die with the state: nothing may outlive its owner.
  ~ShellState();

  IdTable<ShellSession> sessions;
  IdTable<BackgroundJob> jobs;  // by handle
};

std::span<const ipc::Command> commands();

}  // namespace vorn::modules::shell
