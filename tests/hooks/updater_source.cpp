// Linked in place of the program's own updater source by builds with test hooks: the tests point
// the updater at a loopback release server with a test key.
#include "config/updater_source.hpp"
#include "support/environment.hpp"

namespace vorn::config {

void add_updater_source(UpdaterSettings& s) {
  auto take = [](const char* name, std::string& into) {
    if (auto v = env_var(name); v && !v->empty()) into = std::move(*v);
  };
  std::string endpoint;
  take("VORN_TEST_UPDATER_ENDPOINT", endpoint);
  if (!endpoint.empty()) s.endpoints = {endpoint};
  take("VORN_TEST_UPDATER_PUBKEY", s.pubkey);
  take("VORN_TEST_UPDATER_CA", s.ca_file);
  take("VORN_TEST_UPDATER_TARGET", s.target);
}

}  // namespace vorn::config
