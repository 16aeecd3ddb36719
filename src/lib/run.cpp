#include "lib/run.hpp"

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "config/context.hpp"
#include "lib/assembly.hpp"
#include "lib/dispatch.hpp"
#include "lib/launch.hpp"
#include "lib/notify.hpp"
#include "lib/run_event.hpp"
#include "modules/workspace/default_dir.hpp"
#include "platform/job.hpp"
#include "platform/paths.hpp"
#include "support/environment.hpp"
#include "support/fatal.hpp"
#include "support/runtime.hpp"
#include "webview/plugins/plugins.hpp"
#include "webview/shell.hpp"
#include "webview/web_environment.hpp"

namespace vorn::lib {
namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

// The context is built on a thread of its own with a large stack; start-up waits for it.
config::AppContext build_context() {
  std::promise<config::AppContext> done;
  auto result = done.get_future();
  if (!rt::spawn_thread("vorn-context", [&] { done.set_value(config::build_app_context(config::embedded_assets())); },
                        kContextStack))
    fatal("unable to create thread with 8MiB stack");
  return result.get();
}

}  // namespace

std::vector<std::unique_ptr<webview::Plugin>> shell_plugins() {
  namespace p = webview::plugins;
  std::vector<std::unique_ptr<webview::Plugin>> v;
  v.push_back(p::process());
  v.push_back(p::updater());
  // Size, position, maximized, decorations and fullscreen; never visibility. The person's setting
  // read at start decides whether the saved state is restored.
  v.push_back(p::window_state({".window-state.json",
                               p::kSize | p::kPosition | p::kMaximized | p::kDecorations | p::kFullscreen,
                               "vorn-settings.json", "restoreWindowState"}));
  v.push_back(p::autostart());
  v.push_back(p::store());
  v.push_back(p::os());
  v.push_back(p::notification());
  v.push_back(p::log(platform::log_dir() / "Vorn.log"));
  v.push_back(p::opener());
  v.push_back(p::clipboard());
  return v;
}

void run(int argc, char** argv) {
  webview::prepare_web_environment();
  std::vector<std::string> args(argv, argv + argc);
  if (is_notify_mode(args)) notify_cli_mode(args);

  // Being driven by WebKitWebDriver: it sets the inspector server address; without it, refuse.
  bool automation = false;
  for (size_t i = 1; i < args.size(); ++i)
    if (args[i] == "--automation") automation = true;
  if (automation && !env_var("WEBKIT_INSPECTOR_SERVER")) {
    std::fprintf(stderr, "vorn: --automation is only accepted from WebKitWebDriver (WEBKIT_INSPECTOR_SERVER unset)\n");
    std::exit(2);
  }

  LaunchValues launch = scan_launch_args(args);
  modules::workspace::init_startup_dir(launch.dir);

  auto app = std::make_shared<ipc::App>();
  auto plugins = shell_plugins();
  register_states(*app, std::move(launch));

  const config::AppContext context = build_context();

  int code = 0;
  bool restart = false;
  {
    webview::ShellOptions options;
    options.automation = automation;
    options.commands = std::make_shared<Dispatcher>();
    options.host_path = page_host_path;
    options.page_lost = [app](const std::string& label) { on_page_lost(*app, label); };
    webview::Shell shell(app, context, std::move(plugins), std::move(options));
    if (auto st = shell.build(); !st) {
      // A machine the program cannot run on (no display, for one) is no crash: say why and end.
      std::fprintf(stderr, "vorn: failed to build the application: %s\n", st.error().c_str());
      std::_Exit(1);
    }
    // A request to terminate takes the normal way out, which ends hosted servers and jobs; a second
    // one finds the default action again.
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
      g_unix_signal_add(
          sig,
          +[](gpointer shell) -> gboolean {
            static_cast<webview::Shell*>(shell)->request_exit(0);
            return G_SOURCE_REMOVE;
          },
          &shell);
    code = shell.run([&](RunEvent e) { on_run_event(*app, e); });
    restart = shell.restart_requested();
  }
  // What is left in kill-on-close jobs ends with this image of the program, restarted or not.
  platform::close_all_jobs();
  if (restart) {
    if (auto exe = platform::executable_path()) {
      ::execv(exe->c_str(), argv);
      std::perror("vorn: restart failed");
    }
  }
  std::fflush(stdout);
  std::_Exit(code);
}

}  // namespace vorn::lib
