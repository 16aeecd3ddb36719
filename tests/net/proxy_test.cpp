// The proxy commands through the real dispatcher against raw loopback servers: the exact request bytes,
// whole and streamed answers, redirects, limits, closed channels and the model-list probe.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <span>
#include <stdexcept>
#include <thread>

#include "modules/net/client.hpp"
#include "modules/net/net.hpp"
#include "net/loopback_server.hpp"
#include "net/texts.hpp"
#include "support/helpers.hpp"

namespace vorn::modules::net {
namespace {

using ipc::json;
using test::bytes_json;
using test::bytes_text;
using test::opt_in;
using test::LoopbackServer;
using Conn = LoopbackServer::Conn;
using Req = LoopbackServer::Request;

// Each test gets a fresh App whose net state holds the client limits. Calling configure again in
// the middle of a test replaces them.
class Proxy : public ::testing::Test {
 protected:
  Proxy() { configure({}); }

  // The commands from now on make their clients with these limits.
  void configure(const ClientConfigs& clients) {
    // A new App drops the previous state, so earlier limits do not apply to later calls.
    app_ = std::make_unique<ipc::App>();
    app_->states().manage(std::make_shared<NetState>(NetState{clients}));
  }

  ipc::Answer call(const std::string& command, const json& args, std::shared_ptr<ipc::ChannelSink> sink = nullptr) {
    return test::call(*app_, command, args, std::move(sink));
  }
  // Defaults to GET with the private-network opt-in, because every test server listens on
  // loopback. Keys in extra replace these defaults through update.
  json request_args(const std::string& url, json extra = json::object()) {
    json a = {{"url", url}, {"method", "GET"}, {"allowPrivateNetwork", true}};
    a.update(extra);
    return a;
  }
  // The events of a stream, in order, and the answer.
  std::pair<std::vector<json>, ipc::Answer> stream(const json& args,
                                                   std::shared_ptr<test::RecordingSink> sink = nullptr) {
    // Without a given sink, a plain recording one is made for this call.
    if (!sink) sink = std::make_shared<test::RecordingSink>();
    json a = args;
    // The channel is named in the "__CHANNEL__:ID" form, and every recorded message must then
    // carry id 7.
    a["onEvent"] = "__CHANNEL__:7";
    auto answer = call("ai_http_stream", a, sink);
    std::vector<json> events;
    for (const auto& m : sink->messages()) {
      EXPECT_EQ(m.channel, 7u);
      // A message without a value becomes JSON null, so every event keeps its place in the order.
      events.push_back(m.value.value_or(json()));
    }
    return {events, answer};
  }

