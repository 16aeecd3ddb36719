#include "webview/web_environment.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "support/environment.hpp"

namespace vorn::webview {

namespace {

// GDK's switch was set by us, for this process alone: it goes once the display is open.
bool gdk_gl_switch_ours = false;

// This process only puts the pages the web process drew on the screen, with cairo, when the views
// draw without compositing. Its windows' GL visuals (GDK) and WebKit's display in this process would
// still load the GL driver, and with the software one its compiler: some 15 MiB that nothing uses.
// GL's dispatch library reads its list of drivers once, at its first call, so a first call made with
// an empty list keeps the driver out; the web processes, started later, see the environment as the
// person left it and keep their GL (WebGL).
void keep_gl_out_of_this_process() {
  if (!env_var("GDK_GL")) {
    ::setenv("GDK_GL", "disable", 1);
    gdk_gl_switch_ours = true;
  }
  void* egl = ::dlopen("libEGL.so.1", RTLD_LAZY | RTLD_NOLOAD);
  if (!egl) return;
  using QueryString = const char* (*)(void*, int);
  constexpr int kEglExtensions = 0x3055;
  if (auto query = reinterpret_cast<QueryString>(::dlsym(egl, "eglQueryString"))) {
    constexpr const char* kVendors = "__EGL_VENDOR_LIBRARY_FILENAMES";
    const auto chosen = env_var(kVendors);
    ::setenv(kVendors, "/dev/null/none", 1);
    (void)query(nullptr, kEglExtensions);
    if (chosen)
      ::setenv(kVendors, chosen->c_str(), 1);
    else
      ::unsetenv(kVendors);
  }
  ::dlclose(egl);
}

}  // namespace

bool default_to_drawing_without_compositing(const char* chosen, const std::filesystem::path& dri_dir) {
  if (chosen) return false;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dri_dir, ec))
    if (e.path().filename().string().starts_with("renderD")) return false;
  return true;
}

bool views_draw_without_compositing(const char* setting) { return setting && std::strcmp(setting, "0") != 0; }

void prepare_web_environment() {
  // Without a render node, compositing runs in software GL, with its painting threads: a key reached
  // the screen 180 to 330 ms after it was pressed on a loaded machine, against 30 to 50 ms when the
  // web view draws its pages without compositing (which also keeps WebGL). So the view composites
  // only where a GPU does it.
  const auto chosen = env_var("WEBKIT_DISABLE_DMABUF_RENDERER");
  if (default_to_drawing_without_compositing(chosen ? chosen->c_str() : nullptr, "/dev/dri"))
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  const auto setting = env_var("WEBKIT_DISABLE_DMABUF_RENDERER");
  if (views_draw_without_compositing(setting ? setting->c_str() : nullptr)) keep_gl_out_of_this_process();
}

void display_opened() {
  // The shells and the programs they start must not inherit it.
  if (gdk_gl_switch_ours) ::unsetenv("GDK_GL");
  gdk_gl_switch_ours = false;
}

}  // namespace vorn::webview
