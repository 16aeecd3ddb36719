#pragma once
// Where the shell hands the commands its pages call: the program's dispatcher, built by the assembly
// and handed in, so the shell knows no command table.
#include "support/command.hpp"

namespace vorn::webview {

class CommandSink {
 public:
  virtual ~CommandSink() = default;
  // A page's command by name, moved at once to the lane of its mode; an unknown name is rejected
  // with "Command {} not found".
  virtual void submit(ipc::Request req) = 0;
  // A body outside the command table (a shell plugin's) on the lane of its mode, answering through
  // the request's responder exactly once.
  virtual void schedule(ipc::Mode mode, ipc::Request req, ipc::Body body) = 0;
};

}  // namespace vorn::webview
