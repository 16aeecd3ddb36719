// The program's extension of the web process: it maps the byte ring each view offers its page and
// gives the top document of vorn://localhost the function that copies a span of it out. It runs in
// WebKit's web process, so it links nothing of the program's and is built without sanitizers.
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "webview/page_ring.hpp"

namespace {

using namespace vorn::webview;

struct Mapping {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// By page id; touched on the web process's main thread only.
std::unordered_map<guint64, Mapping>& mappings() {
  static std::unordered_map<guint64, Mapping> m;
  return m;
}

void unmap(guint64 page) {
  auto& m = mappings();
  auto it = m.find(page);
  if (it == m.end()) return;
  munmap(const_cast<uint8_t*>(it->second.data), it->second.size);
  m.erase(it);
}

bool map_offer(guint64 page, WebKitUserMessage* message) {
  GVariant* params = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(t)")) || !fds || g_unix_fd_list_get_length(fds) != 1)
    return false;
  guint64 size = 0;
  g_variant_get(params, "(t)", &size);
  const int fd = g_unix_fd_list_get(fds, 0, nullptr);
  if (fd < 0) return false;
  void* p = size ? mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
  close(fd);
  if (p == MAP_FAILED) return false;
  unmap(page);
  mappings()[page] = {static_cast<const uint8_t*>(p), static_cast<size_t>(size)};
  return true;
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::string_view(webkit_user_message_get_name(message)) != ring::kOffer) return FALSE;
  const bool ok = map_offer(webkit_web_page_get_id(page), message);
  webkit_user_message_send_reply(message, webkit_user_message_new(ring::kOffer, g_variant_new("(b)", ok)));
  return TRUE;
}

// (offset, length) -> a Uint8Array with a copy of that span of the page's ring.
JSCValue* copy_out(double offset, double length, gpointer page) {
  JSCContext* ctx = jsc_context_get_current();
  auto& m = mappings();
  auto it = m.find(static_cast<guint64>(reinterpret_cast<uintptr_t>(page)));
  if (it == m.end() || !(offset >= 0) || !(length >= 0) || offset + length > double(it->second.size)) {
    jsc_context_throw(ctx, "no such span of the ring");
    return jsc_value_new_undefined(ctx);
  }
  const auto n = static_cast<gsize>(length);
  JSCValue* out = jsc_value_new_typed_array(ctx, JSC_TYPED_ARRAY_UINT8, n);
  gsize got = 0;
  if (n) std::memcpy(jsc_value_typed_array_get_data(out, &got), it->second.data + static_cast<size_t>(offset), n);
  return out;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  // Only the top document of the program's own origin: a framed page gets nothing.
  const char* uri = webkit_frame_get_uri(frame);
  if (!webkit_frame_is_main_frame(frame) || !uri || !g_str_has_prefix(uri, ring::kOrigin)) return;
  JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* fn = jsc_value_new_function(ctx, ring::kFunction, G_CALLBACK(copy_out),
                                        reinterpret_cast<gpointer>(static_cast<uintptr_t>(webkit_web_page_get_id(page))),
                                        nullptr, JSC_TYPE_VALUE, 2, G_TYPE_DOUBLE, G_TYPE_DOUBLE);
  JSCValue* global = jsc_context_get_global_object(ctx);
  // Neither writable nor enumerable nor configurable: the page can call it, not replace it.
  jsc_value_object_define_property_data(global, ring::kFunction, static_cast<JSCValuePropertyFlags>(0), fn);
  g_object_unref(global);
  g_object_unref(fn);
  g_object_unref(ctx);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
  g_object_weak_ref(
      G_OBJECT(page), [](gpointer id, GObject*) { unmap(static_cast<guint64>(reinterpret_cast<uintptr_t>(id))); },
      reinterpret_cast<gpointer>(static_cast<uintptr_t>(webkit_web_page_get_id(page))));
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
