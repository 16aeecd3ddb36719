/*
 * A libcurl HTTP client that connects only to addresses fixed in advance for each host name, and
 * follows redirects itself one hop at a time. build_pinned_client stores the host's addresses and
 * one curl handle in Impl; PinnedClient::run rebuilds that handle's options for each hop and hands
 * curl a Hop that the callbacks share. The callbacks collect the head, ask decide whether to
 * follow a redirect, stream the body, and refuse any socket to an address or port not checked for
 * the hop. What they set in Hop::outcome, together with curl's return code, decides whether run
 * loops, stops or fails.
 */
#include "modules/net/client.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include <fmt/format.h>

#include "support/text.hpp"

namespace vorn::modules::net {
namespace {

// curl_global_init must run before the first easy handle exists; call_once keeps it to one call
// even when clients are built on several threads.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct CurluDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// An empty list gives a null slist, which curl takes as "no entries".
Slist make_slist(const std::vector<std::string>& lines) {
  curl_slist* l = nullptr;
  for (const auto& s : lines) l = curl_slist_append(l, s.c_str());
  return Slist(l);
}

// Only these statuses can be followed; 300 and 304 are always delivered as the answer.
bool is_redirect_status(long s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

// The port comes back in host byte order; any other address family gives 0.
uint16_t sockaddr_port(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(sa)->sin_port);
  if (sa->sa_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(sa)->sin6_port);
  return 0;
}

// Trims only space and tab, the optional whitespace around an HTTP field value.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// One easy handle, reused for every hop of every run; `pinned` maps a host name to the only
// addresses it may reach.
struct PinnedClient::Impl {
  CURL* h = nullptr;
  bool allow_private = false;
  PinnedHosts pinned;
  ClientConfig config;

  ~Impl() {
    if (h) curl_easy_cleanup(h);
  }
};

namespace {

// The state of one hop of an exchange, shared with curl's callbacks.
struct Hop {
  // None means curl ran to its own end; every other value is set by a callback that then makes
  // curl abort.
  enum class Outcome { None, Follow, Stopped, RedirectError, TooLarge };

  PinnedClient::Impl* impl = nullptr;
  ExchangeHandlers* handlers = nullptr;
  const Url* url = nullptr;
  // The 1-based hop number, passed to the redirect policy for its limit.
  size_t visited = 0;
  std::vector<IpAddr> allowed;
  uint16_t port = 0;

  ResponseHead head;
  size_t body_bytes = 0;
  bool head_done = false;
  // Set once the final head has been offered to on_head; body bytes before that, such as a
  // followed redirect's body, are dropped.
  bool head_delivered = false;
  Outcome outcome = Outcome::None;
  // A socket the guard refused: the address was not checked for this hop.
  bool socket_refused = false;
  std::optional<Url> next;
  // Starts at the clock's epoch, so the first progress callback always asks keep_going.
  std::chrono::steady_clock::time_point last_poll{};

  // At the end of the final head: follow a redirect, or hand the head on.
  bool decide() {
    // A Location that is missing, not UTF-8 or unparsable, or a policy answer other than Follow or
    // Error, falls through: the redirect itself is delivered as the answer. Returning false makes
    // header_line return 0, which aborts curl's transfer.
    if (impl->config.follow_redirects && is_redirect_status(head.status)) {
      const std::string* location = nullptr;
      for (const auto& [n, v] : head.headers)
        if (n == "location") location = &v;
      if (location && text::is_valid_utf8(*location)) {
        if (auto target = parse_url(*location, url)) {
          auto d = proxy_redirect_policy(impl->allow_private, *url, *target, visited, impl->pinned,
                                         resolve_host_blocking, impl->config.max_redirects);
          if (d.action == RedirectAction::Follow) {
            next = std::move(*target);
            outcome = Outcome::Follow;
            return false;
          }
          if (d.action == RedirectAction::Error) {
            outcome = Outcome::RedirectError;
            return false;
          }
        }
      }
    }
    head_delivered = true;
    if (handlers->on_head && !handlers->on_head(head)) {
      outcome = Outcome::Stopped;
      return false;
    }
    return true;
  }

