// Process exit and restart for the front end. Both end the event loop first, so the run events
// (and with them the end of hosted servers) happen as on any other exit.
#include "webview/plugins/plugins.hpp"
#include "webview/shell.hpp"

namespace vorn::webview::plugins {
namespace {

class Process final : public Plugin {
 public:
  std::string_view name() const override { return "process"; }
  Status setup(Shell& s) override {
    shell_ = &s;
    return {};
  }
  std::vector<PluginCommand> commands() override {
    return {
        {"exit", ipc::Mode::Sync,
         [this](ipc::Request& req) -> ipc::Reply {
           ipc::Args a(req);
           int code = 0;
           if (const ipc::json* c = a.get("code")) {
             if (!c->is_number_integer()) a.fail("code", ipc::invalid_type(*c, "i32"));
             code = c->get<int>();
           }
           shell_->request_exit(code);
           return ipc::JsonText(nullptr);
         }},
        {"restart", ipc::Mode::Sync,
         [this](ipc::Request&) -> ipc::Reply {
           shell_->request_exit(0, true);
           return ipc::JsonText(nullptr);
         }},
    };
  }

 private:
  Shell* shell_ = nullptr;
};

}  // namespace

std::unique_ptr<Plugin> process() { return std::make_unique<Process>(); }

}  // namespace vorn::webview::plugins