  std::unique_ptr<ipc::App> app_;
};

TEST_F(Proxy, WholeAnswerCarriesExactBytesBothWays) {
  LoopbackServer server([](const Req&, Conn& c) {
    c.write(
        "HTTP/1.1 201 Created\r\nContent-Length: 3\r\nX-One: 1\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n"
        "X-Bin: caf\xc3\xa9\r\nX-Tab: a\tb\r\n\r\nabc");
  });
  auto a = call("ai_http_request",
                request_args(server.url("/v1/chat?x=1"), {{"method", "POST"},
                                                           {"headers", {{"Authorization", "Bearer k"},
                                                                        {"Content-Type", "application/json"}}},
                                                           {"body", bytes_json("{}")}}));
  ASSERT_TRUE(a.ok) << a.body;
  // The answer's header names are lower case, and a repeated header keeps only its last value
  // (b=2). The header with non-ASCII bytes is left out, the tab value stays, and the body comes
  // back as an array of byte values.
  EXPECT_EQ(a.body, R"({"status":201,"headers":{"content-length":"3","set-cookie":"b=2","x-one":"1","x-tab":"a\tb"},)"
                    R"("body":[97,98,99]})");
  ASSERT_EQ(server.requests().size(), 1u);
  // The request bytes: Host with the port and a default Accept come first, then the caller's
  // headers with lowered names, then a Content-Length taken from the body. Nothing else is added.
  EXPECT_EQ(server.requests()[0].raw, "POST /v1/chat?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                                          "\r\nAccept: */*\r\nauthorization: Bearer k\r\ncontent-type: application/json"
                                          "\r\nContent-Length: 2\r\n\r\n{}");
}

TEST_F(Proxy, AddsNothingOfItsOwn) {
  LoopbackServer server([](const Req&, Conn& c) { c.write(LoopbackServer::response(200, "")); });
  // A body without a Content-Type gets no form type; the method goes as written.
  auto a = call("ai_http_request", request_args(server.url(), {{"method", "put"}, {"body", bytes_json("x=1")},
                                                              {"headers", {{"Accept", "text/event-stream"}}}}));
  ASSERT_TRUE(a.ok) << a.body;
  // The path goes out as given, with its percent escapes unchanged.
  auto b = call("ai_http_request", request_args(server.url("/a%20b/"), {{"method", "get"}}));
  ASSERT_TRUE(b.ok) << b.body;
  // A body above curl's threshold for Expect: 100-continue goes at once (through the client: a megabyte of
  // JSON numbers would only slow the test).
  auto client = build_pinned_client(true, "127.0.0.1", {});
  ASSERT_TRUE(client);
  auto request = build_proxy_request(*client, "POST", *parse_url(server.url("/big")), std::nullopt,
                                     std::vector<uint8_t>(1024 * 1024 + 1, 'x'));
  ASSERT_TRUE(request);
  ExchangeHandlers handlers;
  // The handlers are empty; only the completed exchange matters here.
  ASSERT_TRUE(client->run(std::move(*request), handlers));

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  // The caller's Accept replaces the default, and the lower-case method is sent unchanged.
  EXPECT_EQ(reqs[0].raw, "put / HTTP/1.1\r\n" + host + "accept: text/event-stream\r\nContent-Length: 3\r\n\r\nx=1");
  EXPECT_EQ(reqs[1].raw, "get /a%20b/ HTTP/1.1\r\n" + host + "Accept: */*\r\n\r\n");
  // Only the head is compared. No Expect header appears even above the size, and the whole body
  // arrives.
  EXPECT_EQ(reqs[2].raw.substr(0, reqs[2].raw.find("\r\n\r\n") + 4),
            "POST /big HTTP/1.1\r\n" + host + "Accept: */*\r\nContent-Length: 1048577\r\n\r\n");
  EXPECT_EQ(reqs[2].body.size(), 1024u * 1024 + 1);
}

TEST_F(Proxy, StreamsHeadChunksInOrderAndEnd) {
  LoopbackServer server([](const Req&, Conn& c) {
    c.write("HTTP/1.1 500 Internal\r\nTransfer-Encoding: chunked\r\nContent-Type: application/json\r\n\r\n");
    for (const char* piece : {"{\"error\":", "\"boom\"", "}"}) {
      c.write_chunk(piece);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // separate frames
    }
    // The last chunk carries a trailer. It must not appear in the body, and every event between
    // the head and the end must be a chunk.
    c.write("0\r\nX-Trailer: t\r\n\r\n");
  });
  auto [events, answer] = stream(request_args(server.url("/stream")));
  ASSERT_TRUE(answer.ok) << answer.body;
  // A stream's own answer is null; everything else goes through the channel.
  EXPECT_EQ(answer.body, "null");
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), json::parse(R"({"kind":"headers","status":500,"headers":
      {"transfer-encoding":"chunked","content-type":"application/json"}})"));
  EXPECT_EQ(events.back(), json::parse(R"({"kind":"end"})"));
  std::string body;
  // Reads may split the pieces in any way, so only the joined chunk bytes are compared, not the
  // number of chunks.
  for (size_t i = 1; i + 1 < events.size(); ++i) {
    ASSERT_EQ(events[i]["kind"], "chunk");
    body += bytes_text(events[i]["bytes"]);
  }
  EXPECT_EQ(body, "{\"error\":\"boom\"}");
}

// A 204 without a body gives exactly a head event and an end event.
TEST_F(Proxy, EmptyBodyStreamsHeadThenEnd) {
  LoopbackServer server([](const Req&, Conn& c) { c.write(LoopbackServer::response(204, "")); });
  auto [events, answer] = stream(request_args(server.url()));
  ASSERT_TRUE(answer.ok) << answer.body;
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["kind"], "headers");
  EXPECT_EQ(events[1], json::parse(R"({"kind":"end"})"));
}

