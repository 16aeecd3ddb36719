#pragma once
// What a command is for the dispatcher: its name, the way it runs, and its handler. Each module
// declares its own table of these; the dispatcher gathers them.
#include <functional>
#include <string>
#include <string_view>

#include "support/ipc.hpp"

namespace vorn::ipc {

enum class Mode {
  // Synchronous: runs on the thread that delivers the request, before the dispatcher returns. Off
  // the window thread, each kind has a lane of its own, so no kind waits behind another:
  Sync,         // short work, on a small pool
  Ordered,      // one at a time in arrival order, on a thread of its own (a terminal's input, resizes, closes)
  Search,       // walks without an entry budget: a few at a time, the others wait their turn on their own lane
  Superseding,  // a newer call makes the running one outdated, so each call starts at once, never queued
  // On the delivering thread itself, the window thread included: only for work on memory that
  // takes no lock any other work holds across I/O or a wait. It saves the two thread hops of a
  // lane, and calls of one page keep their order.
  Inline,
  // Asynchronous:
  Async,     // a task on the async run time
  Blocking,  // a task whose body runs on the blocking pool
};

// A handler decodes its arguments (throwing ArgError), runs, and answers a value or a failure text.
// A handler that has answered through the responder itself may return anything; the first answer wins.
using Handler = Reply (*)(Request& req);

struct Command {
  std::string_view name;
  Mode mode;
  Handler handler;
};

// A handler that is not in a module's table (a shell plugin's), with what it captured.
using Body = std::function<Reply(Request&)>;

// "Command {} not found": the answer to a name that nothing handles.
inline std::string unknown_command(std::string_view name) { return "Command " + std::string(name) + " not found"; }

}  // namespace vorn::ipc
