#pragma once
// Routing of IPC commands by name to their handlers, each on the lane of its mode.
#include <functional>
#include <string>
#include <string_view>

#include "support/command.hpp"
#include "support/ipc.hpp"

namespace vorn::lib {

using Body = std::function<ipc::Reply(ipc::Request&)>;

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
// "Command {} not found".
std::string unknown_command(std::string_view name);

const ipc::Command* find_command(std::string_view name);
size_t command_count();

}  // namespace vorn::lib
