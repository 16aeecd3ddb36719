/*
 * Guards an outbound proxied request: it checks the target URL, sorts each IP address into a
 * class, resolves a host once and keeps only the addresses the caller may reach, decides each
 * redirect hop, and cleans the caller's headers. Address checks all go through classify_ip, which
 * judge_addresses combines per host; check_host_addresses and proxy_redirect_policy both end in
 * judge_addresses. The redirect policy is the only function that changes caller state: it writes
 * newly allowed host names and their addresses into the PinnedHosts map. Every refusal comes back
 * as an error text, never an exception.
 */
#include "modules/net/guard.hpp"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "support/errors.hpp"
#include "support/text.hpp"

namespace vorn::modules::net {
namespace {

// Instance-metadata services of the cloud platforms, refused whatever they resolve to.
constexpr std::array<std::string_view, 3> kMetadataHosts = {
    "metadata",
    "metadata.azure.com",
    "metadata.google.internal",
};

// Only a host wrapped in both brackets loses them, so an unbracketed IPv6 literal passes through
// unchanged.
std::string_view strip_brackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// Bytes 0 to 9 zero and bytes 10 and 11 0xFF mark an IPv6 address that carries an IPv4 address in
// its last four bytes.
bool is_ipv4_mapped(const IpAddr& ip) {
  static constexpr uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return ip.v6 && std::memcmp(ip.b.data(), kPrefix, 12) == 0;
}

AddressClass classify_v4(const uint8_t* a) {
  // This test comes first so that these addresses come back Forbidden, not as one of the weaker
  // classes below.
  if (a[0] == 169 && a[1] == 254) return AddressClass::Forbidden;
  if (a[0] >= 224 && a[0] <= 239) return AddressClass::Loopback;
  if ((a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0) || (a[0] == 255 && a[1] == 255 && a[2] == 255 && a[3] == 255))
    return AddressClass::Loopback;
  if (a[0] == 127) return AddressClass::Loopback;
  if (a[0] == 10) return AddressClass::Private;
  if (a[0] == 100 && a[1] >= 64 && a[1] <= 127) return AddressClass::Private;
  if (a[0] == 198 && (a[1] == 18 || a[1] == 19)) return AddressClass::Private;
  if (a[0] == 192 && a[1] == 168) return AddressClass::Private;
  if (a[0] == 172 && a[1] >= 16 && a[1] <= 31) return AddressClass::Private;
  return AddressClass::Public;
}

AddressClass classify_v6(const uint8_t* a) {
  bool zero15 = true;
  for (int i = 0; i < 15; ++i) zero15 = zero15 && a[i] == 0;
  if (zero15 && (a[15] == 0 || a[15] == 1)) return AddressClass::Loopback;
  if (a[0] == 0xFF) return AddressClass::Loopback;
  // Checked before the fc00::/7 test below: 0xFD & 0xFE equals 0xFC, so that test would class this
  // prefix Private.
  if (a[0] == 0xFD && a[1] == 0x00 && a[2] == 0x0E && a[3] == 0xC2) return AddressClass::Forbidden;
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return AddressClass::Forbidden;
  if ((a[0] & 0xFE) == 0xFC) return AddressClass::Private;
  return AddressClass::Public;
}

// Public always passes; Private and Loopback pass only with allow_private; Forbidden never passes.
bool allowed_class(AddressClass c, bool allow_private) {
  return c == AddressClass::Public || (allow_private && c != AddressClass::Forbidden);
}

bool is_tchar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  // strchr also matches the string's terminating NUL, so c != 0 keeps a zero byte from counting as
  // a token character.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

}  // namespace

const std::array<std::string_view, 10> refused_request_headers = {
    "host", "content-length", "connection", "proxy-authorization", "proxy-connection",
    "te",   "transfer-encoding", "upgrade", "trailer", "expect",
};

// The standard ones and the API-key headers of the AI vendors' APIs.
const std::array<std::string_view, 6> credential_headers = {
    "authorization", "proxy-authorization", "cookie", "x-api-key", "api-key", "x-goog-api-key",
};

bool is_credential_header(std::string_view lower_name) {
  return std::find(credential_headers.begin(), credential_headers.end(), lower_name) != credential_headers.end();
}

IpAddr IpAddr::v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  IpAddr ip;
  ip.b[0] = a;
  ip.b[1] = b;
  ip.b[2] = c;
  ip.b[3] = d;
  return ip;
}

