#pragma once
// The HTTP client of one proxied request, over libcurl: host names pinned to the checked addresses,
// every socket refused unless its address was checked for the hop, redirects followed by hand through
// the guard's policy, no environment proxy, nothing added to the request beyond Host, Accept and
// Content-Length.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "modules/net/guard.hpp"
#include "modules/net/url.hpp"
#include "support/result.hpp"

namespace vorn::modules::net {

struct ClientConfig {
  // Limit on setting up a connection; nullopt keeps the client's own.
  std::optional<std::chrono::milliseconds> connect_timeout = std::chrono::seconds(10);
  // Limit on the whole exchange, every hop and the body included; nullopt: none.
  std::optional<std::chrono::milliseconds> overall_timeout;
  bool follow_redirects = true;
  size_t max_redirects = kMaxRedirects;
  // Cap on the bytes of the answer's body; one byte more ends the exchange with an error. nullopt: none.
  std::optional<size_t> max_body;
};

// The clients of the three commands.
struct ClientConfigs {
  // A stream: the connect limit only; a stall ends when the page's channel goes away.
  ClientConfig stream;
  // A whole answer is held in memory, four times over as JSON: an overall limit and a body cap.
  ClientConfig whole = [] {
    ClientConfig c;
    c.overall_timeout = std::chrono::minutes(5);
    c.max_body = size_t{16} << 20;
    return c;
  }();
  // The model-list probe: an overall limit, no redirects.
  ClientConfig ping = [] {
    ClientConfig c;
    c.connect_timeout.reset();
    c.overall_timeout = std::chrono::seconds(5);
    c.follow_redirects = false;
    return c;
  }();
};

struct ResponseHead {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in arrival order
};

struct ProxyRequest {
  std::string method;
  Url url;
  HeaderList headers;
  std::optional<std::vector<uint8_t>> body;
};

// What an exchange hands back as it goes. Each handler answers false to stop reading (not an error).
struct ExchangeHandlers {
  std::function<bool(const ResponseHead&)> on_head;
  std::function<bool(std::span<const uint8_t>)> on_chunk;
  // Asked while waiting on the server; false ends the exchange.
  std::function<bool()> keep_going;
};

enum class ExchangeEnd { Complete, Stopped };

class PinnedClient {
 public:
  ~PinnedClient();
  PinnedClient(PinnedClient&&) noexcept;
  PinnedClient& operator=(PinnedClient&&) = delete;

  // Sends the request and follows what the redirect policy allows. Blocking.
  Result<ExchangeEnd> run(ProxyRequest request, ExchangeHandlers& handlers);

  struct Impl;

 private:
  friend Result<PinnedClient> build_pinned_client(bool, const std::string&, const std::vector<IpAddr>&,
                                                  const ClientConfig&);
  PinnedClient() = default;
  std::unique_ptr<Impl> impl_;
};

// A client for one request whose host text is bound to the checked addresses.
Result<PinnedClient> build_pinned_client(bool allow_private, const std::string& host,
                                         const std::vector<IpAddr>& addrs,
                                         const ClientConfig& config = ClientConfigs().stream);

// Validates the method and headers and makes the request for the pinned client.
Result<ProxyRequest> build_proxy_request(const PinnedClient& client, std::string_view method, const Url& url,
                                         const std::optional<std::map<std::string, std::string>>& headers,
                                         std::optional<std::vector<uint8_t>> body);

}  // namespace vorn::modules::net
