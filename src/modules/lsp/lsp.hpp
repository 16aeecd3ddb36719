#pragma once
// Language-server hosting: the six commands and the hosted servers by id.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "modules/lsp/session.hpp"
#include "support/command.hpp"
#include "support/id_table.hpp"

namespace vorn::modules::lsp {

class LspState : public std::enable_shared_from_this<LspState> {
 public:
  static constexpr std::string_view kTypeName = "vorn_lib::modules::lsp::LspState";

  explicit LspState(WatchdogTiming watchdog = {}) : watchdog(watchdog) {}

  // The hosted servers; an id is taken before a server starts, so a failed start uses one too.
  IdTable<LspSession> servers;
  // The memory watchdog's schedule of every server this state starts.
  const WatchdogTiming watchdog;
};

// Ends every hosted server (the application's final exit). Nothing happens without an LspState.
void kill_all_lsp_sessions(ipc::App& app);

// The project folder of a path: the deepest folder from it upwards that holds one of the markers,
// never the home folder or above it. The text keeps the characters of `path`.
std::optional<std::string> resolve_project_root(std::string_view path, const std::vector<std::string>& markers,
                                                const std::optional<std::filesystem::path>& home);

std::span<const ipc::Command> commands();

}  // namespace vorn::modules::lsp
