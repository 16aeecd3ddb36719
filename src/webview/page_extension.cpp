// The program's extension of the web process: it maps the byte ring each view offers its page and
// gives the top document of vorn://localhost the function that copies a span of it out; it hands
// the program's page the shortcut keys pressed while a framed page (a web preview) has the focus;
// and it gives memory the page let go of back. It runs in WebKit's web process, so it links nothing
// of the program's and is built without sanitizers.
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#include <JavaScriptCore/JSBase.h>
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

// ---- memory the page let go of

// The C heap keeps the pages of what was freed inside it (the buffers of a renderer that went, a GL
// context's textures) as long as anything above them is still in use: after ten busy tabs that is
// some 16 MiB. They go back to the system once enough is free; looking costs little.
constexpr guint kTrimEverySeconds = 15;
constexpr size_t kTrimWhenFree = 4 << 20;

gboolean trim_heap(gpointer) {
  if (mallinfo2().fordblks >= kTrimWhenFree) malloc_trim(0);
  return G_SOURCE_CONTINUE;
}

// The script heap collects as the page allocates: a page that let go of much (a renderer's
// scrollback) and then sits idle would keep it all. The page says so, and the engine collects soon.
constexpr const char* kLetGo = "__VORN_LET_GO__";

void page_let_go(gpointer global) { JSGarbageCollect(static_cast<JSContextRef>(global)); }

// ---- keys pressed in a framed page

// The world in which the key listener of framed pages lives: their own scripts cannot reach it.
WebKitScriptWorld* key_world() {
  static WebKitScriptWorld* world = webkit_script_world_new_with_name("vorn-frame-keys");
  return world;
}

// Runs in the program's page: the press as if made on its focused element (the frame), answering
// whether a handler took it.
constexpr const char* kDispatch =
    "(function (type, key, code, mods, repeat) {"
    "  const target = document.activeElement || document.body;"
    "  return !target.dispatchEvent(new KeyboardEvent(type, {key, code, repeat, bubbles: true, cancelable: true,"
    "    composed: true, ctrlKey: !!(mods & 1), shiftKey: !!(mods & 2), altKey: !!(mods & 4), metaKey: !!(mods & 8)}));"
    "})";

// Runs in the framed page's key world: real presses with Ctrl, Alt or Meta (and the release of a
// modifier, which ends a held shortcut such as the tab switcher) go to the program's page first;
// one it takes goes no further in the frame. Synthetic events of the page's own scripts are not
// trusted and stay where they are.
constexpr const char* kListen =
    "(function (forward) {"
    "  const modifier = (e) => e.key === 'Control' || e.key === 'Shift' || e.key === 'Alt' || e.key === 'Meta';"
    "  const mods = (e) => (e.ctrlKey ? 1 : 0) | (e.shiftKey ? 2 : 0) | (e.altKey ? 4 : 0) | (e.metaKey ? 8 : 0);"
    "  addEventListener('keydown', (e) => {"
    "    if (!e.isTrusted || modifier(e) || !(e.ctrlKey || e.altKey || e.metaKey)) return;"
    "    if (forward('keydown', e.key, e.code, mods(e), e.repeat)) { e.preventDefault(); e.stopImmediatePropagation(); }"
    "  }, true);"
    "  addEventListener('keyup', (e) => {"
    "    if (e.isTrusted && modifier(e)) forward('keyup', e.key, e.code, mods(e), false);"
    "  }, true);"
    "})";

// By page id: the program's page's dispatch function (kDispatch), while the page shows it.
std::unordered_map<guint64, JSCValue*>& dispatchers() {
  static std::unordered_map<guint64, JSCValue*> m;
  return m;
}

void forget_dispatcher(guint64 page) {
  auto& m = dispatchers();
  if (auto it = m.find(page); it != m.end()) {
    g_object_unref(it->second);
    m.erase(it);
  }
}

