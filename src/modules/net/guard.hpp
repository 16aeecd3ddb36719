#pragma once
// The outbound request guard: URL checks, address classes, the address check with its one name
// resolution, redirect decisions and request-header filtering. Stateless; every refusal is a text.
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "modules/net/url.hpp"
#include "support/result.hpp"

namespace vorn::modules::net {

enum class AddressClass { Public = 0, Private = 1, Loopback = 2, Forbidden = 3 };

struct IpAddr {
  bool v6 = false;
  std::array<uint8_t, 16> b{};  // IPv4 in the first four bytes

  static IpAddr v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
  // An address literal, IPv6 with or without its brackets. nullopt when the text is none.
  static std::optional<IpAddr> parse(std::string_view text);
  static std::optional<IpAddr> from_sockaddr(const sockaddr* sa);
  // The literal host of a parsed URL, if it has one.
  static std::optional<IpAddr> of_url_host(const Url& url);
  std::string text() const;  // 127.0.0.1, ::1 (no brackets)
  bool operator==(const IpAddr& o) const { return v6 == o.v6 && b == o.b; }
};

AddressClass classify_ip(const IpAddr& ip);
bool is_metadata_host(std::string_view host);

// Parses and checks the target URL: scheme, userinfo, host presence, metadata names.
Result<Url> check_proxy_url(std::string_view url_text);

// Combines the classes of a host's addresses and keeps those the caller may reach.
Result<std::vector<IpAddr>> judge_addresses(const std::string& host, const std::vector<IpAddr>& addrs,
                                            bool allow_private);

// The system resolver, in its order. Blocking: callers run it on the blocking pool.
using Resolver = std::function<Result<std::vector<IpAddr>>(const std::string& host)>;
Result<std::vector<IpAddr>> resolve_host_blocking(const std::string& host);

// The allowed addresses of a host text (an IP literal is judged without a lookup). Blocking.
Result<std::vector<IpAddr>> check_host_addresses(const std::string& host, bool allow_private,
                                                 const Resolver& resolve = resolve_host_blocking);

// Checked addresses by host text, for every host a request has been allowed to reach.
using PinnedHosts = std::map<std::string, std::vector<IpAddr>>;

enum class RedirectAction { Follow, Stop, Error };

struct RedirectDecision {
  RedirectAction action = RedirectAction::Stop;
  std::string error;  // with Error
};

inline constexpr size_t kMaxRedirects = 10;

// Decides one redirect. visited counts the URLs answered so far, the one that just redirected included.
// A followed host name lands in pinned with the addresses the next hop may use.
RedirectDecision proxy_redirect_policy(bool allow_private, const Url& from, const Url& next, size_t visited,
                                       PinnedHosts& pinned, const Resolver& resolve = resolve_host_blocking,
                                       size_t max_redirects = kMaxRedirects);

// True when scheme, host and port stay the same, so the caller's credentials may follow a redirect.
bool same_origin(const Url& a, const Url& b);

// Header names the proxy never forwards.
extern const std::array<std::string_view, 10> refused_request_headers;

// Header names (lower case) that carry the caller's credentials: they never follow a redirect to
// another origin.
extern const std::array<std::string_view, 6> credential_headers;
bool is_credential_header(std::string_view lower_name);

bool is_http_token(std::string_view s);
// The caller's headers, filtered and validated, names in lower case, one entry per name.
using HeaderList = std::vector<std::pair<std::string, std::string>>;
Result<HeaderList> filter_request_headers(const std::map<std::string, std::string>& headers);

}  // namespace vorn::modules::net
