#include "lib/run.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include "lib/assembly.hpp"
#include "lib/launch.hpp"
#include "lib/notify.hpp"
#include "modules/workspace/default_dir.hpp"
#include "webview/shell.hpp"

namespace vorn::lib {

void run(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (is_notify_mode(args)) notify_cli_mode(args);

  LaunchValues launch = scan_launch_args(args);
  modules::workspace::init_startup_dir(launch.dir);

  auto app = std::make_shared<ipc::App>();
  register_states(*app, std::move(launch));

  std::exit(webview::run_application(app, argc, argv));
}

}  // namespace vorn::lib
