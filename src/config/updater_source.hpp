#pragma once
// Where the updater's settings may come from beyond the program's configuration. The build picks
// the file that defines this: the program's own adds nothing; a build with test hooks links one
// that names the loopback release server its tests set up.
#include "config/context.hpp"

namespace vorn::config {

void add_updater_source(UpdaterSettings& settings);

}  // namespace vorn::config
