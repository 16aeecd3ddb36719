// Start at login: an XDG autostart entry named after the application.
#include <filesystem>

#include "platform/paths.hpp"
#include "support/files.hpp"
#include "webview/plugins/plugins.hpp"
#include "webview/shell.hpp"

namespace vorn::webview::plugins {
namespace {

// One argument of a desktop entry's Exec key: quoted where needed, then escaped as a string value.
std::string exec_arg(const std::string& a) {
  // Quotes the argument if it is empty or has any reserved character, escaping " ` $ and backslash
  // inside the quotes. Then it doubles every backslash and percent sign for the string value.
  // Example: a\b becomes "a\\b" after quoting and "a\\\\b" in the file, and 50% becomes 50%%.
  std::string q;
  // An empty argument becomes "" so that it still counts as an argument.
  bool quote = a.empty();
  for (char c : a)
    if (std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos) quote = true;
  if (quote) {
    q += '"';
    for (char c : a) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') q += '\\';
      q += c;
    }
    q += '"';
  } else {
    q = a;
  }
  std::string out;
  for (char c : q) {
    if (c == '\\') out += "\\\\";
    else if (c == '%') out += "%%";
    else out += c;
  }
  return out;
}

// The entry path comes from app_name_, which is set in setup, so the commands rely on setup having
// run first.
class Autostart final : public Plugin {
 public:
  explicit Autostart(std::vector<std::string> args) : args_(std::move(args)) {}
  std::string_view name() const override { return "autostart"; }
  Status setup(Shell& s) override {
    app_name_ = s.context().package().product_name;
    return {};
  }
  std::filesystem::path entry() const { return platform::xdg_config_home() / "autostart" / (app_name_ + ".desktop"); }

  std::vector<PluginCommand> commands() override {
    return {
        {"enable", ipc::Mode::Sync,
         [this](ipc::Request&) -> ipc::Reply {
           auto exe = platform::executable_path();
           if (!exe) return err("cannot find the program's own file");
           std::string exec = exec_arg(exe->string());
           // The extra arguments given at construction follow the quoted executable path, each one
           // quoted on its own.
           for (const auto& a : args_) exec += " " + exec_arg(a);
           const std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + app_name_ +
                                    "\nComment=" + app_name_ + " startup script\nExec=" + exec +
                                    "\nStartupNotify=false\nTerminal=false\n";
           // The whole entry is written atomically, so a failed write does not leave a
           // half-written file behind.
           if (auto st = files::write_atomic(entry(), text); !st) return std::move(st).take_error();
           return ipc::JsonText(nullptr);
         }},
        {"disable", ipc::Mode::Sync,
         [this](ipc::Request&) -> ipc::Reply {
           std::error_code ec;
           // Removing a file that does not exist sets no error, so disable also succeeds when
           // autostart is already off.
           std::filesystem::remove(entry(), ec);
           if (ec) return err(ec.message());
           return ipc::JsonText(nullptr);
         }},
        {"is_enabled", ipc::Mode::Sync,
         [this](ipc::Request&) -> ipc::Reply {
           std::error_code ec;
           // The non-throwing overload returns false on any error, so an unreadable entry reads as
           // not enabled.
           return ipc::JsonText(ipc::json(std::filesystem::is_regular_file(entry(), ec)));
         }},
    };
  }

 private:
  std::vector<std::string> args_;
  std::string app_name_;
};

}  // namespace

std::unique_ptr<Plugin> autostart(std::vector<std::string> extra_args) {
  return std::make_unique<Autostart>(std::move(extra_args));
}

}  // namespace vorn::webview::plugins
