/*
 * Installs and checks agent hooks that report an agent's state to the terminal as a notify escape
 * sequence. Three agents take hook groups in a JSON file under the home directory, one table row
 * each; "pi" instead gets a TypeScript extension file written whole. enable_hooks reads the
 * current file as UTF-8 and refuses to overwrite anything it cannot read, parse or recognise. It
 * then writes through a temporary file and a rename. hooks_installed reads the same files and
 * searches for the expected command text.
 */
#include "modules/agent/agent.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>

#include "modules/workspace/env.hpp"
#include "platform/paths.hpp"
#include "support/atomic_file.hpp"
#include "support/errors.hpp"
#include "support/text.hpp"

namespace vorn::modules::agent {

// hooks_installed searches for fragments of this text, and enable_pi overwrites only files holding
// its first-line marker, so changes here must match both.
const std::string_view kPiExtension =
    "// vorn-pi-notifications-v1\n"
    "import type { ExtensionAPI } from \"@earendil-works/pi-coding-agent\";\n"
    "\n"
    "export default function (pi: ExtensionAPI) {\n"
    "  const emit = (event: \"working\" | \"finished\") => {\n"
    "    if (process.env.VORN_TERMINAL) {\n"
    "      process.stdout.write(`\\u001b]777;notify;Vorn;pi;${event}\\u0007`);\n"
    "    }\n"
    "  };\n"
    "\n"
    "  pi.on(\"agent_start\", () => emit(\"working\"));\n"
    "  pi.on(\"agent_settled\", () => emit(\"finished\"));\n"
    "}\n";

namespace {

namespace fs = std::filesystem;
using ipc::json;

struct HookEvent {
  std::string_view event;
  std::string_view state;
};

// matcher adds "matcher": "*" to each group. program_command makes the hook run this program
// instead of the shell one-liner.
struct AgentHooks {
  std::string_view agent;
  std::string_view folder;
  std::string_view file;
  std::array<HookEvent, 3> events;
  bool matcher;
  bool program_command;
};

constexpr AgentHooks kAgentHookTable[] = {
    {"claude", ".claude", "settings.json",
     {{{"UserPromptSubmit", "working"}, {"Notification", "attention"}, {"Stop", "finished"}}}, false, false},
    {"codex", ".codex", "hooks.json",
     {{{"UserPromptSubmit", "working"}, {"PermissionRequest", "attention"}, {"Stop", "finished"}}}, false, true},
    {"gemini", ".gemini", "settings.json",
     {{{"BeforeAgent", "working"}, {"Notification", "attention"}, {"AfterAgent", "finished"}}}, true, true},
};

constexpr std::string_view kPiFolder = ".pi/agent/extensions";
constexpr std::string_view kPiFile = "vorn-notifications.ts";
constexpr std::string_view kPiMarker = "vorn-pi-notifications-v1";

// The one-liner prints the escape sequence inside JSON only when VORN_TERMINAL is set. "|| true"
// keeps the hook from failing when it is not.
constexpr std::string_view kOneLinerHead =
    R"([ -n "$VORN_TERMINAL" ] && printf '{"terminalSequence":"\\u001b]777;notify;Vorn;)";
constexpr std::string_view kOneLinerTail = R"(\\u0007"}' || true)";

const AgentHooks* find_agent(std::string_view agent) {
  for (const auto& a : kAgentHookTable)
    if (a.agent == agent) return &a;
  return nullptr;
}

// enable_json_agent drops every group holding a command with one of these markers before adding
// its own, so enabling twice leaves one group per event.
bool is_owned_command(std::string_view command) {
  for (std::string_view marker : {"notify;Vorn;", "vorn;notify", "__vorn_notify"})
    if (command.find(marker) != std::string_view::npos) return true;
  return false;
}

std::optional<fs::path> target_path(std::string_view folder, std::string_view file) {
  auto home = platform::home_dir();
  if (!home) return std::nullopt;
  return *home / std::string(folder) / std::string(file);
}

std::string shown(const fs::path& p) { return workspace::display_path(p); }

enum class ReadOutcome { Ok, Missing, Failed };
struct ReadResult {
  ReadOutcome outcome;
  std::string text;  // the content, or the error text
};