  size_t header_line(std::string_view line) {
    const size_t len = line.size();
    // After the blank line, any further lines (trailers) are consumed without being recorded.
    if (head_done) return len;  // trailer fields are never passed on
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // Each status line starts a fresh head, so interim heads are discarded. The three characters
    // after the first space form the status, e.g. "HTTP/1.1 204 No Content" gives 204; a non-digit
    // stops the parse early.
    if (text::starts_with(line, "HTTP/")) {
      head = ResponseHead{};
      const size_t sp = line.find(' ');
      if (sp != std::string_view::npos && line.size() >= sp + 4) {
        long code = 0;
        for (size_t i = sp + 1; i < sp + 4; ++i) {
          if (line[i] < '0' || line[i] > '9') break;
          code = code * 10 + (line[i] - '0');
        }
        head.status = code;
      }
      return len;
    }
    if (line.empty()) {
      // A blank line after a 1xx head other than 101 means another status line is still to come.
      if (head.status >= 100 && head.status < 200 && head.status != 101) return len;  // interim answer
      head_done = true;
      return decide() ? len : 0;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return len;
    // Names are lowercased so lookups such as "location" or "content-type" match whatever case the
    // server used.
    head.headers.emplace_back(text::to_lower_ascii(line.substr(0, colon)),
                              std::string(trim_ows(line.substr(colon + 1))));
    return len;
  }
};

size_t on_header(char* data, size_t size, size_t n, void* ud) {
  return static_cast<Hop*>(ud)->header_line(std::string_view(data, size * n));
}

size_t on_body(char* data, size_t size, size_t n, void* ud) {
  auto* hop = static_cast<Hop*>(ud);
  const size_t len = size * n;
  // Returning the full length tells curl the bytes were taken, even though they are discarded.
  if (!hop->head_delivered) return len;
  hop->body_bytes += len;
  // The cap counts every body byte of the hop: with max_body 10 and two 6-byte chunks, the second
  // makes 12 and is not handed on.
  if (const auto cap = hop->impl->config.max_body; cap && hop->body_bytes > *cap) {
    hop->outcome = Hop::Outcome::TooLarge;
    return 0;
  }
  if (!hop->handlers->on_chunk) return len;
  if (!hop->handlers->on_chunk(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data), len))) {
    hop->outcome = Hop::Outcome::Stopped;
    return 0;
  }
  return len;
}

int on_progress(void* ud, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* hop = static_cast<Hop*>(ud);
  // Without keep_going the transfer is never stopped from here.
  if (!hop->handlers->keep_going) return 0;
  // Curl calls this for every turn of its loop; a look every 50 ms is plenty.
  const auto now = std::chrono::steady_clock::now();
  if (now - hop->last_poll < std::chrono::milliseconds(50)) return 0;
  hop->last_poll = now;
  // A non-zero return makes curl abort with CURLE_ABORTED_BY_CALLBACK.
  if (hop->handlers->keep_going()) return 0;
  hop->outcome = Hop::Outcome::Stopped;
  return 1;
}

// Every connection curl opens comes through here: only an address checked for this hop gets a socket.
curl_socket_t on_open_socket(void* ud, curlsocktype purpose, curl_sockaddr* addr) {
  auto* hop = static_cast<Hop*>(ud);
  // Only sockets for outgoing connections are made.
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  const auto ip = IpAddr::from_sockaddr(&addr->addr);
  // Both the address and the port must match; socket_refused lets send_failure blame the guard
  // instead of the network.
  if (!ip || sockaddr_port(&addr->addr) != hop->port ||
      std::find(hop->allowed.begin(), hop->allowed.end(), *ip) == hop->allowed.end()) {
    hop->socket_refused = true;
    return CURL_SOCKET_BAD;
  }
  // SOCK_CLOEXEC keeps the socket from being inherited across an exec.
  return ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
}

// These codes are grouped so send_failure prefixes them with "TLS:".
bool is_tls_error(CURLcode rc) {
  switch (rc) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return true;
    default:
      return false;
  }
}

// Why an exchange ended before its answer's head, in words the person can act on: refused by the
// guard or by the peer, timed out connecting or waiting, TLS, the connection lost.
std::string send_failure(CURLcode rc, const Hop& hop, CURL* h, const char* detail) {
  if (hop.socket_refused) return "address not allowed by the request guard";
  // curl's error buffer is preferred over the generic text for the code.
  const std::string_view said = detail && *detail ? std::string_view(detail) : std::string_view(curl_easy_strerror(rc));
  curl_off_t connected = 0;
  // A non-zero connect time tells a timeout while waiting for the answer from one while
  // connecting.
  curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connected);
  long os_error = 0;
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_error);
  if (is_tls_error(rc)) return fmt::format("TLS: {}", said);
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return connected > 0 ? "timed out waiting for the answer" : "timed out connecting";
    case CURLE_COULDNT_CONNECT:
      if (os_error == ECONNREFUSED) return "connection refused";
      if (os_error == ENETUNREACH || os_error == EHOSTUNREACH) return "host unreachable";
      return "could not connect";
    case CURLE_GOT_NOTHING:
      return "the server closed the connection without an answer";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return "connection lost before the answer";
    default:
      return std::string(said);
  }
}

