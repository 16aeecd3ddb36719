#include "lib/dispatch.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/commands.hpp"
#include "support/runtime.hpp"

namespace vorn::lib {
namespace {

bool name_less(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size();
  return std::memcmp(a.data(), b.data(), a.size()) < 0;
}

// Every module's commands in one table ordered by length, then bytes, so a lookup is a few
// comparisons without hashing or allocation.
const std::vector<Command>& table() {
  static const std::vector<Command> t = [] {
    std::vector<Command> all;
    for (auto span : module_commands())
      for (const auto& c : span) all.push_back(c);
    std::sort(all.begin(), all.end(), [](const Command& a, const Command& b) { return name_less(a.name, b.name); });
    for (size_t i = 1; i < all.size(); ++i)
      if (all[i].name == all[i - 1].name) fatal("command registered twice: " + std::string(all[i].name));
    return all;
  }();
  return t;
}

// Commands whose arrival order matters: input, resizes and closes of terminal sessions.
bool is_ordered(std::string_view name) {
  return name == "pty_write" || name == "pty_resize" || name == "pty_close" || name == "pty_close_all";
}

}  // namespace

const Command* find_command(std::string_view name) {
  const auto& t = table();
  auto it = std::lower_bound(t.begin(), t.end(), name,
                             [](const Command& c, std::string_view n) { return name_less(c.name, n); });
  if (it == t.end() || it->name.size() != name.size() || std::memcmp(it->name.data(), name.data(), name.size()) != 0)
    return nullptr;
  return &*it;
}

size_t command_count() { return table().size(); }

void run_command(const Command& cmd, ipc::Request& req) {
  answer_with(req, [&] { return cmd.handler(req); });
}

void answer_with(ipc::Request& req, const std::function<ipc::Reply()>& body) {
  try {
    ipc::Reply r = body();
    if (r)
      req.responder.resolve_text(std::move(r->text));
    else
      req.responder.reject(r.error());
  } catch (const ipc::ArgError& e) {
    req.responder.reject(e.what());
  } catch (const nlohmann::json::exception& e) {
    // A success value that cannot be serialised answers the serialiser's message.
    req.responder.reject(e.what());
  }
}

bool dispatch_command(ipc::Request req) {
  const Command* cmd = find_command(req.command);
  if (!cmd) return false;
  switch (cmd->mode) {
    case Mode::Sync: run_command(*cmd, req); break;
    case Mode::Async:
      rt::spawn([cmd, r = std::make_shared<ipc::Request>(std::move(req))] { run_command(*cmd, *r); });
      break;
    case Mode::Blocking:
      rt::spawn_blocking([cmd, r = std::make_shared<ipc::Request>(std::move(req))] { run_command(*cmd, *r); });
      break;
  }
  return true;
}

void submit(ipc::Request req) {
  auto r = std::make_shared<ipc::Request>(std::move(req));
  auto go = [r] {
    ipc::Responder responder = r->responder;
    const std::string name = r->command;
    if (!dispatch_command(std::move(*r))) responder.reject("Command " + name + " not found");
  };
  if (is_ordered(r->command))
    rt::post_ordered(std::move(go));
  else
    rt::post_sync(std::move(go));
}

}  // namespace vorn::lib
