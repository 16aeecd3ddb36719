// How web views draw: without GPU compositing only on machines without a GPU render node, and never
// against the person's own choice.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "webview/web_environment.hpp"

namespace fs = std::filesystem;

TEST(Frames, WithoutCompositingOnlyWithoutARenderNodeAndUnlessChosen) {
  const fs::path root = fs::temp_directory_path() / ("vorn-dri-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "gpu");
  fs::create_directories(root / "card-only");
  std::ofstream(root / "gpu" / "card0").put('\n');
  std::ofstream(root / "gpu" / "renderD128").put('\n');
  std::ofstream(root / "card-only" / "card0").put('\n');
  struct Case {
    const char* chosen;
    const char* dir;
    bool uncomposited;
  } cases[] = {
      {nullptr, "gpu", false},        // a GPU composites
      {nullptr, "card-only", true},   // a display card without a render node
      {nullptr, "absent", true},      // no DRM at all (a headless display, most virtual machines)
      {"0", "absent", false},         // the person's own choice stands
  };
  for (const auto& c : cases)
    EXPECT_EQ(vorn::webview::default_to_drawing_without_compositing(c.chosen, root / c.dir), c.uncomposited)
        << (c.chosen ? c.chosen : "unset") << " " << c.dir;
  fs::remove_all(root);
}

TEST(Frames, WebKitsSwitchCountsAsSetUnlessZero) {
  struct Case {
    const char* setting;
    bool uncomposited;
  } cases[] = {{nullptr, false}, {"0", false}, {"1", true}, {"", true}};
  for (const auto& c : cases)
    EXPECT_EQ(vorn::webview::views_draw_without_compositing(c.setting), c.uncomposited) << (c.setting ? c.setting : "unset");
}
