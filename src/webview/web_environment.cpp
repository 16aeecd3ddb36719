#include "webview/web_environment.hpp"

#include <cstdlib>

#include "support/environment.hpp"

namespace vorn::webview {

bool default_to_drawing_without_compositing(const char* chosen, const std::filesystem::path& dri_dir) {
  if (chosen) return false;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dri_dir, ec))
    if (e.path().filename().string().starts_with("renderD")) return false;
  return true;
}

void prepare_web_environment() {
  // Without a render node, compositing runs in software GL, with its painting threads: a key reached
  // the screen 180 to 330 ms after it was pressed on a loaded machine, against 30 to 50 ms when the
  // web view draws its pages without compositing (which also keeps WebGL). So the view composites
  // only where a GPU does it.
  const auto chosen = env_var("WEBKIT_DISABLE_DMABUF_RENDERER");
  if (default_to_drawing_without_compositing(chosen ? chosen->c_str() : nullptr, "/dev/dri"))
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

}  // namespace vorn::webview
