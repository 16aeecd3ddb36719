/*
 * Serves files granted to a window under the media route. The grant command maps a page path to a
 * host path, checks that it is a regular file with a known media extension, and stores it under a
 * fresh random token. Grants live in MediaGrants behind a mutex, shared by the command handlers
 * and the scheme handler; revoke removes a grant only for its own window. serve_media_request
 * looks up the grant for the requesting view's window and builds the answer with answer_media on a
 * blocking worker. That answer is a whole file, one byte range, or an open fd for a large whole
 * file, and the WebKit response is finished back on the GTK thread.
 */
#include "webview/media.hpp"

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>

#include "support/errors.hpp"
#include "support/log.hpp"
#include "support/random.hpp"
#include "support/runtime.hpp"
#include "support/text.hpp"
#include "webview/main_thread.hpp"
#include "webview/shell.hpp"

namespace vorn::webview {
namespace {

constexpr std::string_view kMediaLog = "vorn_lib::webview::media";

const std::pair<std::string_view, std::string_view> kTypes[] = {
    {"png", "image/png"},   {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"}, {"gif", "image/gif"},
    {"webp", "image/webp"}, {"svg", "image/svg+xml"},     {"ico", "image/x-icon"}, {"mp4", "video/mp4"},
    {"webm", "video/webm"}, {"ogg", "video/ogg"},         {"mov", "video/quicktime"}, {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},   {"flac", "audio/flac"},       {"aac", "audio/aac"},   {"m4a", "audio/mp4"},
    {"pdf", "application/pdf"},
};

// Only a whole unsigned decimal is accepted: an empty string, a sign, trailing text or a uint64
// overflow give nullopt, so "12a" is refused.
std::optional<uint64_t> number(std::string_view s) {
  uint64_t v = 0;
  if (s.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// One byte range of a file of `size` bytes: [first, last]; nullopt: answer whole; first > last:
// not satisfiable.
struct Span {
  uint64_t first, last;
};
// Examples for a 1000-byte file: "bytes=0-499" gives {0,499}; "bytes=900-" gives {900,999};
// "bytes=-100" gives {900,999}; "bytes=-5000" gives {0,999}; "bytes=1000-" gives {1,0} (not
// satisfiable); "bytes=5-2" gives nullopt, so the file is answered whole.
std::optional<Span> parse_range(std::string_view header, uint64_t size) {
  std::string_view h = text::trim(header);
  if (!text::starts_with(h, "bytes=")) return std::nullopt;
  h.remove_prefix(6);
  // A request for several ranges is answered whole rather than as several parts.
  if (h.find(',') != std::string_view::npos) return std::nullopt;
  const size_t dash = h.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto a = text::trim(h.substr(0, dash)), b = text::trim(h.substr(dash + 1));
  if (a.empty()) {  // the last n bytes
    auto n = number(b);
    if (!n) return std::nullopt;
    // A suffix of zero bytes, or any suffix of an empty file, cannot be satisfied.
    if (*n == 0 || size == 0) return Span{1, 0};
    return Span{size - std::min(*n, size), size - 1};
  }
  auto first = number(a);
  if (!first) return std::nullopt;
  // The open-ended form runs to the last byte; for an empty file last is 0, so "bytes=0-" passes
  // the order check and is caught as past the end below.
  auto last = b.empty() ? std::optional<uint64_t>(size ? size - 1 : 0) : number(b);
  if (!last || *last < *first) return b.empty() ? std::optional<Span>(Span{1, 0}) : std::nullopt;
  if (*first >= size) return Span{1, 0};
  // An end beyond the file is clamped: "bytes=0-99999" on 1000 bytes gives {0,999}.
  return Span{*first, std::min(*last, size - 1)};
}

// Example: "/.media/<token>?x=1" gives "<token>"; the token ends at the first "/", "?" or "#", and
// text without the route gives an empty token.
std::string token_of(std::string_view url_or_path) {
  const size_t at = url_or_path.find(kMediaRoute);
  if (at == std::string_view::npos) return {};
  std::string_view t = url_or_path.substr(at + kMediaRoute.size());
  if (const size_t end = t.find_first_of("/?#"); end != std::string_view::npos) t = t.substr(0, end);
  return std::string(t);
}

}  // namespace

std::optional<std::string> media_type(const std::filesystem::path& path) {
  // extension() keeps its dot and is lowercased, so "A.PNG" matches "png"; a name with no
  // extension matches nothing.
  std::string ext = text::to_lower_ascii(path.extension().string());
  if (!ext.empty()) ext.erase(0, 1);
  for (const auto& [e, type] : kTypes)
    if (e == ext) return std::string(type);
  return std::nullopt;
}

Result<std::string> MediaGrants::grant(const std::string& window, const std::filesystem::path& host_path) {
  std::error_code ec;
  // Resolves links and dot components and fails when the path does not exist, so the grant stores
  // the real target.
  const auto canonical = std::filesystem::canonical(host_path, ec);
  if (ec) return err(os_error_text(ec));
  struct stat st;
  if (::stat(canonical.c_str(), &st) != 0) return err(last_os_error_text());
  if (!S_ISREG(st.st_mode)) return err("not a regular file: " + host_path.string());
  auto type = media_type(canonical);
  if (!type) return err("not a media file: " + host_path.string());
  // A fresh token per grant: granting the same file twice yields two addresses that are revoked
  // separately.
  const std::string token = random_hex(16);
  {
    std::lock_guard lock(m_);
    by_token_.emplace(token, MediaGrant{window, canonical, *type});
  }
  return "vorn://localhost" + std::string(kMediaRoute) + token;
}

// Succeeds only when the token exists and belongs to the asking window; another window's address
// is left in place.
bool MediaGrants::revoke(std::string_view window, std::string_view url) {
  std::lock_guard lock(m_);
  auto it = by_token_.find(token_of(url));
  if (it == by_token_.end() || it->second.window != window) return false;
  by_token_.erase(it);
  return true;
}

std::optional<MediaGrant> MediaGrants::find(std::string_view window, std::string_view request_path) const {
  std::lock_guard lock(m_);
  auto it = by_token_.find(token_of(request_path));
  if (it == by_token_.end() || it->second.window != window) return std::nullopt;
  return it->second;
}

MediaAnswer answer_media(const MediaGrant& grant, std::optional<std::string_view> range) {
  MediaAnswer a;
  // The file as it is now: a regular file, reached without a link in its last step.
  const int fd = ::open(grant.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  // The default answer has status 404, which serve_media_request turns into a not-found error.
  if (fd < 0) return a;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return a;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  a.content_type = grant.type;
  a.headers = {{"Accept-Ranges", "bytes"}, {"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}};
  // A drawing opened on its own runs nothing.
  if (grant.type == "image/svg+xml") a.headers.emplace_back("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox");
  std::optional<Span> span = range ? parse_range(*range, size) : std::nullopt;
  // first > last is parse_range's marker for a range that cannot be satisfied.
  if (span && span->first > span->last) {
    ::close(fd);
    a.status = 416;
    a.content_type.clear();
    a.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return a;
  }
  uint64_t first = 0, count = size;
  if (span) {
    first = span->first;
    // A range is capped at kMediaChunk: "bytes=0-" of a 20 MiB file gives bytes 0 to 8388607, with
    // Content-Range "bytes 0-8388607/20971520".
    count = std::min(span->last - span->first + 1, kMediaChunk);
    a.status = 206;
    a.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(first + count - 1) + "/" +
                                                std::to_string(size));
  } else {
    a.status = 200;
    if (size > kMediaChunk) {  // a whole large file is streamed, not held
      // The fd stays open and passes to the answer; the input stream built from it later closes
      // it.
      a.fd = fd;
      a.length = size;
      return a;
    }
  }
  a.body.resize(count);
  uint64_t got = 0;
  while (got < count) {
    const ssize_t n = ::pread(fd, a.body.data() + got, count - got, static_cast<off_t>(first + got));
    if (n < 0 && errno == EINTR) continue;
    // End of file or a read error stops the loop, and the body is then shrunk to the bytes
    // actually read.
    if (n <= 0) break;
    got += static_cast<uint64_t>(n);
  }
  ::close(fd);
  a.body.resize(got);
  a.length = got;
  return a;
}

std::vector<PluginCommand> MediaComponent::commands() {
  return {
      {"grant", ipc::Mode::Blocking,
       [this](ipc::Request& req) -> ipc::Reply {
         ipc::Args a(req);
         const std::string path = a.str("path");
         // The page's path is mapped to a host path with the same request's arguments before any
         // check, so the checks apply to the host file.
         auto url = grants_.grant(req.window_label, host_path_(path, a));
         if (!url) return std::move(url).take_error();
         return ipc::JsonText(ipc::json(*url));
       }},
      {"revoke", ipc::Mode::Sync,
       [this](ipc::Request& req) -> ipc::Reply {
         grants_.revoke(req.window_label, ipc::Args(req).str("url"));
         // Answers null whether or not a grant was removed.
         return ipc::JsonText(nullptr);
       }},
  };
}

void serve_media_request(Shell& shell, WebKitURISchemeRequest* request, const std::string& path) {
  auto finish_not_found = [](WebKitURISchemeRequest* r) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(r, e);
    g_error_free(e);
  };
  Window* w = shell.find(webkit_uri_scheme_request_get_web_view(request));
  auto* component = shell.plugin<MediaComponent>();
  // A request from an unknown view, or with no media component registered, finds no grant and is
  // refused.
  std::optional<MediaGrant> grant = w && component ? component->grants().find(w->label, path) : std::nullopt;
  if (!grant) {
    log::warn(kMediaLog, "media request refused: {}", path);
    finish_not_found(request);
    return;
  }
  std::optional<std::string> range;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request))
    if (const char* r = soup_message_headers_get_one(h, "Range")) range = r;
  // This reference is held across the worker and the posted task, and released in that task on
  // each path.
  g_object_ref(request);
  // The file is read off the GTK thread; only the WebKit response is built back on it through
  // post_main.
  rt::spawn_blocking([request, grant = std::move(*grant), range = std::move(range), finish_not_found] {
    auto answer = std::make_shared<MediaAnswer>(answer_media(grant, range));
    post_main([request, answer, finish_not_found] {
      if (answer->status == 404) {
        finish_not_found(request);
        g_object_unref(request);
        return;
      }
      GInputStream* stream;
      if (answer->fd >= 0) {
        // TRUE hands the fd to the stream, which closes it.
        stream = g_unix_input_stream_new(answer->fd, TRUE);
      } else {
        // The body moves to the heap and is freed by the GBytes free function once the stream is
        // done with it, so the bytes are not copied.
        auto* body = new std::vector<uint8_t>(std::move(answer->body));
        GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                                   [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); }, body);
        stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
      }
      // For a streamed whole file the length is the file size; otherwise it is the number of bytes
      // read.
      WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer->length));
      webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer->status), nullptr);
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      if (!answer->content_type.empty()) {
        webkit_uri_scheme_response_set_content_type(response, answer->content_type.c_str());
        soup_message_headers_append(headers, "Content-Type", answer->content_type.c_str());
      }
      for (const auto& [k, v] : answer->headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
      webkit_uri_scheme_response_set_http_headers(response, headers);
      webkit_uri_scheme_request_finish_with_response(request, response);
      g_object_unref(response);
      g_object_unref(stream);
      g_object_unref(request);
    });
  });
}

}  // namespace vorn::webview