std::string resolve_entry(const std::string& host, uint16_t port, const std::vector<IpAddr>& addrs) {
  std::string line = fmt::format("{}:{}:", host, port);
  for (size_t i = 0; i < addrs.size(); ++i) {
    if (i) line += ',';
    line += addrs[i].v6 ? "[" + addrs[i].text() + "]" : addrs[i].text();
  }
  return line;
}

}  // namespace

PinnedClient::~PinnedClient() = default;
PinnedClient::PinnedClient(PinnedClient&&) noexcept = default;

// Addresses are pinned only for a host name; an IP literal host needs none, because run allows
// exactly that address.
Result<PinnedClient> build_pinned_client(bool allow_private, const std::string& host,
                                         const std::vector<IpAddr>& addrs, const ClientConfig& config) {
  global_init();
  PinnedClient c;
  c.impl_ = std::make_unique<PinnedClient::Impl>();
  c.impl_->h = curl_easy_init();
  if (!c.impl_->h) return err("builder error");
  c.impl_->allow_private = allow_private;
  c.impl_->config = config;
  if (!addrs.empty() && !IpAddr::parse(host)) c.impl_->pinned[host] = addrs;
  return c;
}

// The method must be an HTTP token; headers pass through filter_request_headers, whose failure
// becomes this call's failure.
Result<ProxyRequest> build_proxy_request(const PinnedClient&, std::string_view method, const Url& url,
                                         const std::optional<std::map<std::string, std::string>>& headers,
                                         std::optional<std::vector<uint8_t>> body) {
  if (!is_http_token(method)) return err("invalid HTTP method");
  ProxyRequest r;
  r.method = std::string(method);
  r.url = url;
  if (headers) {
    auto list = filter_request_headers(*headers);
    if (!list) return std::move(list).take_error();
    r.headers = std::move(*list);
  }
  r.body = std::move(body);
  return r;
}

