// Operating-system facts for the front end, read once when the plugin is built and also handed to
// every page at document start.
#include <sys/utsname.h>

#include <clocale>
#include <fstream>

#include "support/environment.hpp"
#include "webview/plugins/plugins.hpp"

namespace vorn::webview::plugins {
namespace {

using ipc::json;

// Takes VERSION_ID from os-release and strips one pair of surrounding quotes, so VERSION_ID="12"
// gives 12. Without the file or the key it falls back to the kernel release, and to an empty
// string if uname fails.
std::string os_version() {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VERSION_ID=", 0) != 0) continue;
    std::string v = line.substr(11);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return v;
  }
  struct utsname u;
  return ::uname(&u) == 0 ? u.release : "";
}

// "en_US.UTF-8" -> "en-US"; the C locale has no language.
json locale_tag() {
  // The first non-empty variable wins, in the precedence POSIX gives them; "de_DE@euro" becomes
  // "de-DE".
  const char* vars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  for (const char* var : vars) {
    auto v = env_var(var);
    if (!v || v->empty()) continue;
    std::string s = std::move(*v);
    s = s.substr(0, s.find_first_of(".@"));
    if (s == "C" || s == "POSIX") return nullptr;
    for (char& c : s)
      if (c == '_') c = '-';
    return s;
  }
  return nullptr;
}

class Os final : public Plugin {
 public:
  Os() {
    struct utsname u;
    // Every value is computed once here, so later changes to the environment or os-release are not
    // seen.
    const std::string arch = ::uname(&u) == 0 ? u.machine : "";
    info_ = {{"platform", "linux"}, {"os_type", "linux"}, {"family", "unix"},   {"arch", arch},
             {"version", os_version()}, {"locale", locale_tag()}, {"exe_extension", ""}, {"eol", "\n"}};
  }
  std::string_view name() const override { return "os"; }
  json page_values() const override { return info_; }
  std::vector<PluginCommand> commands() override {
    std::vector<PluginCommand> c;
    // Each command captures its own copy of the value. "eol" is only sent as a page value and has
    // no command.
    for (const char* key : {"platform", "os_type", "family", "arch", "version", "locale", "exe_extension"}) {
      json v = info_[key];
      c.push_back({key, ipc::Mode::Sync, [v](ipc::Request&) -> ipc::Reply { return ipc::JsonText(v); }});
    }
    return c;
  }

 private:
  json info_;
};

}  // namespace

std::unique_ptr<Plugin> os() { return std::make_unique<Os>(); }

}  // namespace vorn::webview::plugins
