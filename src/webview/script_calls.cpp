/*
 * Receives commands that pages post as script messages with a reply. The sending window is the one
 * whose content manager raised the signal. After the token check, the message array is unpacked
 * into a JSON or raw-bytes payload plus headers. These go to the shell's dispatcher with a
 * responder bound to the reply, so this path ends in the same routing as the ipc scheme.
 */
#include "webview/script_calls.hpp"

#include <string>
#include <variant>
#include <vector>

#include "support/log.hpp"
#include "support/text.hpp"
#include "webview/bridge.hpp"
#include "webview/shell.hpp"

namespace vorn::webview {
namespace {

// A command posted as a script message: [token, command, JSON text], or for a raw body
// [token, command, null, headers, Base64 of the bytes] (typed arrays do not cross as bytes).
// The answer is a text: "1" and the JSON value, or "0" and the failure text.
gboolean on_script_call(WebKitUserContentManager* ucm, JSCValue* msg, WebKitScriptMessageReply* reply, gpointer data) {
  Shell& shell = Shell::from(data);
  Window* w = nullptr;
  // Each window gets its own content manager in create_window_now, so matching it identifies the
  // sender.
  for (Window* c : shell.windows())
    if (webkit_web_view_get_user_content_manager(c->view) == ucm) w = c;
  // Gives the string at index i, or an empty string when that element is missing or not a string.
  // The fetched value is always released.
  auto text_at = [&](unsigned i) -> std::string {
    JSCValue* v = jsc_value_object_get_property_at_index(msg, i);
    std::string out;
    if (v && jsc_value_is_string(v)) {
      char* t = jsc_value_to_string(v);
      out = t ? t : "";
      g_free(t);
    }
    if (v) g_object_unref(v);
    return out;
  };
  // Returning TRUE tells WebKit that the reply has been handled, here with an error message.
  if (!w || !jsc_value_is_array(msg) || !shell.token_matches(text_at(0))) {
    log::warn(kShellLog, "script call refused");
    webkit_script_message_reply_return_error_message(reply, "IPC call refused: the caller is not a page of this program");
    return TRUE;
  }
  std::string command = text_at(1);
  ipc::Responder responder = script_responder(reply, jsc_value_get_context(msg));
  std::variant<ipc::json, std::vector<uint8_t>> payload = ipc::json::object();
  ipc::Headers headers;
  JSCValue* body = jsc_value_object_get_property_at_index(msg, 2);
  // A null third element selects the raw-body form, whose bytes come Base64-encoded in the fifth
  // element.
  if (body && jsc_value_is_null(body)) {
    auto bytes = text::base64_decode(text_at(4));
    if (!bytes) {
      g_object_unref(body);
      responder.reject("invalid body for command " + command);
      return TRUE;
    }
    payload = std::move(*bytes);
    if (JSCValue* h = jsc_value_object_get_property_at_index(msg, 3)) {
      if (jsc_value_is_object(h)) {
        gchar** names = jsc_value_object_enumerate_properties(h);
        for (gchar** n = names; n && *n; ++n) {
          JSCValue* v = jsc_value_object_get_property(h, *n);
          char* t = jsc_value_to_string(v);
          // Header names are lowercased and values converted to text, so a non-string value still
          // yields a header.
          headers.emplace_back(text::to_lower_ascii(*n), t ? t : "");
          g_free(t);
          g_object_unref(v);
        }
        g_strfreev(names);
      }
      g_object_unref(h);
    }
  } else {
    const std::string json_text = text_at(2);
    // Empty JSON text keeps the empty-object payload instead of failing to parse.
    if (!json_text.empty()) {
      auto parsed = ipc::json::parse(json_text, nullptr, false);
      if (parsed.is_discarded()) {
        if (body) g_object_unref(body);
        responder.reject("invalid JSON body for command " + command);
        return TRUE;
      }
      payload = std::move(parsed);
    }
  }
  // The body value is released on every path that reaches dispatch, and on each early return
  // above.
  if (body) g_object_unref(body);
  shell.dispatch_call(*w, std::move(command), std::move(headers), std::move(payload), std::move(responder));
  return TRUE;
}

}  // namespace

void take_script_calls(WebKitUserContentManager* ucm, Shell* shell) {
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "vorn", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::vorn", G_CALLBACK(on_script_call), shell);
}

}  // namespace vorn::webview