// inet_pton writes straight into b; an IPv4 result fills the first four bytes and leaves the other
// twelve zero.
std::optional<IpAddr> IpAddr::parse(std::string_view text) {
  const std::string s(strip_brackets(text));
  IpAddr ip;
  if (inet_pton(AF_INET, s.c_str(), ip.b.data()) == 1) return ip;
  if (inet_pton(AF_INET6, s.c_str(), ip.b.data()) == 1) {
    ip.v6 = true;
    return ip;
  }
  return std::nullopt;
}

// Families other than AF_INET and AF_INET6 yield nullopt, so resolve_host_blocking skips them.
std::optional<IpAddr> IpAddr::from_sockaddr(const sockaddr* sa) {
  IpAddr ip;
  if (sa->sa_family == AF_INET) {
    std::memcpy(ip.b.data(), &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
    return ip;
  }
  if (sa->sa_family == AF_INET6) {
    ip.v6 = true;
    std::memcpy(ip.b.data(), &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, 16);
    return ip;
  }
  return std::nullopt;
}

std::optional<IpAddr> IpAddr::of_url_host(const Url& url) {
  IpAddr ip;
  if (url.host_kind == HostKind::Ipv4) {
    std::memcpy(ip.b.data(), url.ip.data(), 4);
    return ip;
  }
  if (url.host_kind == HostKind::Ipv6) {
    ip.v6 = true;
    ip.b = url.ip;
    return ip;
  }
  return std::nullopt;
}

std::string IpAddr::text() const {
  // The buffer starts zeroed, so a failed inet_ntop returns an empty string.
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(v6 ? AF_INET6 : AF_INET, b.data(), buf, sizeof buf);
  return buf;
}

AddressClass classify_ip(const IpAddr& ip) {
  if (!ip.v6) return classify_v4(ip.b.data());
  if (is_ipv4_mapped(ip)) return classify_v4(ip.b.data() + 12);
  return classify_v6(ip.b.data());
}

bool is_metadata_host(std::string_view host) {
  const std::string low = text::to_lower_ascii(host);
  for (auto m : kMetadataHosts)
    if (low == m) return true;
  return false;
}

// The checks run in this order, and the first one that fails decides the message; the host's
// addresses are not looked at here.
Result<Url> check_proxy_url(std::string_view url_text) {
  auto url = parse_url(url_text);
  if (!url) return err("invalid url: " + url.error());
  if (url->scheme != "http" && url->scheme != "https") return err("scheme not allowed: " + url->scheme);
  if (url->has_credentials()) return err("userinfo in url is not allowed");
  if (!url->host || url->host->empty()) return err("missing host");
  if (is_metadata_host(*url->host)) return err("host not allowed: " + *url->host);
  return url;
}

Result<std::vector<IpAddr>> judge_addresses(const std::string& host, const std::vector<IpAddr>& addrs,
                                            bool allow_private) {
  if (addrs.empty()) return err("dns: no addresses");
  // combined takes the class of the first address that is not Public, and a Forbidden address
  // anywhere overrides it. For example, [public, loopback, private] combines to Loopback, which is
  // refused without allow_private.
  AddressClass combined = AddressClass::Public;
  for (const auto& a : addrs) {
    const AddressClass c = classify_ip(a);
    if (c == AddressClass::Forbidden) {
      combined = c;
      break;
    }
    if (combined == AddressClass::Public) combined = c;
  }
  if (combined == AddressClass::Forbidden) return err("host not allowed: " + host);
  if (combined != AddressClass::Public && !allow_private)
    return err(fmt::format(
        "host {} resolves to a private/loopback address; this endpoint requires explicit opt-in", host));
  // With allow_private, this drops only Forbidden addresses. Without it, only an all-Public list
  // gets this far, so every address is kept.
  std::vector<IpAddr> kept;
  for (const auto& a : addrs)
    if (allowed_class(classify_ip(a), allow_private)) kept.push_back(a);
  if (kept.empty()) return err(fmt::format("host {}: no safe IPs", host));
  return kept;
}

Result<std::vector<IpAddr>> resolve_host_blocking(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // SOCK_STREAM limits the results to one socket type, which avoids one copy of each address per
  // type. An empty result is still a success here; judge_addresses turns it into "dns: no
  // addresses".
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0) {
    if (rc == EAI_SYSTEM) return err(last_os_error_text());
    return err(gai_strerror(rc));
  }
  std::vector<IpAddr> out;
  for (addrinfo* ai = res; ai; ai = ai->ai_next)
    if (auto ip = IpAddr::from_sockaddr(ai->ai_addr)) out.push_back(*ip);
  freeaddrinfo(res);
  return out;
}