TEST_F(Proxy, StreamFailuresAndWhereTheyGo) {
  // The server declares ten body bytes, sends three and closes, which leaves the body short.
  LoopbackServer server([](const Req&, Conn& c) {
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
    c.close_after();
  });
  // A guard refusal goes to the channel as well as the answer.
  auto [refused, refused_answer] = stream({{"url", server.url()}, {"method", "GET"}});
  // The refusal text is the same in the answer and in the single error event.
  EXPECT_EQ(refused_answer.body, opt_in("127.0.0.1"));
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0], json({{"kind", "error"}, {"message", opt_in("127.0.0.1")}}));
  // A refused request header is answered without any event.
  auto [bad_header, bad_answer] = stream(request_args(server.url(), {{"headers", {{"Transfer-Encoding", "x"}}}}));
  EXPECT_FALSE(bad_answer.ok);
  EXPECT_EQ(bad_answer.body, "header not allowed: Transfer-Encoding");
  EXPECT_TRUE(bad_header.empty());
  // Neither refusal reached the server, so both happen before any connection is made.
  EXPECT_EQ(server.requests().size(), 0u);
  // A body cut short: the events so far stay, then one error.
  auto [cut, cut_answer] = stream(request_args(server.url()));
  // The short body fails with a general body error. The events are the head, the "abc" chunk and
  // that error.
  EXPECT_EQ(cut_answer.body, "request or response body error");
  ASSERT_EQ(cut.size(), 3u);
  EXPECT_EQ(bytes_text(cut[1]["bytes"]), "abc");
  EXPECT_EQ(cut[2], json({{"kind", "error"}, {"message", "request or response body error"}}));
  // Nothing listening.
  const std::string dead = "http://127.0.0.1:" + std::to_string(server.port() == 1 ? 2 : 1) + "/";
  auto [refused_conn, conn_answer] = stream(request_args(dead));
  // The connection failure's message contains the URL exactly as it was requested.
  EXPECT_EQ(conn_answer.body, "error sending request for url (" + dead + "): connection refused");
  ASSERT_EQ(refused_conn.size(), 1u);
  EXPECT_EQ(refused_conn[0]["kind"], "error");
}

// Closes itself once it has taken a given number of chunk events, as a page that goes away.
class ClosingSink : public test::RecordingSink {
 public:
  // left_ is the number of chunk events still allowed through before the sink closes.
  explicit ClosingSink(int chunks) : left_(chunks) {}
  bool send_json(uint32_t id, const ipc::json& v) override {
    // With 2, the first two chunks pass, and the third marks the sink closed before it is handed
    // on. The test below expects that third chunk not to be recorded.
    if (v.value("kind", "") == "chunk" && left_-- <= 0) closed = true;
    return RecordingSink::send_json(id, v);
  }

 private:
  std::atomic<int> left_;
};

