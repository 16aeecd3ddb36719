#include "lib/dispatch.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "lib/commands.hpp"
#include "support/runtime.hpp"

namespace vorn::lib {
namespace {

using ipc::Command;
using ipc::Mode;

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

template <class F>
void answer(ipc::Request& req, const F& body) {
  try {
    ipc::Reply r = body(req);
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

bool is_synchronous(Mode mode) { return mode != Mode::Async && mode != Mode::Blocking; }

void post(Mode mode, rt::Task task) {
  switch (mode) {
    case Mode::Inline: task(); break;
    case Mode::Sync: rt::post_sync(std::move(task)); break;
    case Mode::Ordered: rt::post_ordered(std::move(task)); break;
    case Mode::Search: rt::post_search(std::move(task)); break;
    // A newer call must start while the one it makes outdated still runs, so it never queues.
    case Mode::Superseding:
    case Mode::Blocking: rt::spawn_blocking(std::move(task)); break;
    case Mode::Async: rt::spawn(std::move(task)); break;
  }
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

bool dispatch_command(ipc::Request req) {
  const Command* cmd = find_command(req.command);
  if (!cmd) return false;
  if (is_synchronous(cmd->mode))
    answer(req, cmd->handler);
  else
    post(cmd->mode, [cmd, r = std::make_shared<ipc::Request>(std::move(req))] { answer(*r, cmd->handler); });
  return true;
}

void schedule(Mode mode, ipc::Request req, Body body) {
  post(mode, [r = std::make_shared<ipc::Request>(std::move(req)), body = std::move(body)] { answer(*r, body); });
}

void submit(ipc::Request req) {
  const Command* cmd = find_command(req.command);
  if (!cmd) return req.responder.reject(unknown_command(req.command));
  // An inline command answers on this thread (the GTK thread for a page's call) without the task a
  // lane would need. Each works on memory under a lock that no I/O or wait holds, so it cannot hold
  // up the windows: the launch values handed over at start-up, a language server's send (queued for
  // its writer) and the host's pid.
  if (cmd->mode == Mode::Inline) return answer(req, cmd->handler);
  schedule(cmd->mode, std::move(req), cmd->handler);
}

void Dispatcher::submit(ipc::Request req) { lib::submit(std::move(req)); }

void Dispatcher::schedule(ipc::Mode mode, ipc::Request req, Body body) {
  lib::schedule(mode, std::move(req), std::move(body));
}

}  // namespace vorn::lib