// Missing is kept apart from Failed so a file that does not exist yet can be created. A zero errno
// after a failed open is reported as EIO.
ReadResult read_utf8(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    const int e = errno;
    if (e == ENOENT) return {ReadOutcome::Missing, {}};
    return {ReadOutcome::Failed, os_error_text(e ? e : EIO)};
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return {ReadOutcome::Failed, os_error_text(EIO)};
  std::string text = ss.str();
  if (!text::is_valid_utf8(text)) return {ReadOutcome::Failed, "stream did not contain valid UTF-8"};
  return {ReadOutcome::Ok, std::move(text)};
}

// "settings.json" is first written as "settings.vorn-tmp".
fs::path temp_path_for(const fs::path& target) {
  fs::path tmp = target;
  tmp.replace_extension("vorn-tmp");
  return tmp;
}

Status write_file_atomic(const fs::path& target, std::string_view bytes) {
  const fs::path tmp = temp_path_for(target);
  if (auto e = replace_file_atomic(target, tmp, bytes)) {
    if (e->step == AtomicWriteError::Step::Write) return err("write " + shown(tmp) + ": " + os_error_text(e->code));
    return err("rename into " + shown(target) + ": " + os_error_text(e->code));
  }
  return {};
}

Status create_parent(const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return err("create " + shown(target.parent_path()) + ": " + os_error_text(ec.value()));
  return {};
}

// This is the text hooks_installed expects for one state. Example: "__vorn_notify codex working"
// for codex, or "notify;Vorn;working" from the one-liner for claude.
std::string needle(const AgentHooks& a, std::string_view state) {
  if (a.program_command) return "__vorn_notify " + std::string(a.agent) + " " + std::string(state);
  return "notify;Vorn;" + std::string(state);
}

Status enable_json_agent(const AgentHooks& a) {
  auto path = target_path(a.folder, a.file);
  if (!path) return err("could not resolve home dir");
  if (auto ok = create_parent(*path); !ok) return ok;
  json doc = json::object();
  auto read = read_utf8(*path);
  if (read.outcome == ReadOutcome::Failed) return err("read " + shown(*path) + ": " + read.text);
  if (read.outcome == ReadOutcome::Ok && !text::is_blank(read.text)) {
    try {
      doc = json::parse(read.text);
    } catch (const json::parse_error& e) {
      return err(shown(*path) + " is not valid JSON (" + e.what() + "); refusing to overwrite");
    }
  }
  // A file whose shape cannot take the groups is the user's to mend; it is left as it is.
  auto refuse = [&](const std::string& why) {
    return err(shown(*path) + " has an unexpected shape (" + why + "); refusing to overwrite");
  };
  // All shapes are checked before anything is written, so a refusal leaves the file untouched. An
  // absent or null hooks key or event list is filled in.
  if (!doc.is_object()) return refuse("the top level is not an object");
  json& hooks = doc["hooks"];
  if (hooks.is_null()) hooks = json::object();
  if (!hooks.is_object()) return refuse("\"hooks\" is not an object");
  for (const auto& ev : a.events) {
    const std::string key(ev.event);
    if (hooks.contains(key) && !hooks[key].is_null() && !hooks[key].is_array())
      return refuse("\"hooks." + key + "\" is not an array");
    if (hooks.contains(key) && hooks[key].is_array())
      for (const auto& el : hooks[key])
        if (!el.is_object()) return refuse("an element of \"hooks." + key + "\" is not an object");
  }

  for (const auto& ev : a.events) {
    json& list = hooks[std::string(ev.event)];
    if (list.is_null()) list = json::array();
    json kept = json::array();
    // A group without a non-empty hooks array is dropped too. Other groups keep their order, and
    // the new group goes last.
    for (const auto& group : list) {
      auto it = group.find("hooks");
      if (it == group.end() || !it->is_array() || it->empty()) continue;
      bool owned = false;
      for (const auto& h : *it) {
        if (!h.is_object()) continue;
        auto c = h.find("command");
        if (c != h.end() && c->is_string() && is_owned_command(c->get<std::string>())) owned = true;
      }
      if (!owned) kept.push_back(group);
    }
    json group = {{"hooks", json::array({{{"command", hook_command(a.agent, ev.state)}, {"type", "command"}}})}};
    if (a.matcher) group["matcher"] = "*";
    kept.push_back(std::move(group));
    list = std::move(kept);
  }
  // ensure_ascii is false, so non-ASCII text already in the user's file stays as UTF-8.
  return write_file_atomic(*path, doc.dump(2, ' ', false));
}

