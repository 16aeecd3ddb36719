#include "modules/lsp/lsp.hpp"

#include <sys/stat.h>

#include "modules/workspace/env.hpp"
#include "modules/workspace/registry.hpp"
#include "platform/paths.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace vorn::modules::lsp {
namespace {

constexpr std::string_view kLog = "vorn_lib::modules::lsp";

using ipc::json;
using ipc::JsonText;
using ipc::Reply;

Reply lsp_spawn(ipc::Request& req) {
  ipc::Args a(req);
  std::string command = a.os_str("command");
  std::vector<std::string> args = a.os_str_list("args");
  auto env = a.opt_str_map("env");
  const std::string root = a.os_str("root");
  const uint64_t max_rss_mb = a.opt_count("maxRssMb").value_or(kDefaultMemoryBudgetMb);
  const auto workspace = workspace::decode_workspace_arg(a);
  ipc::Channel on_message = a.channel("onMessage");
  ipc::Channel on_exit = a.channel("onExit");
  auto& state = a.state<LspState>("state");
  auto& registry = a.state<workspace::WorkspaceRegistry>("registry");

  if (workspace && workspace->is_wsl()) return err("lsp: WSL workspaces are not supported yet");
  auto dir = registry.resolve_authorized_cwd(root, workspace::WorkspaceEnv::local());
  if (!dir) return std::move(dir).take_error();
  if (!*dir) return err("lsp: workspace root is required");

  const uint32_t id = state.servers.take_id();
  const std::string detail = "cmd=" + command + " root=" + text::utf8_lossy(dir->value().native());

  SpawnRequest spawn;
  spawn.command = std::move(command);
  spawn.args = std::move(args);
  if (env) spawn.env.assign(env->begin(), env->end());
  spawn.root = **dir;
  spawn.max_rss_mb = max_rss_mb;
  spawn.id = id;
  spawn.on_message = std::move(on_message);
  spawn.on_exit = std::move(on_exit);
  spawn.state = state.weak_from_this();
  spawn.watchdog = state.watchdog;
  auto session = spawn_lsp_server(std::move(spawn));
  if (!session) return std::move(session).take_error();

  state.servers.put(id, *session);
  // A server that is already gone may have been looked for by its waiter before the insert.
  if (auto s = state.servers.find(id); s && s->stopped()) state.servers.remove(id);

  log::info(kLog, "lsp spawned id={} {}", id, detail);
  return JsonText(json(id));
}

Reply lsp_send(ipc::Request& req) {
  ipc::Args a(req);
  const uint32_t id = a.u32("id");
  std::string message = ipc::take_str(req, "message");
  auto& state = a.state<LspState>("state");
  auto session = state.servers.find(id);
  if (!session) return err("lsp_send: unknown id=" + std::to_string(id));
  // Queued for the session's writer. The answer does not wait for the server to read unless a
  // backlog has built up; this send then answers once its frame is written.
  ipc::Responder answer = std::move(req.responder);
  auto done = [answer](std::optional<std::string> failure) {
    failure ? answer.reject(std::move(*failure)) : answer.resolve_text("null");
  };
  if (auto failure = session->input().write_frame(std::move(message), std::move(done))) answer.reject(std::move(*failure));
  return JsonText(nullptr);  // answered above or by the writer
}

Reply lsp_kill(ipc::Request& req) {
  ipc::Args a(req);
  const uint32_t id = a.u32("id");
  auto& state = a.state<LspState>("state");
  if (auto session = state.servers.remove(id)) {
    session->kill();
    log::info(kLog, "lsp killed id={}", id);
  }
  return JsonText(nullptr);
}

Reply lsp_detect(ipc::Request& req) {
  const std::string command = ipc::Args(req).os_str("command");
  const auto found = find_lsp_executable(command);
  if (!found) return JsonText(nullptr);
  return JsonText(json(text::utf8_lossy(found->native())));
}

Reply lsp_resolve_root(ipc::Request& req) {
  ipc::Args a(req);
  const std::string path = a.os_str("path");
  const std::vector<std::string> markers = a.os_str_list("markers");
  auto& registry = a.state<workspace::WorkspaceRegistry>("registry");
  const auto found = resolve_project_root(path, markers, platform::home_dir());
  if (!found) return JsonText(nullptr);
  // A server would be refused a root outside the workspace's folders; the root is refused here,
  // before anything is started.
  auto canonical = workspace::canonicalize(*found);
  if (!canonical || !registry.is_path_authorized(*canonical))
    return err("lsp: the project root " + text::utf8_lossy(*found) + " lies outside the workspace's folders");
  return JsonText(json(text::utf8_lossy(*found)));
}

Reply lsp_host_pid(ipc::Request&) { return JsonText(json(static_cast<uint32_t>(platform::process_id()))); }

// The text without trailing separators ("/" stays "/").
std::string_view strip_trailing_slashes(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return p;
}

// The parent's text, or nothing at the top.
std::optional<std::string_view> parent_text(std::string_view p) {
  p = strip_trailing_slashes(p);
  if (p == "/") return std::nullopt;
  const size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  if (slash == 0) return p.substr(0, 1);
  return strip_trailing_slashes(p.substr(0, slash));
}

bool is_dir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool names_anything(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// Equal component by component: doubled and trailing separators do not matter, letter case does.
bool same_path(std::string_view a, std::string_view b) {
  if (a.starts_with('/') != b.starts_with('/')) return false;
  auto next = [](std::string_view& s) {
    while (s.starts_with('/')) s.remove_prefix(1);
    const size_t end = std::min(s.find('/'), s.size());
    const std::string_view part = s.substr(0, end);
    s.remove_prefix(end);
    return part;
  };
  while (true) {
    const std::string_view x = next(a), y = next(b);
    if (x != y) return false;
    if (x.empty()) return true;
  }
}

constexpr ipc::Command kCommands[] = {
    {"lsp_spawn", ipc::Mode::Blocking, lsp_spawn},
    // A send only queues its frame for the session's writer: answered where it is delivered, so
    // sends keep the page's order (a change reaches the server before the request made after it).
    {"lsp_send", ipc::Mode::Inline, lsp_send},
    {"lsp_kill", ipc::Mode::Sync, lsp_kill},
    {"lsp_detect", ipc::Mode::Blocking, lsp_detect},
    {"lsp_resolve_root", ipc::Mode::Blocking, lsp_resolve_root},
    {"lsp_host_pid", ipc::Mode::Inline, lsp_host_pid},
};

}  // namespace

void kill_all_lsp_sessions(ipc::App& app) {
  auto state = app.state<LspState>();
  if (!state) return;
  // Killed outside the lock, one after another; each release lets go of the map's share.
  for (auto& session : state->servers.drain()) {
    session->kill();
    session.reset();
  }
}

std::optional<std::string> resolve_project_root(std::string_view path, const std::vector<std::string>& markers,
                                                const std::optional<std::filesystem::path>& home) {
  std::optional<std::string_view> dir;
  if (is_dir(std::string(path)))
    dir = path;
  else
    dir = parent_text(path);
  while (dir) {
    if (home && same_path(*dir, home->native())) return std::nullopt;
    const std::filesystem::path here(*dir);
    for (const auto& marker : markers)
      if (names_anything(here / marker)) return std::string(*dir);
    dir = parent_text(*dir);
  }
  return std::nullopt;
}

std::span<const ipc::Command> commands() { return kCommands; }

}  // namespace vorn::modules::lsp
