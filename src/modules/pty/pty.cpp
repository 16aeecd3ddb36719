/*
 * Implements the terminal commands for the ipc layer. pty_open checks its arguments and working
 * directory, creates a session and registers it in PtyState's id table. The other commands find a
 * session by id to write input, resize, close or ask about its foreground process. Closing removes
 * the session from the table first, kills the shell's process group under killer_m, and then hands
 * the session to spawn_drop_thread. commands() exposes the table of commands with each one's ipc
 * mode.
 */
#include "modules/pty/pty.hpp"

#include <signal.h>

#include <fmt/format.h>

#include "modules/pty/marks.hpp"
#include "modules/pty/session.hpp"
#include "modules/pty/shell_init.hpp"
#include "modules/workspace/env.hpp"
#include "modules/workspace/registry.hpp"
#include "platform/procs.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace vorn::modules::pty {

namespace {

using ipc::json;
using ipc::JsonText;
using ipc::Reply;
using workspace::WorkspaceEnv;
constexpr std::string_view kLog = "vorn_lib::modules::pty";

// Debug-style name of the environment for log lines: Local, or Wsl with the distribution name
// quoted as JSON.
std::string env_debug(const WorkspaceEnv& env) {
  if (!env.is_wsl()) return "Local";
  return "Wsl { distro: " + json(env.distro).dump() + " }";
}

// The working directory the session asks for, once it is known to be a directory; none opens home.
std::optional<std::string> resolve_pty_cwd(workspace::WorkspaceRegistry& registry, const std::optional<std::string>& cwd,
                                           const WorkspaceEnv& env) {
  // A missing or whitespace-only cwd falls back to home without a warning. Any other failure is
  // logged and also falls back.
  if (!cwd) return std::nullopt;
  const std::string t(text::trim(*cwd));
  if (t.empty()) return std::nullopt;
  const auto mapped = workspace::map_workspace_path(t, env);
  // Checks in order that the mapped path resolves, is a directory and is allowed by the registry
  // as a root. The first failure becomes the logged reason.
  auto reason = [&]() -> std::optional<std::string> {
    auto c = workspace::canonicalize(mapped);
    if (!c) return "cwd not accessible: " + c.error();
    std::error_code ec;
    if (!std::filesystem::is_directory(*c, ec)) return "cwd is not a directory: " + c->string();
    auto a = registry.authorize_root(*c);
    if (!a) return a.error();
    return std::nullopt;
  }();
  if (reason) {
    log::warn("vorn_lib::modules::workspace", "pty cwd {} unusable in {} ({}); opening home", t, env_debug(env), *reason);
    return std::nullopt;
  }
  // A distribution's shell gets its own path; a local one the host path it names.
  return env.is_wsl() ? t : mapped.string();
}

Reply pty_open(ipc::Request& req) {
  ipc::Args a(req);
  a.state<PtyState>("state");
  auto& registry = a.state<workspace::WorkspaceRegistry>("registry");
  std::shared_ptr<PtyState> state = req.app->state<PtyState>();
  SessionRequest s;
  s.cols = a.u16("cols");
  s.rows = a.u16("rows");
  s.cwd = a.opt_os_str("cwd");
  s.env = workspace::workspace_arg(a);
  s.blocks = a.opt_bool("blocks").value_or(false);
  s.private_shell = a.opt_bool("private").value_or(false);
  s.shell = a.opt_os_str("shell");
  // The page makes the key, so that it knows it before the shell's first mark arrives.
  auto key = a.opt_str("markKey");
  // A given key must pass is_mark_key, and is checked before any id is taken or shell started.
  // Without one, a fresh key is made.
  if (key && !is_mark_key(*key))
    throw ipc::ArgError(ipc::invalid_args("pty_open", "markKey", "expected 32 lower-case hexadecimal digits"));
  s.mark_key = key ? std::move(*key) : new_mark_key();
  s.on_data = a.channel("onData");
  s.on_exit = a.channel("onExit");

  s.cwd = resolve_pty_cwd(registry, s.cwd, s.env);
  const uint32_t id = state->sessions.take_id();
  s.id = id;
  // Copied for the log line, since s is moved into create_pty_session.
  const uint16_t cols = s.cols, rows = s.rows;
  // The removal callback holds the shared_ptr by value, so PtyState stays alive as long as the
  // callback does.
  auto created = create_pty_session(req.app, {state->threads, [state](uint32_t gone) { return state->sessions.remove(gone); }},
                                    std::move(s));
  if (!created) {
    log::error(kLog, "pty_open failed: {}", created.error());
    return std::move(created).take_error();
  }
  state->sessions.put(id, std::move(*created));
  bool exited = false;
  // A session without an exited flag counts as still running.
  state->sessions.with(id, [&](PtySession& s) { exited = s.exited && s.exited->load(); });
  // The shell ended before it was registered: the waiter's removal found nothing.
  if (exited)
    if (auto gone = state->sessions.remove(id)) spawn_drop_thread(std::move(gone), false);
  log::info(kLog, "pty opened id={} cols={} rows={}", id, cols, rows);
  return JsonText(json(id));
}

// "x-pty-id": visible ASCII or tabs, an unsigned 32-bit decimal with an optional leading "+".
std::optional<uint32_t> parse_pty_id(std::string_view v) {
  // Every byte must be a tab or printable ASCII. Then "+42" gives 42, while "", "+" and
  // "4294967296" give none. The last fails because n passes UINT32_MAX at its final digit, a check
  // that also keeps n from overflowing.
  for (char c : v)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7e))) return std::nullopt;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
    if (n > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(n);
}

