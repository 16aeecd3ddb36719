/*
 * Serves three blocking IPC commands that send HTTP requests through a client built from checked
 * addresses. One gathers the whole answer into a JSON reply, one forwards headers, chunk, end or
 * error events over a channel, and one only reads the status of a base URL's /models. Each command
 * decodes its arguments, runs check_target for the URL and host addresses, then prepare for the
 * client and request, and finally runs the exchange with handlers that receive the head and the
 * body chunks. Body bytes become JSON arrays of numbers, built from tables of pre-formatted
 * decimal text.
 */
#include "modules/net/net.hpp"

#include <array>
#include <cstring>
#include <map>

#include "modules/net/client.hpp"
#include "modules/net/guard.hpp"
#include "support/text.hpp"

namespace vorn::modules::net {
namespace {

using ipc::json;
using ipc::JsonText;
using ipc::Reply;

// "0," to "255," with their lengths.
struct ByteText {
  // Up to three digits and the comma, with no terminator; len is 2 to 4, so each text fits the
  // four bytes.
  char s[4];
  uint8_t len;
};
// Built at compile time. The hundreds and tens digits are written only when present, so there are
// no leading zeros: 7 gives "7," (len 2), 42 gives "42," (3) and 255 gives "255," (4).
constexpr std::array<ByteText, 256> kByteTexts = [] {
  std::array<ByteText, 256> t{};
  for (int v = 0; v < 256; ++v) {
    ByteText& b = t[static_cast<size_t>(v)];
    int i = 0;
    if (v >= 100) b.s[i++] = static_cast<char>('0' + v / 100);
    if (v >= 10) b.s[i++] = static_cast<char>('0' + v / 10 % 10);
    b.s[i++] = static_cast<char>('0' + v % 10);
    b.s[i++] = ',';
    b.len = static_cast<uint8_t>(i);
  }
  return t;
}();

// The same for every pair of bytes (the first byte in the low half of the index). A streamed body's
// cost is mostly this formatting; one copy of eight bytes per pair of body bytes halves it.
struct PairTexts {
  // Two kByteTexts texts back to back, zero-padded to eight bytes; the longest pair, 4 + 4, fills
  // all eight, so len runs from 4 to 8.
  uint64_t text[65536];
  uint8_t len[65536];
};
// Built on the first call; a local static is initialized only once, even when threads race. The
// table takes 589,824 bytes on the heap.
const PairTexts& pair_texts() {
  static const PairTexts* t = [] {
    auto* p = new PairTexts;  // kept for the life of the process
    for (unsigned a = 0; a < 256; ++a)
      for (unsigned b = 0; b < 256; ++b) {
        char s[8] = {};
        std::memcpy(s, kByteTexts[a].s, kByteTexts[a].len);
        std::memcpy(s + kByteTexts[a].len, kByteTexts[b].s, kByteTexts[b].len);
        // Example: bytes 1 then 2 give index 1 | 2 << 8 = 0x0201, whose text is "1,2," with len 4.
        std::memcpy(&p->text[a | b << 8], s, 8);
        p->len[a | b << 8] = static_cast<uint8_t>(kByteTexts[a].len + kByteTexts[b].len);
      }
    return p;
  }();
  return *t;
}

}  // namespace

// Each copy writes a whole table entry, never past 2 + 4 * n bytes: the last pair starts at most at
// 4 * (n - 2) + 1 and writes eight.
char* write_byte_array(char* p, std::span<const uint8_t> bytes) {
  const PairTexts& pairs = pair_texts();
  const uint8_t* d = bytes.data();
  const size_t n = bytes.size();
  size_t i = 0;
  *p++ = '[';
  // Trace for [7, 200, 3]: the pair entry writes "7,200," and advances 6, the lone last byte
  // writes "3,", and dropping the last comma leaves "[7,200,3]".
  for (; i + 2 <= n; i += 2) {
    const unsigned k = d[i] | d[i + 1] << 8;
    std::memcpy(p, &pairs.text[k], 8);
    p += pairs.len[k];
  }
  if (i < n) {
    // All four bytes are copied even when the text is shorter; p advances only by len, so the
    // spare bytes are overwritten next or lie past the returned end.
    std::memcpy(p, kByteTexts[d[i]].s, 4);
    p += kByteTexts[d[i]].len;
  }
  // With no bytes no comma was written, so the result is "[]".
  if (n) --p;  // the last comma
  *p++ = ']';
  return p;
}

namespace {

// Compact dump with non-ASCII kept as UTF-8; invalid UTF-8 is replaced by U+FFFD instead of
// throwing, so any message text can be sent.
std::string json_string(std::string_view s) {
  return json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace);
}

// on_chunk returns this result, so a failed send reaches the exchange.
bool send_stream_event(const ipc::Channel& ch, std::string_view event_json) { return ch.send_json_text(event_json); }

std::string error_event(std::string_view message) {
  return "{\"kind\":\"error\",\"message\":" + json_string(message) + "}";
}

std::string headers_event(const ResponseHead& head) {
  return "{\"kind\":\"headers\",\"status\":" + std::to_string(head.status) +
         ",\"headers\":" + headers_to_map(head.headers) + "}";
}

// Chunk events written into one reused buffer.
class ChunkWriter {
 public:
  // The bound is the head, '[', ']' and '}' plus at most four characters per byte. buf_ only
  // grows, and the view points into it, so the view is valid only until the next call.
  std::string_view event(std::span<const uint8_t> bytes) {
    static constexpr std::string_view kHead = "{\"kind\":\"chunk\",\"bytes\":";
    const size_t need = kHead.size() + 3 + 4 * bytes.size();
    if (buf_.size() < need) buf_.resize(need);
    char* p = buf_.data();
    std::memcpy(p, kHead.data(), kHead.size());
    p = write_byte_array(p + kHead.size(), bytes);
    *p++ = '}';
    return std::string_view(buf_.data(), static_cast<size_t>(p - buf_.data()));
  }