TEST_F(Proxy, ClosedChannelEndsAStreamAndTheServerSeesIt) {
  // The promise tells the test whether the server saw the client close its end.
  std::promise<bool> peer_closed;
  auto closed = peer_closed.get_future();
  LoopbackServer server([&](const Req&, Conn& c) {
    c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    // Generates until the client goes away.
    for (int i = 0; i < 2000 && c.write_chunk("data: token\n\n"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Once writes fail or 2000 chunks have gone out, the server waits for the client to close.
    peer_closed.set_value(c.wait_peer_close(10000));
    c.close_after();
  });
  auto sink = std::make_shared<ClosingSink>(2);
  auto [events, answer] = stream(request_args(server.url()), sink);
  // A closed channel is not an error: the answer is ok with a null body.
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.body, "null");
  ASSERT_EQ(events.size(), 3u);  // headers and two chunks; the third was refused
  EXPECT_EQ(events.back()["kind"], "chunk");
  // The server must see the close within 15 s, which shows the proxy dropped the connection
  // instead of reading on.
  ASSERT_EQ(closed.wait_for(std::chrono::seconds(15)), std::future_status::ready);
  EXPECT_TRUE(closed.get());
}

TEST_F(Proxy, StalledStreamEndsWhenItsChannelCloses) {
  std::promise<bool> peer_closed;
  auto closed = peer_closed.get_future();
  LoopbackServer server([&](const Req&, Conn& c) {
    c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    c.write_chunk("first");
    // The server sends nothing after the first chunk, so only the channel closing can end the
    // stream.
    peer_closed.set_value(c.wait_peer_close(20000));  // then nothing more
    c.close_after();
  });
  auto sink = std::make_shared<test::RecordingSink>();
  // Closes the sink once the head and the first chunk are recorded, while the proxy is still
  // waiting on a silent server.
  std::thread closer([&] {
    sink->wait_for([](const auto& ms) { return ms.size() >= 2; });
    sink->closed = true;
  });
  auto [events, answer] = stream(request_args(server.url()), sink);
  closer.join();
  EXPECT_EQ(answer.body, "null");
  // Only the head and the first chunk were recorded; nothing came after the close.
  EXPECT_EQ(events.size(), 2u);
  ASSERT_EQ(closed.wait_for(std::chrono::seconds(15)), std::future_status::ready);
  EXPECT_TRUE(closed.get());
}

// The other server sits on another port, so "/away" sends the request to a different origin, and
// "/metadata" points at a forbidden address.
TEST_F(Proxy, RedirectsFollowedByHand) {
  LoopbackServer other([](const Req&, Conn& c) { c.write(LoopbackServer::response(200, "other")); });
  LoopbackServer server([&](const Req& r, Conn& c) {
    if (r.target == "/see-other") c.write(LoopbackServer::response(303, "", "Location: /landed\r\n"));
    else if (r.target == "/temporary") c.write(LoopbackServer::response(307, "", "Location: /landed\r\n"));
    else if (r.target == "/away") c.write(LoopbackServer::response(302, "", "Location: " + other.url("/x") + "\r\n"));
    else if (r.target == "/metadata")
      c.write(LoopbackServer::response(302, "moved", "Location: http://169.254.169.254/latest\r\n"));
    else c.write(LoopbackServer::response(200, "landed"));
  });
  // Every header that carries a key: the standard ones and those of the vendors' APIs.
  const json creds = {{"Authorization", "Bearer k"}, {"Cookie", "s=1"},         {"X-Api-Key", "k1"},
                      {"api-key", "k2"},             {"X-Goog-Api-Key", "k3"}, {"X-Keep", "1"}};
  // The names are lower case because has_header compares against a lowered head.
  const char* const credential_names[] = {"authorization", "cookie", "x-api-key", "api-key", "x-goog-api-key"};
  auto args = [&](const std::string& path) {
    return request_args(server.url(path), {{"method", "POST"}, {"headers", creds}, {"body", bytes_json("q")}});
  };
  // Every POST carries all the credential headers, X-Keep and the body "q".
  auto post = [&](const std::string& path) { return call("ai_http_request", args(path)); };

  // 303: a body-less GET; the origin stays, so the credentials go along.
  auto a = post("/see-other");
  ASSERT_TRUE(a.ok) << a.body;
  EXPECT_EQ(bytes_text(json::parse(a.body)["body"]), "landed");
  auto reqs = server.requests();
  // The original POST and the GET that followed the redirect.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].method, "GET");
  EXPECT_EQ(reqs[1].target, "/landed");
  EXPECT_EQ(reqs[1].body, "");
  // Following the 303 drops the body together with its Content-Length.
  EXPECT_FALSE(reqs[1].has_header("content-length"));
  for (const char* name : credential_names) EXPECT_TRUE(reqs[1].has_header(name)) << name;

  // 307 keeps the method and the body.
  ASSERT_TRUE(post("/temporary").ok);
  reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[3].method, "POST");
  EXPECT_EQ(reqs[3].body, "q");

  // Another port is another origin: the credentials stay behind, the rest goes along, whole or streamed.
  auto away = post("/away");
  ASSERT_TRUE(away.ok) << away.body;
  EXPECT_EQ(bytes_text(json::parse(away.body)["body"]), "other");
  // The streamed form follows the same redirect and strips the credentials the same way.
  auto [streamed, streamed_answer] = stream(args("/away"));
  ASSERT_TRUE(streamed_answer.ok) << streamed_answer.body;
  // One request from the whole form and one from the streamed form reached the other origin.
  ASSERT_EQ(other.requests().size(), 2u);
  for (const auto& landed : other.requests()) {
    for (const char* name : credential_names) EXPECT_FALSE(landed.has_header(name)) << name << "\n" << landed.raw;
    EXPECT_EQ(landed.header("x-keep"), "1");
  }

  // A redirect to a forbidden address is not followed: the 3xx itself is the answer.
  auto meta = call("ai_http_request", request_args(server.url("/metadata")));
  ASSERT_TRUE(meta.ok) << meta.body;
  const json m = json::parse(meta.body);
  EXPECT_EQ(m["status"], 302);
  EXPECT_EQ(m["headers"]["location"], "http://169.254.169.254/latest");
  EXPECT_EQ(bytes_text(m["body"]), "moved");
}

