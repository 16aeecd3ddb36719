/*
 * Serves the two custom schemes registered on the web context. Page requests are answered off the
 * GTK thread from the asset table and finished back on it, while media paths go to the media
 * server instead. IPC requests must first pass the window, method, origin and launch-token checks.
 * Their body is then read asynchronously, parsed as JSON when the content type says so, and handed
 * to the shell's dispatcher with a responder bound to the request.
 */
#include "webview/schemes.hpp"

#include <libsoup/soup.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "support/log.hpp"
#include "support/runtime.hpp"
#include "support/text.hpp"
#include "webview/bridge.hpp"
#include "webview/main_thread.hpp"
#include "webview/media.hpp"
#include "webview/pages.hpp"
#include "webview/shell.hpp"

namespace vorn::webview {
namespace {

void serve_page_request(Shell& shell, WebKitURISchemeRequest* request) {
  // A request without a path is treated as the root page.
  const std::string path = webkit_uri_scheme_request_get_path(request) ?: "/";
  if (text::starts_with(path, kMediaRoute)) return serve_media_request(shell, request, path);
  // The request is finished later from a posted callback, so it gets its own reference here. Each
  // branch of that callback drops it exactly once.
  g_object_ref(request);
  // Decompression runs off the GTK thread; the answer is handed back to it.
  rt::spawn([assets = shell.context().assets, policy = &shell.context().security(), request, path] {
    auto answer = std::make_shared<PageAnswer>(serve_page(*assets, *policy, path));
    post_main([request, answer] {
      // Any status other than 200 reaches the page as a not-found error, with no body.
      if (answer->status != 200) {
        GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, e);
        g_error_free(e);
        g_object_unref(request);
        return;
      }
      // The bytes move to the heap and are freed by the GBytes free function when its last
      // reference drops. That lets the stream read them after this callback has returned.
      auto* body = new std::vector<uint8_t>(std::move(answer->body));
      GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                                 [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); }, body);
      GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
      WebKitURISchemeResponse* response =
          webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
      webkit_uri_scheme_response_set_status(response, 200, "OK");
      webkit_uri_scheme_response_set_content_type(response, answer->content_type.c_str());
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      // The Content-Security-Policy header is added only when the page answer carries one.
      if (answer->csp) soup_message_headers_append(headers, "Content-Security-Policy", answer->csp->c_str());
      soup_message_headers_append(headers, "Content-Type", answer->content_type.c_str());
      webkit_uri_scheme_response_set_http_headers(response, headers);
      webkit_uri_scheme_request_finish_with_response(request, response);
      g_object_unref(response);
      g_object_unref(stream);
      g_bytes_unref(bytes);
      g_object_unref(request);
    });
  });
}

void serve_ipc_request(Shell& shell, WebKitURISchemeRequest* request) {
  // Every call must come from one of our views, from the top document of our origin, with the
  // launch token that only that document was given.
  Window* w = shell.find(webkit_uri_scheme_request_get_web_view(request));
  // The call is read before the checks so that a refusal can still log its command and origin.
  PostedCall call = read_posted_call(request);
  if (!w || call.method != "POST" || call.origin != kOrigin || !shell.token_matches(call.token)) {
    log::warn(kShellLog, "ipc call refused command={} origin={}", call.command, call.origin);
    finish_refusal(request, 403, "IPC call refused: the caller is not a page of this program");
    return;
  }

  ipc::Responder responder = scheme_responder(request);
  const bool json_body = text::starts_with(call.content_type, "application/json");
  const std::string label = w->label;
  // The body arrives later, so the window is captured by label and looked up again rather than
  // held as a pointer. The alive flag tells whether the shell still exists.
  read_posted_body(request, [&shell, alive = shell.alive(), label, call = std::move(call), json_body,
                             responder](std::vector<uint8_t> body) mutable {
    // The shell is gone, so the call is dropped without an answer.
    if (!*alive) return;
    Window* win = shell.find(label);
    if (!win) return responder.reject("the window is gone");
    // An empty JSON body leaves this empty object as the payload.
    std::variant<ipc::json, std::vector<uint8_t>> payload = ipc::json::object();
    if (!json_body) {
      // A content type other than JSON passes the raw bytes through unparsed.
      payload = std::move(body);
    } else if (!body.empty()) {
      auto parsed = ipc::json::parse(body.begin(), body.end(), nullptr, false);
      if (parsed.is_discarded()) return responder.reject("invalid JSON body for command " + call.command);
      payload = std::move(parsed);
    }
    shell.dispatch_call(*win, std::move(call.command), std::move(call.headers), std::move(payload), std::move(responder));
  });
}

void page_scheme(WebKitURISchemeRequest* request, gpointer data) { serve_page_request(Shell::from(data), request); }
void ipc_scheme(WebKitURISchemeRequest* request, gpointer data) { serve_ipc_request(Shell::from(data), request); }

}  // namespace

void serve_schemes(WebKitWebContext* context, Shell* shell) {
  // No destroy notify is given, so the shell pointer is only borrowed. The shell's destructor
  // drops its reference to this context.
  webkit_web_context_register_uri_scheme(context, "vorn", page_scheme, shell, nullptr);
  webkit_web_context_register_uri_scheme(context, "ipc", ipc_scheme, shell, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(sm, "vorn");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "vorn");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "ipc");
}

}  // namespace vorn::webview
