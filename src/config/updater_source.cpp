#include "config/updater_source.hpp"

namespace vorn::config {

// The release's endpoints and key stand as configured.
void add_updater_source(UpdaterSettings&) {}

}  // namespace vorn::config