// Each loop turn is one hop; it ends with a result or moves `url` to the redirect target.
Result<ExchangeEnd> PinnedClient::run(ProxyRequest req, ExchangeHandlers& handlers) {
  Impl& im = *impl_;
  CURL* h = im.h;
  std::vector<std::string> resolves;
  Url url = std::move(req.url);

  // NOSIGNAL keeps curl from using signals for its timeouts, which matters when it runs on threads
  // other than the main one.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // An empty proxy also turns off the proxy variables of the environment, which would bypass the pinning.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  // curl never follows redirects itself, so each target goes through the policy and the pinning.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // The body is passed on as received, with no decompression, and dot segments in the path are
  // left for the server.
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 128L * 1024);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
  if (im.config.connect_timeout)
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(im.config.connect_timeout->count()));
  // One limit for the whole exchange: each hop gets what the ones before it left.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (im.config.overall_timeout) deadline = std::chrono::steady_clock::now() + *im.config.overall_timeout;

  for (size_t visited = 1;; ++visited) {
    if (deadline) {
      // Rounding up keeps a remainder under 1 ms at 1 ms, since a timeout of 0 would mean none to
      // curl.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0)
        return err(fmt::format("error sending request for url ({}): timed out waiting for the answer", url.href()));
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    }
    Hop hop;
    hop.impl = &im;
    hop.handlers = &handlers;
    hop.url = &url;
    hop.visited = visited;
    hop.port = url.port_or_default();
    // A literal IP host may reach only that address.
    if (auto literal = IpAddr::of_url_host(url)) {
      hop.allowed = {*literal};
    } else {
      if (auto it = im.pinned.find(*url.host); it != im.pinned.end()) hop.allowed = it->second;
      // An unpinned host cannot occur; if it did, every socket would be refused.
      if (!hop.allowed.empty()) resolves.push_back(resolve_entry(*url.host, hop.port, hop.allowed));
    }

    // The URL is handed over in parts, so curl never parses the full text.
    std::unique_ptr<CURLU, CurluDeleter> u(curl_url());
    if (!u) return err("builder error");
    curl_url_set(u.get(), CURLUPART_SCHEME, url.scheme.c_str(), 0);
    curl_url_set(u.get(), CURLUPART_HOST, url.host->c_str(), 0);
    if (url.port) curl_url_set(u.get(), CURLUPART_PORT, std::to_string(*url.port).c_str(), 0);
    curl_url_set(u.get(), CURLUPART_PATH, url.pathname().c_str(), 0);
    if (url.query) curl_url_set(u.get(), CURLUPART_QUERY, url.query->c_str(), 0);
    curl_easy_setopt(h, CURLOPT_CURLU, u.get());

    Slist resolve_list = make_slist(resolves);
    curl_easy_setopt(h, CURLOPT_RESOLVE, resolve_list.get());

    // The method as written; curl's own request kinds only decide how the body goes out.
    curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
    if (req.body) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
      // An empty body still goes out as an empty body of size 0.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body->empty() ? "" : reinterpret_cast<const char*>(req.body->data()));
    }
    // HEAD without a body asks for no body; GET without a body stays a plain GET; any other case
    // sends the method's own name, e.g. DELETE without a body, or POST with one.
    if (req.method == "HEAD" && !req.body)
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    else if (req.method != "GET" || req.body)
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());

    // Nothing of curl's own beyond Host, Accept and Content-Length: no form Content-Type, no Expect.
    std::vector<std::string> lines;
    bool has_content_type = false;
    for (const auto& [name, value] : req.headers) {
      has_content_type = has_content_type || name == "content-type";
      // curl's syntax: "name;" sends the field with an empty value.
      lines.push_back(value.empty() ? name + ";" : name + ": " + value);
    }
    // A name with nothing after its colon removes curl's own field: here Expect, and Content-Type
    // when the caller set none.
    lines.emplace_back("Expect:");
    if (req.body && !has_content_type) lines.emplace_back("Content-Type:");
    Slist header_list = make_slist(lines);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());

    // The callbacks get the address of this turn's Hop, which lives only until the turn ends.
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &hop);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &hop);
    char detail[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);

    const CURLcode rc = curl_easy_perform(h);
    // The error buffer and the CURLU object are locals of this turn, so the handle is cleared of
    // them before they go away.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_CURLU, nullptr);

    switch (hop.outcome) {
      case Hop::Outcome::Follow: break;
      case Hop::Outcome::RedirectError: return err(fmt::format("error following redirect for url ({})", url.href()));
      case Hop::Outcome::Stopped: return ExchangeEnd::Stopped;
      case Hop::Outcome::TooLarge:
        return err(fmt::format("response body larger than the limit of {} bytes", *im.config.max_body));
      case Hop::Outcome::None:
        // With no outcome set, success needs both curl's OK and a delivered head. No head means
        // the request failed before an answer; a head followed by a curl failure means the body
        // broke off.
        if (rc == CURLE_OK && hop.head_delivered) return ExchangeEnd::Complete;
        if (!hop.head_delivered)
          return err(fmt::format("error sending request for url ({}): {}", url.href(), send_failure(rc, hop, h, detail)));
        return err("request or response body error");
    }

    // A followed redirect: 301, 302 and 303 turn the request into a body-less GET (HEAD stays);
    // credentials stay behind whenever scheme, host or port change.
    Url next = std::move(*hop.next);
    // 307 and 308 keep the method, the body and all headers.
    if (hop.head.status == 301 || hop.head.status == 302 || hop.head.status == 303) {
      if (req.method != "GET" && req.method != "HEAD") req.method = "GET";
      req.body.reset();
      std::erase_if(req.headers, [](const auto& kv) {
        return kv.first == "content-type" || kv.first == "content-encoding";
      });
    }
    // Credential headers are dropped when the scheme, host or port changes.
    if (!same_origin(url, next))
      std::erase_if(req.headers, [](const auto& kv) { return is_credential_header(kv.first); });
    // A named target host must already be in the pinned map; otherwise the hop fails before any
    // connection is tried.
    if (!IpAddr::of_url_host(next) && !im.pinned.count(*next.host)) return err("builder error");
    url = std::move(next);
  }
}

}  // namespace vorn::modules::net