// Here the id comes from a header, and the input is the raw body, written byte for byte to the
// session's writer. An unknown id is an error.
Reply pty_write(ipc::Request& req) {
  auto header = req.header("x-pty-id");
  auto id = header ? parse_pty_id(*header) : std::nullopt;
  if (!id) return err("pty_write: missing x-pty-id header");
  if (!req.is_raw()) return err("pty_write: expected raw body");
  auto& state = ipc::Args(req).state<PtyState>("state");
  auto session = state.sessions.find(*id);
  if (!session) {
    log::warn(kLog, "pty_write: unknown id={}", *id);
    return err("no session");
  }
  const auto& body = req.raw_body();
  auto ok = session->writer->write(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  if (!ok) {
    log::debug(kLog, "pty_write id={} failed: {}", *id, ok.error());
    return std::move(ok).take_error();
  }
  return JsonText(nullptr);
}

Reply pty_resize(ipc::Request& req) {
  ipc::Args a(req);
  auto& state = a.state<PtyState>("state");
  const uint32_t id = a.u32("id");
  const uint16_t cols = a.u16("cols");
  const uint16_t rows = a.u16("rows");
  auto session = state.sessions.find(id);
  if (!session) {
    log::warn(kLog, "pty_resize: unknown id={}", id);
    return err("no session");
  }
  // master_m is the same lock that foreground_test takes before reading the master's fd.
  std::lock_guard lock(session->master_m);
  auto ok = session->master->resize(rows, cols);
  if (!ok) {
    log::warn(kLog, "pty_resize id={} failed: {}", id, ok.error());
    return std::move(ok).take_error();
  }
  return JsonText(nullptr);
}

// Kills the shell's whole process group under killer_m. With no killer nothing happens, and a
// failed kill is only logged, as an already exited group.
void kill_child(PtySession& s, std::string_view what) {
  std::lock_guard lock(s.killer_m);
  if (s.killer && !proc::Child::kill_group(s.killer, SIGKILL))
    log::debug(kLog, "{}: kill id={} returned {}", what, s.id, "already exited");
}

Reply pty_close(ipc::Request& req) {
  ipc::Args a(req);
  auto& state = a.state<PtyState>("state");
  const uint32_t id = a.u32("id");
  // Removing first means later commands with this id find nothing. An unknown id still answers
  // null, so a repeated close is no error.
  auto session = state.sessions.remove(id);
  if (!session) {
    log::debug(kLog, "pty_close: unknown id={}", id);
    return JsonText(nullptr);
  }
  kill_child(*session, "pty_close");
  log::info(kLog, "pty closed id={}", id);
  spawn_drop_thread(std::move(session), true);
  return JsonText(nullptr);
}

Reply pty_close_all(ipc::Request& req) {
  const size_t closed = ipc::Args(req).state<PtyState>("state").close_all();
  if (closed) log::info(kLog, "pty_close_all: reaped {} orphaned session(s)", closed);
  return JsonText(json(closed));
}

// Both foreground commands share this body and differ only in the name they log. pid 0 or no
// master answers false, while an unknown id is an error.
Reply foreground_test(ipc::Request& req, std::string_view name) {
  ipc::Args a(req);
  auto& state = a.state<PtyState>("state");
  const uint32_t id = a.u32("id");
  bool running = false;
  const bool known = state.sessions.with(id, [&](PtySession& s) {
    if (s.pid == 0) return;
    std::lock_guard master(s.master_m);
    if (s.master) running = platform::foreground_process_running(s.master->fd(), static_cast<pid_t>(s.pid));
  });
  if (!known) {
    log::warn(kLog, "{}: unknown session id={}", name, id);
    return err("no session");
  }
  return JsonText(json(running));
}

Reply pty_has_foreground_job(ipc::Request& req) { return foreground_test(req, "pty_has_foreground_job"); }
Reply pty_has_foreground_process(ipc::Request& req) { return foreground_test(req, "pty_has_foreground_process"); }

// Each installed shell becomes an ordered object of name, path and integrated.
Reply pty_list_shells(ipc::Request&) {
  ipc::ordered_json out = ipc::ordered_json::array();
  for (const auto& e : list_installed_shells())
    out.push_back({{"name", e.name}, {"path", e.path}, {"integrated", e.integrated}});
  return JsonText(out);
}

Reply pty_shell_name(ipc::Request&) { return JsonText(json(default_shell_name())); }

// Input, resizes and closes keep their arrival order, on a lane that no other work can hold up.
constexpr ipc::Command kCommands[] = {
    {"pty_open", ipc::Mode::Blocking, pty_open},
    {"pty_write", ipc::Mode::Ordered, pty_write},
    {"pty_resize", ipc::Mode::Ordered, pty_resize},
    {"pty_close", ipc::Mode::Ordered, pty_close},
    {"pty_close_all", ipc::Mode::Ordered, pty_close_all},
    {"pty_has_foreground_job", ipc::Mode::Sync, pty_has_foreground_job},
    {"pty_has_foreground_process", ipc::Mode::Sync, pty_has_foreground_process},
    {"pty_list_shells", ipc::Mode::Sync, pty_list_shells},
    {"pty_shell_name", ipc::Mode::Sync, pty_shell_name},
};

}  // namespace

size_t PtyState::close_all() {
  // Drains the table in one step, then kills each group and drops each session outside the table.
  auto taken = sessions.drain();
  for (auto& session : taken) {
    kill_child(*session, "pty_close_all");
    spawn_drop_thread(std::move(session), false);
  }
  return taken.size();
}

std::span<const ipc::Command> commands() { return kCommands; }

}  // namespace vorn::modules::pty
