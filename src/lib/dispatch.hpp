#pragma once
// Routing of IPC commands by name to their handlers, in one of three modes.
#include <functional>
#include <span>
#include <string_view>

#include "support/ipc.hpp"

namespace vorn::lib {

enum class Mode {
  Sync,      // runs on the thread that delivers the request, before dispatch returns
  Async,     // a task on the async run time
  Blocking,  // a task whose body runs on the blocking pool
};

// A handler decodes its arguments (throwing ipc::ArgError), runs, and answers a value or a failure text.
// A handler that has answered through the responder itself may return anything; the first answer wins.
using Handler = ipc::Reply (*)(ipc::Request& req);

struct Command {
  std::string_view name;
  Mode mode;
  Handler handler;
};

// Runs the handler and answers through the request's responder exactly once.
void run_command(const Command& cmd, ipc::Request& req);
// The same for any callable body (shell plugin commands): argument failures and values that cannot
// be serialised answer their texts.
void answer_with(ipc::Request& req, const std::function<ipc::Reply()>& body);

// True when the name is a command (it has answered, or its task will); false leaves the request unanswered.
bool dispatch_command(ipc::Request req);
// The one entry of the window thread: moves the request to its lane at once. Unknown names are
// rejected there with "Command {} not found".
void submit(ipc::Request req);

const Command* find_command(std::string_view name);
size_t command_count();

}  // namespace vorn::lib
