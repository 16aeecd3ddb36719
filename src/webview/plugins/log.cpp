// The logging plugin: attaches the program's one logger and takes the pages' records into it.
#include "support/log.hpp"
#include "webview/plugins/plugins.hpp"

namespace vorn::webview::plugins {
namespace {

class Log final : public Plugin {
 public:
  explicit Log(std::filesystem::path file) : file_(std::move(file)) {}
  std::string_view name() const override { return "log"; }
  Status setup(Shell&) override {
    log::init(file_);
    return {};
  }
  std::vector<PluginCommand> commands() override {
    return {{"log", ipc::Mode::Sync, [](ipc::Request& req) -> ipc::Reply {
               ipc::Args a(req);
               const uint32_t level = a.opt_u32("level").value_or(3);
               const std::string message = a.str("message");
               const std::string target = "webview:" + a.opt_str("location").value_or("page");
               // 1 trace, 2 debug, 3 info, 4 warn, 5 error; trace and debug are below the logger's level.
               if (level >= 5)
                 log::error(target, "{}", message);
               else if (level == 4)
                 log::warn(target, "{}", message);
               else if (level == 3)
                 log::info(target, "{}", message);
               return ipc::JsonText(nullptr);
             }}};
  }

 private:
  std::filesystem::path file_;
};

}  // namespace

std::unique_ptr<Plugin> log(std::filesystem::path file) { return std::make_unique<Log>(std::move(file)); }

}  // namespace vorn::webview::plugins