TEST_F(Proxy, TenRedirectsAreFollowedNotEleven) {
  LoopbackServer server([](const Req& r, Conn& c) {
    // /r/<left>: redirects until left reaches 0.
    const int left = std::stoi(r.target.substr(3));
    if (left == 0)
      c.write(LoopbackServer::response(200, "end"));
    else
      c.write(LoopbackServer::response(302, "", "Location: /r/" + std::to_string(left - 1) + "\r\n"));
  });
  auto ten = call("ai_http_request", request_args(server.url("/r/10")));
  ASSERT_TRUE(ten.ok) << ten.body;
  EXPECT_EQ(json::parse(ten.body)["status"], 200);
  auto eleven = call("ai_http_request", request_args(server.url("/r/11")));
  EXPECT_FALSE(eleven.ok);
  // From /r/11, ten redirects lead down to /r/1, and /r/1's answer is the eleventh redirect. The
  // error therefore names /r/1, the URL whose answer went past the limit.
  EXPECT_EQ(eleven.body, "error following redirect for url (" + server.url("/r/1") + ")");
}

// A bare listener on a free loopback port, for peers that misbehave below HTTP.
struct RawListener {
  // Binds to port 0 on loopback, then reads back the chosen port into addr. Any failure throws.
  explicit RawListener(int backlog) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("loopback listener");
  }
  ~RawListener() { ::close(fd); }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + path;
  }
  int fd = -1;
  sockaddr_in addr{};
};

