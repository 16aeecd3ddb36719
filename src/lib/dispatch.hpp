#pragma once
// Routing of IPC commands by name to their handlers, each on the lane of its mode.
#include <functional>
#include <string>
#include <string_view>

#include "support/command.hpp"
#include "support/ipc.hpp"
#include "webview/command_sink.hpp"

namespace vorn::lib {

using ipc::Body;
using ipc::unknown_command;

// True when the name is a command (it has answered, or its task will); false leaves the request unanswered.
// Synchronous modes run here, on the calling thread.
bool dispatch_command(ipc::Request req);
// The one entry of the window thread: moves the request to its mode's lane at once. Unknown names
// are rejected with "Command {} not found".
void submit(ipc::Request req);
// Runs a body that is not in the command table (a shell plugin's) on its mode's lane, answering
// through the request's responder exactly once: argument failures and values that cannot be
// serialised answer their texts.
void schedule(ipc::Mode mode, ipc::Request req, Body body);

// The dispatcher as the window shell's command sink.
class Dispatcher final : public webview::CommandSink {
 public:
  void submit(ipc::Request req) override;
  void schedule(ipc::Mode mode, ipc::Request req, Body body) override;
};

const ipc::Command* find_command(std::string_view name);
size_t command_count();

}  // namespace vorn::lib