gboolean forward_key(const char* type, const char* key, const char* code, int mods, gboolean repeat, gpointer page) {
  auto& m = dispatchers();
  auto it = m.find(static_cast<guint64>(reinterpret_cast<uintptr_t>(page)));
  if (it == m.end() || !type || !key || !code) return FALSE;
  JSCValue* taken = jsc_value_function_call(it->second, G_TYPE_STRING, type, G_TYPE_STRING, key, G_TYPE_STRING, code,
                                            G_TYPE_INT, mods, G_TYPE_BOOLEAN, repeat, G_TYPE_NONE);
  JSCContext* ctx = jsc_value_get_context(it->second);
  if (JSCException* e = jsc_context_get_exception(ctx)) {
    g_warning("a framed page's key was not handed on: %s", jsc_exception_get_message(e));
    jsc_context_clear_exception(ctx);
  }
  const gboolean out = taken && jsc_value_to_boolean(taken);
  if (taken) g_object_unref(taken);
  return out;
}

void listen_for_keys(WebKitWebPage* page, WebKitFrame* frame) {
  JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, key_world());
  JSCValue* forward = jsc_value_new_function(ctx, nullptr, G_CALLBACK(forward_key),
                                             reinterpret_cast<gpointer>(static_cast<uintptr_t>(webkit_web_page_get_id(page))),
                                             nullptr, G_TYPE_BOOLEAN, 5, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING,
                                             G_TYPE_INT, G_TYPE_BOOLEAN);
  JSCValue* listen = jsc_context_evaluate(ctx, kListen, -1);
  JSCValue* done = jsc_value_function_call(listen, JSC_TYPE_VALUE, forward, G_TYPE_NONE);
  if (done) g_object_unref(done);
  g_object_unref(listen);
  g_object_unref(forward);
  g_object_unref(ctx);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) {
    listen_for_keys(page, frame);
    return;
  }
  const guint64 id = webkit_web_page_get_id(page);
  forget_dispatcher(id);
  // Only the top document of the program's own origin: a framed page gets nothing.
  const char* uri = webkit_frame_get_uri(frame);
  if (!uri || !g_str_has_prefix(uri, ring::kOrigin)) return;
  JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, world);
  dispatchers()[id] = jsc_context_evaluate(ctx, kDispatch, -1);
  JSCValue* fn = jsc_value_new_function(ctx, ring::kFunction, G_CALLBACK(copy_out),
                                        reinterpret_cast<gpointer>(static_cast<uintptr_t>(webkit_web_page_get_id(page))),
                                        nullptr, JSC_TYPE_VALUE, 2, G_TYPE_DOUBLE, G_TYPE_DOUBLE);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  // The engine's own handle of the same global object, which its collector call takes.
  JSGlobalContextRef engine = webkit_frame_get_javascript_global_context(frame);
  G_GNUC_END_IGNORE_DEPRECATIONS
  JSCValue* let_go = jsc_value_new_function(ctx, kLetGo, G_CALLBACK(page_let_go), engine, nullptr, G_TYPE_NONE, 0);
  JSCValue* global = jsc_context_get_global_object(ctx);
  // Neither writable nor enumerable nor configurable: the page can call them, not replace them.
  jsc_value_object_define_property_data(global, ring::kFunction, static_cast<JSCValuePropertyFlags>(0), fn);
  jsc_value_object_define_property_data(global, kLetGo, static_cast<JSCValuePropertyFlags>(0), let_go);
  g_object_unref(global);
  g_object_unref(let_go);
  g_object_unref(fn);
  g_object_unref(ctx);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
  g_object_weak_ref(
      G_OBJECT(page),
      [](gpointer id, GObject*) {
        unmap(static_cast<guint64>(reinterpret_cast<uintptr_t>(id)));
        forget_dispatcher(static_cast<guint64>(reinterpret_cast<uintptr_t>(id)));
      },
      reinterpret_cast<gpointer>(static_cast<uintptr_t>(webkit_web_page_get_id(page))));
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
  g_timeout_add_seconds(kTrimEverySeconds, trim_heap, nullptr);
}