TEST_F(Proxy, ConnectLimitCoversOnlyTheConnection) {
  ClientConfigs quick;
  quick.whole.connect_timeout = std::chrono::milliseconds(200);
  configure(quick);

  // A listener whose queue is full drops new connection attempts: the connect limit ends the wait.
  const RawListener full(0);
  const sockaddr_in& sa = full.addr;
  std::vector<int> fillers;
  // The connects are non-blocking so they return at once. The sockets stay open until the timeout
  // has been checked, so the queue stays full.
  for (int i = 0; i < 3; ++i) {
    const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    (void)::connect(c, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    fillers.push_back(c);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the handshakes settle
  const std::string url = full.url("/");
  auto a = call("ai_http_request", request_args(url));
  // The connect limit gives its own message, which is different from the overall answer timeout.
  EXPECT_EQ(a.body, "error sending request for url (" + url + "): timed out connecting");
  for (int c : fillers) ::close(c);

  // A server slower than the connect limit is still waited for.
  LoopbackServer slow([](const Req&, Conn& c) {
    // 400 ms pass before the head, twice the 200 ms connect limit, and the body comes in two parts
    // 300 ms apart. The exchange must still succeed, so the connect limit ends once the connection
    // exists.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nsl");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    c.write("ow");
  });
  auto s = call("ai_http_request", request_args(slow.url()));
  ASSERT_TRUE(s.ok) << s.body;
  EXPECT_EQ(bytes_text(json::parse(s.body)["body"]), "slow");
}

TEST_F(Proxy, WholeAnswerHasATimeLimitAndASizeCap) {
  ClientConfigs small;
  small.whole.overall_timeout = std::chrono::milliseconds(300);
  small.whole.max_body = 1000;
  configure(small);
  // Counts the stalled exchanges that the client ended, not the server.
  std::atomic<int> given_up{0};
  LoopbackServer server([&](const Req& r, Conn& c) {
    if (r.target == "/silent") {
      // A true result means the client hung up on its own, which counts as one exchange given up.
      if (c.wait_peer_close(60000)) ++given_up;
    } else if (r.target == "/stalls") {
      c.write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
      if (c.wait_peer_close(60000)) ++given_up;
    } else if (r.target == "/redirects-to-silent") {
      c.write(LoopbackServer::response(302, "", "Location: /silent\r\n"));
    } else if (r.target == "/at-cap") {
      // A body of exactly the cap and one a single byte over it test the edge of max_body.
      c.write(LoopbackServer::response(200, std::string(1000, 'x')));
    } else if (r.target == "/over-cap") {
      c.write(LoopbackServer::response(200, std::string(1001, 'x')));
    } else {  // chunked, so no length tells in advance
      c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
      // The two chunks come to 1200 bytes, so the cap is only passed while the second chunk
      // arrives.
      c.write_chunk(std::string(600, 'x'));
      c.write_chunk(std::string(600, 'x'));
      c.write_chunk("");
    }
    c.close_after();
  });
  const std::string too_large = "response body larger than the limit of 1000 bytes";
  // For the redirect case the error names /silent, the URL that stalled, not the one first
  // requested. A stalled body gives the general body error instead.
  const std::pair<std::string, std::string> failures[] = {
      {"/silent", "error sending request for url (" + server.url("/silent") + "): timed out waiting for the answer"},
      {"/redirects-to-silent",
       "error sending request for url (" + server.url("/silent") + "): timed out waiting for the answer"},
      {"/stalls", "request or response body error"},
  };
  const auto expect_failures = [&](std::span<const std::pair<std::string, std::string>> cases) {
    for (const auto& [path, text] : cases) {
      auto a = call("ai_http_request", request_args(server.url(path)));
      EXPECT_FALSE(a.ok) << path;
      EXPECT_EQ(a.body, text) << path;
    }
  };
  expect_failures(failures);
  // Waits up to about 20 s (2000 rounds of 10 ms), because the handlers see the client closes on
  // their own threads.
  for (int i = 0; i < 2000 && given_up < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(given_up, 3);

  // The size cap with time to spare: a loaded machine can take longer than the short limit.
  small.whole.overall_timeout = std::chrono::seconds(30);
  configure(small);
  // A declared length over the cap and a chunked body that grows past it fail with the same text.
  const std::pair<std::string, std::string> over_cap[] = {{"/over-cap", too_large}, {"/over-cap-chunked", too_large}};
  expect_failures(over_cap);
  auto at_cap = call("ai_http_request", request_args(server.url("/at-cap")));
  ASSERT_TRUE(at_cap.ok) << at_cap.body;
  // The body array has one entry per byte, so exactly 1000 entries at the cap.
  EXPECT_EQ(json::parse(at_cap.body)["body"].size(), 1000u);

  // A stream hands its body on as it comes, so neither limit is its.
  auto [events, answer] = stream(request_args(server.url("/over-cap-chunked")));
  ASSERT_TRUE(answer.ok) << answer.body;
  size_t streamed = 0;
  for (const auto& e : events)
    if (e["kind"] == "chunk") streamed += e["bytes"].size();
  // 1200 is the two 600-byte chunks; the stream passes the whole body despite the whole-answer cap
  // of 1000.
  EXPECT_EQ(streamed, 1200u);
}

TEST_F(Proxy, APeerThatHangsUpMidBodyIsAnErrorNotASignal) {
  // Reads the head, then resets the connection while the body is still coming: the write that
  // follows must be an error of this request, not a SIGPIPE that ends the program.
  test::DefaultSigpipe sigpipe;
  const RawListener listener(4);
  // The peer accepts once and reads once. A zero-length linger then makes close reset the
  // connection instead of ending it normally.
  std::thread peer([fd = listener.fd] {
    const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    char buf[4096];
    (void)!::recv(c, buf, sizeof buf, 0);
    const linger reset{1, 0};
    ::setsockopt(c, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(c);
  });
  const std::string url = listener.url("/upload");
  auto client = build_pinned_client(true, "127.0.0.1", {});
  ASSERT_TRUE(client);
  // 16 MiB (16u << 20 bytes) is far more than one read takes in, so the client is still writing
  // when the reset arrives.
  auto request = build_proxy_request(*client, "POST", *parse_url(url), std::nullopt,
                                     std::vector<uint8_t>(16u << 20, 'x'));
  ASSERT_TRUE(request);
  ExchangeHandlers handlers;
  auto r = client->run(std::move(*request), handlers);
  // The peer is joined before the result is checked, so its socket is gone in every outcome.
  peer.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "error sending request for url (" + url + "): connection lost before the answer");
}

TEST_F(Proxy, EnvironmentProxiesAreIgnored) {
  LoopbackServer proxy([](const Req&, Conn& c) { c.write(LoopbackServer::response(200, "proxy")); });
  LoopbackServer target([](const Req&, Conn& c) { c.write(LoopbackServer::response(200, "target")); });
  const std::string p = proxy.url("");
  // Every proxy variable points at the proxy server, and NO_PROXY in both cases is removed, so
  // only the client can keep requests off the proxy.
  test::ScopedEnv e1("http_proxy", p), e2("HTTP_PROXY", p), e3("ALL_PROXY", p), e4("all_proxy", p),
      e5("NO_PROXY", std::nullopt), e6("no_proxy", std::nullopt);
  auto a = call("ai_http_request", request_args(target.url()));
  ASSERT_TRUE(a.ok) << a.body;
  EXPECT_EQ(bytes_text(json::parse(a.body)["body"]), "target");
  // The proxy got no connection from either the whole request or the ping.
  EXPECT_EQ(proxy.connections(), 0u);
  auto ping = call("lm_ping", {{"baseUrl", target.url("/v1")}});
  EXPECT_EQ(ping.body, "200");
  EXPECT_EQ(proxy.connections(), 0u);
}

TEST_F(Proxy, UncheckedAddressGetsNoSocket) {
  LoopbackServer server([](const Req&, Conn& c) { c.write(LoopbackServer::response(200, "")); });
  // A client pinned for one name, asked for another: curl would resolve it itself, and no socket opens.
  auto client = build_pinned_client(true, "pinned.test", {*IpAddr::parse("127.0.0.1")});
  ASSERT_TRUE(client);
  auto u = parse_url("http://localhost:" + std::to_string(server.port()) + "/");
  ASSERT_TRUE(u);
  auto req = build_proxy_request(*client, "GET", *u, std::nullopt, std::nullopt);
  ASSERT_TRUE(req);
  ExchangeHandlers handlers;
  auto r = client->run(std::move(*req), handlers);
  ASSERT_FALSE(r);
  // The error names the URL as href() writes it, and the proxy reports that the guard refused the
  // address.
  EXPECT_EQ(r.error(), "error sending request for url (" + u->href() + "): address not allowed by the request guard");
  // The server saw no connection at all, so the refusal happened before any socket was opened.
  EXPECT_EQ(server.connections(), 0u);
}

TEST_F(Proxy, ArgumentRefusals) {
  // Each argument error names the key and the command, followed by the decoder's own text.
  const std::pair<json, std::string> cases[] = {
      {{{"method", "GET"}}, "invalid args `url` for command `ai_http_request`: command ai_http_request missing "
                            "required key url"},
      {{{"url", "http://x/"}, {"method", "GET"}, {"body", {1, 256}}},
       "invalid args `body` for command `ai_http_request`: invalid value: integer `256`, expected u8"},
      {{{"url", "http://x/"}, {"method", "GET"}, {"body", {"a"}}},
       "invalid args `body` for command `ai_http_request`: invalid type: string \"a\", expected u8"},
      {{{"url", "http://x/"}, {"method", "GET"}, {"headers", {{"a", 1}}}},
       "invalid args `headers` for command `ai_http_request`: invalid type: integer `1`, expected a string"},
      {{{"url", "http://x/"}, {"method", "GET"}, {"allowPrivateNetwork", "yes"}},
       "invalid args `allowPrivateNetwork` for command `ai_http_request`: invalid type: string \"yes\", expected a "
       "boolean"},
  };
  for (const auto& [args, text] : cases) EXPECT_EQ(call("ai_http_request", args).body, text);
  // onEvent must be a string in the "__CHANNEL__:ID" form; a bare number is refused.
  auto bad_channel = call("ai_http_stream", {{"url", "http://x/"}, {"method", "GET"}, {"onEvent", "7"}});
  EXPECT_EQ(bad_channel.body, "invalid args `onEvent` for command `ai_http_stream`: invalid channel value `7`, "
                              "expected a string in the `__CHANNEL__:ID` format");
}

TEST_F(Proxy, PingAnswersTheStatus) {
  LoopbackServer server([](const Req& r, Conn& c) {
    if (r.target == "/v1/models") c.write(LoopbackServer::response(200, "{\"data\":[]}"));
    else if (r.target == "/moved/models") c.write(LoopbackServer::response(301, "", "Location: /v1/models\r\n"));
    else if (r.target == "/slow-body/models") {
      c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");  // the body never comes
      c.wait_peer_close(10000);
    } else c.write(LoopbackServer::response(404, "no"));
  });
  // The ping trims spaces and line ends around the base and trailing slashes from it, then adds
  // "/models". A 301 is reported as its status, a head without its body already gives 200, and a
  // base with nothing left after trimming is refused. Guard and scheme refusals give the same
  // texts as the proxy.
  const std::pair<std::string, std::string> cases[] = {
      {server.url("/v1"), "200"},
      {"  " + server.url("/v1//") + "\n", "200"},
      {server.url("/nothing"), "404"},
      {server.url("/moved"), "301"},
      {server.url("/slow-body"), "200"},
      {"///", "empty base url"},
      {" \t ", "empty base url"},
      {"http://metadata/v1", "host not allowed: metadata"},
      {"http://169.254.169.254/v1", "host not allowed: 169.254.169.254"},
      {"ftp://127.0.0.1/", "scheme not allowed: ftp"},
  };
  for (const auto& [base, answer] : cases) EXPECT_EQ(call("lm_ping", {{"baseUrl", base}}).body, answer) << base;
  bool saw_double_slash = false;
  // No target held "//", so trailing slashes were removed before "/models" was joined on.
  for (const auto& r : server.requests()) saw_double_slash = saw_double_slash || r.target.find("//") != std::string::npos;
  EXPECT_FALSE(saw_double_slash);
  // Five bases go to the server, and the refused ones never connect.
  EXPECT_EQ(server.requests().size(), 5u);  // the 301 was not followed
}

TEST_F(Proxy, PingGivesUpOnAServerThatNeverAnswers) {
  ClientConfigs quick;
  quick.ping.overall_timeout = std::chrono::milliseconds(300);
  configure(quick);
  // The server never writes, so only the ping's own overall limit can end the call.
  LoopbackServer server([](const Req&, Conn& c) { c.wait_peer_close(10000); });
  auto a = call("lm_ping", {{"baseUrl", server.url("/v1")}});
  EXPECT_EQ(a.body, "error sending request for url (" + server.url("/v1/models") + "): timed out waiting for the answer");
}

TEST_F(Proxy, FailuresBeforeTheAnswerSayWhy) {
  LoopbackServer server([](const Req&, Conn& c) { c.close_after(); });  // closes without a word
  // TLS spoken to a peer that answers in plain HTTP at once.
  const RawListener plain(4);
  std::thread peer([fd = plain.fd] {
    const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    // The peer answers in plain HTTP at once, closes its sending side, then reads until the client
    // closes.
    const std::string_view reply = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
    (void)!::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::shutdown(c, SHUT_WR);
    char buf[4096];
    while (::recv(c, buf, sizeof buf, 0) > 0) {
    }
    ::close(c);
  });
  const std::string tls = "https://127.0.0.1:" + std::to_string(ntohs(plain.addr.sin_port)) + "/";
  auto [events, answer] = stream(request_args(tls));
  const std::string tls_prefix = "error sending request for url (" + tls + "): TLS: ";
  // Only the prefix is fixed. The TLS library's reason follows it and must not be empty.
  EXPECT_EQ(answer.body.rfind(tls_prefix, 0), 0u) << answer.body;
  EXPECT_GT(answer.body.size(), tls_prefix.size());
  // The single error event carries the same text as the answer.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["message"], answer.body);
  peer.join();
  const std::string gone = server.url("/hang-up");
  // The handler writes nothing and ends the connection, which gives its own message.
  EXPECT_EQ(call("ai_http_request", request_args(gone)).body,
            "error sending request for url (" + gone + "): the server closed the connection without an answer");
}

}  // namespace
}  // namespace vorn::modules::net

namespace vorn::modules::net {
namespace {

TEST(ByteArrays, WrittenAsJsonWritesThem) {
  std::vector<uint8_t> all;
  // 768 bytes in three rounds; each round of 256 covers every byte value once in a different
  // order.
  for (int round = 0; round < 3; ++round)
    for (int v = 0; v < 256; ++v) all.push_back(static_cast<uint8_t>((v * 7 + round) & 0xFF));
  // Every length up to a few hundred, so both the pair loop and the odd tail are covered.
  for (size_t n = 0; n <= 300; ++n) {
    const std::span<const uint8_t> bytes(all.data(), n);
    std::string out = "x";
    append_byte_array(out, bytes);
    // The output must equal the JSON library's dump of the same bytes, added after the text
    // already in the string.
    EXPECT_EQ(out, "x" + json(std::vector<uint8_t>(bytes.begin(), bytes.end())).dump()) << n;
  }
}

}  // namespace
}  // namespace vorn::modules::net
