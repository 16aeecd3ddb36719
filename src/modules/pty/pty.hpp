#pragma once
// Terminal sessions: shells in pseudo terminals, their registry `PtyState`, and the terminal commands.
#include <cstdint>
#include <memory>
#include <span>

#include "modules/pty/session.hpp"
#include "support/command.hpp"
#include "support/id_table.hpp"

namespace vorn::modules::pty {

class PtyState {
 public:
  static constexpr std::string_view kTypeName = "vorn_lib::modules::pty::PtyState";

  IdTable<PtySession> sessions;
  std::shared_ptr<SessionThreads> threads = std::make_shared<SessionThreads>();

  // Ends every session (each shell's whole process group); answers how many there were.
  size_t close_all();
};

std::span<const ipc::Command> commands();

}  // namespace vorn::modules::pty