 private:
  std::vector<char> buf_;
};

// Arguments shared by the two proxy commands; an absent headers or body argument stays nullopt.
struct ProxyArgs {
  std::string url;
  std::string method;
  std::optional<std::map<std::string, std::string>> headers;
  std::optional<std::vector<uint8_t>> body;
  bool allow_private = false;
};

ProxyArgs decode_proxy_args(const ipc::Args& a) {
  ProxyArgs p;
  p.url = a.str("url");
  p.method = a.str("method");
  p.headers = a.opt_str_map("headers");
  p.body = a.opt_bytes("body");
  // allowPrivateNetwork defaults to false when it is absent.
  p.allow_private = a.opt_bool("allowPrivateNetwork").value_or(false);
  return p;
}

struct Target {
  Url url;
  std::vector<IpAddr> addrs;
};

// The guard's checks before any connection: the URL, then the host's addresses (one lookup at most).
Result<Target> check_target(std::string_view url_text, bool allow_private) {
  auto url = check_proxy_url(url_text);
  if (!url) return std::move(url).take_error();
  // A URL without a host has no addresses to check.
  if (!url->host) return err("missing host");
  auto addrs = check_host_addresses(*url->host, allow_private);
  if (!addrs) return std::move(addrs).take_error();
  return Target{std::move(*url), std::move(*addrs)};
}

struct Prepared {
  PinnedClient client;
  ProxyRequest request;
};

// p is a non-const reference because its body is moved into the request; p.body must not be read
// afterwards.
Result<Prepared> prepare(const Target& t, ProxyArgs& p, const ClientConfig& config) {
  auto client = build_pinned_client(p.allow_private, *t.url.host, t.addrs, config);
  if (!client) return std::move(client).take_error();
  auto request = build_proxy_request(*client, p.method, t.url, p.headers, std::move(p.body));
  if (!request) return std::move(request).take_error();
  return Prepared{std::move(*client), std::move(*request)};
}

Reply ai_http_request(ipc::Request& req) {
  const ipc::Args a(req);
  // Each command takes its own client configuration from the shared NetState: whole, stream or
  // ping.
  const ClientConfig config = a.state<NetState>("state").clients.whole;
  ProxyArgs p = decode_proxy_args(a);
  auto target = check_target(p.url, p.allow_private);
  if (!target) return std::move(target).take_error();
  auto prepared = prepare(*target, p, config);
  if (!prepared) return std::move(prepared).take_error();

  ResponseHead head;
  std::string body;
  ExchangeHandlers handlers;
  handlers.on_head = [&](const ResponseHead& h) {
    head = h;
    return true;
  };
  // The whole body is collected in memory before the reply is written.
  handlers.on_chunk = [&](std::span<const uint8_t> b) {
    body.append(reinterpret_cast<const char*>(b.data()), b.size());
    return true;
  };
  auto end = prepared->client.run(std::move(prepared->request), handlers);
  // A failed exchange returns only the error; the head and body gathered so far are dropped.
  if (!end) return std::move(end).take_error();

  // Reply shape: {"status":200,"headers":{...},"body":[...]}, with the body as an array of byte
  // numbers.
  std::string out = "{\"status\":" + std::to_string(head.status) + ",\"headers\":" + headers_to_map(head.headers) +
                    ",\"body\":";
  append_byte_array(out, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
  out += '}';
  return JsonText::raw(std::move(out));
}

Reply ai_http_stream(ipc::Request& req) {
  const ipc::Args a(req);
  const ClientConfig config = a.state<NetState>("state").clients.stream;
  ProxyArgs p = decode_proxy_args(a);
  const ipc::Channel channel = a.channel("onEvent");
  // Reports a failure both as an error event on the channel and as the command's error result.
  auto fail = [&](std::string message) -> Reply {
    send_stream_event(channel, error_event(message));
    return err(std::move(message));
  };

  auto target = check_target(p.url, p.allow_private);
  if (!target) return fail(target.error());
  auto prepared = prepare(*target, p, config);
  if (!prepared) return std::move(prepared).take_error();

  ChunkWriter writer;
  ExchangeHandlers handlers;
  handlers.on_head = [&](const ResponseHead& h) {
    send_stream_event(channel, headers_event(h));  // a refused head still lets the body decide
    return true;
  };
  // Each chunk becomes one event from the shared ChunkWriter, and the send result goes back to the
  // exchange.
  handlers.on_chunk = [&](std::span<const uint8_t> b) { return send_stream_event(channel, writer.event(b)); };
  // A stalled server must not keep a stream alive whose page is gone.
  handlers.keep_going = [&] { return channel.is_open(); };
  auto end = prepared->client.run(std::move(prepared->request), handlers);
  if (!end) return fail(end.error());
  // Only a Complete end is followed by an end event; any other end sends nothing more. The reply
  // itself is null, since the data went over the channel.
  if (*end == ExchangeEnd::Complete) send_stream_event(channel, "{\"kind\":\"end\"}");
  return JsonText(nullptr);
}

Reply lm_ping(ipc::Request& req) {
  const ipc::Args a(req);
  const ClientConfig config = a.state<NetState>("state").clients.ping;
  const std::string base = a.str("baseUrl");
  std::string_view trimmed = text::trim(base);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  if (trimmed.empty()) return err("empty base url");
  // The probe always allows private addresses and sends a GET without headers or body.
  auto target = check_target(std::string(trimmed) + "/models", true);
  if (!target) return std::move(target).take_error();
  ProxyArgs p;
  p.method = "GET";
  p.allow_private = true;
  auto prepared = prepare(*target, p, config);
  if (!prepared) return std::move(prepared).take_error();

  // Stays 0 if run succeeds without a head arriving.
  long status = 0;
  ExchangeHandlers handlers;
  handlers.on_head = [&](const ResponseHead& h) {
    status = h.status;
    return false;  // the body is not read
  };
  auto end = prepared->client.run(std::move(prepared->request), handlers);
  if (!end) return std::move(end).take_error();
  return JsonText(json(status));
}

// Each exchange blocks its thread for as long as the server streams; the blocking pool grows for them,
// and name resolution runs there too.
constexpr ipc::Command kCommands[] = {
    {"ai_http_request", ipc::Mode::Blocking, ai_http_request},
    {"ai_http_stream", ipc::Mode::Blocking, ai_http_stream},
    {"lm_ping", ipc::Mode::Blocking, lm_ping},
};

}  // namespace

// std::map sorts the names, and assigning by the lower-cased name lets a later header replace an
// earlier one: "Accept: a" then "accept: b" yields {"accept":"b"}. A header whose name is not a
// token, or whose value holds a byte outside 0x20 to 0x7E other than tab, is skipped and leaves
// any earlier value of that name.
std::string headers_to_map(const std::vector<std::pair<std::string, std::string>>& headers) {
  std::map<std::string, std::string> taken;
  for (const auto& [name, value] : headers) {
    if (!is_http_token(name)) continue;
    bool visible = true;
    for (unsigned char c : value) visible = visible && ((c >= 0x20 && c <= 0x7E) || c == '\t');
    if (visible) taken[text::to_lower_ascii(name)] = value;
  }
  return json(taken).dump();
}

void append_byte_array(std::string& out, std::span<const uint8_t> bytes) {
  const size_t at = out.size();
  // Sizes the string for the worst case, then cuts it to what was written: 3 bytes reserve 14
  // characters, and "[1,2,3]" uses 7.
  out.resize(at + 2 + 4 * bytes.size());
  char* end = write_byte_array(out.data() + at, bytes);
  out.resize(static_cast<size_t>(end - out.data()));
}

std::span<const ipc::Command> commands() { return kCommands; }

}  // namespace vorn::modules::net