Status enable_pi() {
  auto path = target_path(kPiFolder, kPiFile);
  if (!path) return err("could not resolve home dir");
  if (auto ok = create_parent(*path); !ok) return ok;
  auto read = read_utf8(*path);
  // An identical file is left alone. Any other non-blank file must carry the marker, so a user's
  // own file of that name is never replaced.
  if (read.outcome == ReadOutcome::Ok && read.text == kPiExtension) return {};
  if (read.outcome == ReadOutcome::Failed) return err("read " + shown(*path) + ": " + read.text);
  if (read.outcome == ReadOutcome::Ok && !text::is_blank(read.text) &&
      read.text.find(kPiMarker) == std::string::npos)
    return err(shown(*path) + " is not managed by Vorn; refusing to overwrite");
  fs::path target = *path;
  struct stat st;
  // For a symbolic link, the write goes to the resolved target so the link stays. A missing file
  // is created.
  if (::lstat(path->c_str(), &st) != 0) {
    if (errno != ENOENT) return err("inspect " + shown(*path) + ": " + last_os_error_text());
  } else if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    target = fs::canonical(*path, ec);
    if (ec) return err("resolve " + shown(*path) + ": " + os_error_text(ec.value()));
  }
  return write_file_atomic(target, kPiExtension);
}

ipc::Reply agent_hooks_status(ipc::Request& req) {
  const std::string agent = ipc::Args(req).str("agent");
  return ipc::JsonText(json(hooks_installed(agent)));
}

ipc::Reply agent_enable_hooks(ipc::Request& req) {
  const std::string agent = ipc::Args(req).str("agent");
  if (auto ok = enable_hooks(agent); !ok) return std::move(ok).take_error();
  return ipc::JsonText(nullptr);
}

constexpr ipc::Command kCommands[] = {
    {"agent_hooks_status", ipc::Mode::Sync, agent_hooks_status},
    {"agent_enable_hooks", ipc::Mode::Sync, agent_enable_hooks},
};

}  // namespace

std::string hook_command(std::string_view agent, std::string_view state) {
  const AgentHooks* a = find_agent(agent);
  // Only a known agent without program_command gets the one-liner; an unknown name falls to the
  // program form.
  if (a && !a->program_command)
    return std::string(kOneLinerHead) + std::string(state) + std::string(kOneLinerTail);
  // Agents run the command through a POSIX shell: the program path is quoted as one word.
  auto exe = platform::executable_path();
  // Without a known executable path, the bare name "vorn" is written and must be found on the
  // agent's PATH.
  const std::string program = exe ? text::utf8_lossy(exe->native()) : "vorn";
  return text::posix_shell_quote(program) + " __vorn_notify " + std::string(agent) + " " + std::string(state);
}

bool hooks_installed(std::string_view agent) {
  if (agent == "pi") {
    auto path = target_path(kPiFolder, kPiFile);
    if (!path) return false;
    auto read = read_utf8(*path);
    if (read.outcome != ReadOutcome::Ok) return false;
    for (std::string_view n : {"vorn-pi-notifications-v1", "agent_start", "agent_settled", "notify;Vorn;pi;${event}",
                               "emit(\"working\")", "emit(\"finished\")"})
      if (read.text.find(n) == std::string::npos) return false;
    return true;
  }
  const AgentHooks* a = find_agent(agent);
  if (!a) return false;
  auto path = target_path(a->folder, a->file);
  if (!path) return false;
  auto read = read_utf8(*path);
  if (read.outcome != ReadOutcome::Ok) return false;
  // This is a substring search, not a JSON parse, so a needle appearing anywhere in the file
  // counts.
  for (const auto& ev : a->events)
    if (read.text.find(needle(*a, ev.state)) == std::string::npos) return false;
  return true;
}

Status enable_hooks(std::string_view agent) {
  // Unknown agents are an error here, while hooks_installed answers false for them.
  if (agent == "pi") return enable_pi();
  const AgentHooks* a = find_agent(agent);
  if (!a) return err("unknown agent " + std::string(agent));
  return enable_json_agent(*a);
}

std::span<const ipc::Command> commands() { return kCommands; }

}  // namespace vorn::modules::agent
