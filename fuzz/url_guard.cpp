// libFuzzer target for the outbound request guard: the URL parser (alone and against a base), the
// URL check, address literals and header filtering. Input: a URL, optionally "\n" and a base URL.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "modules/net/guard.hpp"
#include "modules/net/url.hpp"

using namespace vorn::modules::net;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void check_url(const Url& u) {
  if (u.scheme != "http" && u.scheme != "https") return;
  // A serialised http(s) URL parses back to itself.
  auto again = parse_url(u.href());
  check(again.ok() && again->href() == u.href());
  check(u.host.has_value() && !u.host->empty());
  // A literal host's text and its address agree.
  if (auto ip = IpAddr::of_url_host(u)) {
    auto parsed = IpAddr::parse(*u.host);
    check(parsed.has_value() && *parsed == *ip);
    (void)classify_ip(*ip);
  } else {
    check(!IpAddr::parse(*u.host).has_value());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const size_t nl = in.find('\n');
  const std::string_view input = in.substr(0, nl);

  auto u = parse_url(input);
  if (u) check_url(*u);
  if (nl != std::string_view::npos) {
    if (auto base = parse_url(in.substr(nl + 1))) {
      if (auto rel = parse_url(input, &*base)) check_url(*rel);
    }
  }
  if (auto checked = check_proxy_url(input)) {
    check(checked->scheme == "http" || checked->scheme == "https");
    check(!checked->has_credentials() && !is_metadata_host(*checked->host));
  }
  auto headers = filter_request_headers({{std::string(input), std::string(in.substr(nl == std::string_view::npos ? size : nl + 1))}});
  if (headers) {
    for (const auto& [name, value] : *headers) {
      check(is_http_token(name));
      check(value.find_first_of(std::string_view("\0\r\n", 3)) == std::string::npos);
    }
  }
  return 0;
}
