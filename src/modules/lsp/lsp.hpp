#pragma once
// Language-server hosting: the six commands and the hosted servers by id.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/command.hpp"
#include "modules/lsp/session.hpp"

namespace vorn::modules::lsp {

class LspState : public std::enable_shared_from_this<LspState> {
 public:
  static constexpr std::string_view kTypeName = "vorn_lib::modules::lsp::LspState";

  // The next id (wrapping); taken before a server starts, so a failed start uses one too.
  uint32_t take_id() { return next_id_.fetch_add(1, std::memory_order_relaxed); }
  void insert(uint32_t id, std::shared_ptr<LspSession> session);
  std::shared_ptr<LspSession> lookup(uint32_t id) const;
  std::shared_ptr<LspSession> remove(uint32_t id);
  std::vector<std::shared_ptr<LspSession>> drain();
  size_t size() const;

  // The watchdog's schedule for servers started from now on (tests shorten it).
  WatchdogTiming watchdog;

 private:
  mutable std::shared_mutex m_;
  std::unordered_map<uint32_t, std::shared_ptr<LspSession>> sessions_;
  std::atomic<uint32_t> next_id_{1};
};

// Ends every hosted server (the application's final exit). Nothing happens without an LspState.
void kill_all_lsp_sessions(ipc::App& app);

// The project folder of a path: the deepest folder from it upwards that holds one of the markers,
// never the home folder or above it. The text keeps the characters of `path`.
std::optional<std::string> resolve_project_root(std::string_view path, const std::vector<std::string>& markers,
                                                const std::optional<std::filesystem::path>& home);

std::span<const ipc::Command> commands();

}  // namespace vorn::modules::lsp