Result<std::vector<IpAddr>> check_host_addresses(const std::string& host, bool allow_private,
                                                 const Resolver& resolve) {
  // A literal, bracketed or not, is judged on its own with no lookup, so resolve is never called
  // for it.
  if (auto literal = IpAddr::parse(host)) return judge_addresses(host, {*literal}, allow_private);
  auto addrs = resolve(host);
  if (!addrs) return err("dns: " + addrs.error());
  return judge_addresses(host, *addrs, allow_private);
}

bool same_origin(const Url& a, const Url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port_or_default() == b.port_or_default();
}

RedirectDecision proxy_redirect_policy(bool allow_private, const Url& from, const Url& next, size_t visited,
                                       PinnedHosts& pinned, const Resolver& resolve, size_t max_redirects) {
  // visited includes the hop that just redirected. With the default limit of 10, the eleventh
  // answering URL gets Error rather than Stop.
  if (visited > max_redirects) return {RedirectAction::Error, "too many redirects"};
  const RedirectDecision stop{RedirectAction::Stop, {}};
  const RedirectDecision follow{RedirectAction::Follow, {}};
  if ((next.scheme != "http" && next.scheme != "https") || next.has_credentials() || !next.host ||
      next.host->empty() || is_metadata_host(*next.host))
    return stop;
  // A literal host is judged only by its class and is never added to pinned.
  if (auto literal = IpAddr::of_url_host(next))
    return allowed_class(classify_ip(*literal), allow_private) ? follow : stop;
  const std::string& host = *next.host;
  // Going back to the same already-pinned host name is allowed even without allow_private, because
  // it reuses addresses that were already checked.
  if (from.host && host == *from.host && pinned.count(host)) return follow;
  // Without allow_private, any other host name stops the redirect chain, so only literals and the
  // current host can be followed.
  if (!allow_private) return stop;
  if (auto it = pinned.find(host); it != pinned.end()) return follow;
  auto addrs = resolve(host);
  if (!addrs) return stop;
  // allow_private is known to be true at this point, so the new host's addresses are judged with
  // private access allowed before they are pinned for the next hop.
  auto kept = judge_addresses(host, *addrs, true);
  if (!kept) return stop;
  pinned[host] = std::move(*kept);
  return follow;
}

bool is_http_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!is_tchar(c)) return false;
  return true;
}

Result<HeaderList> filter_request_headers(const std::map<std::string, std::string>& headers) {
  HeaderList out;
  // The map iterates by original name. Names that differ only in case collapse into one lower-case
  // entry, and the one later in byte order wins, so "x-a" overrides "X-A".
  for (const auto& [name, value] : headers) {
    const std::string low = text::to_lower_ascii(name);
    for (auto refused : refused_request_headers)
      if (low == refused) return err("header not allowed: " + name);
    // NUL, LF and CR get their own message before the name check. The loop below then refuses the
    // remaining control bytes and DEL, but lets tab through.
    if (value.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos)
      return err("header value contains control bytes: " + name);
    if (!is_http_token(name)) return err("invalid HTTP header name");
    for (unsigned char c : value)
      if ((c < 0x20 && c != '\t') || c == 0x7F) return err("failed to parse header value");
    bool replaced = false;
    for (auto& [n, v] : out)
      if (n == low) {
        v = value;
        replaced = true;
      }
    if (!replaced) out.emplace_back(low, value);
  }
  return out;
}

}  // namespace vorn::modules::net
