// The guard's tables: address classes, URL checks, the combined address check, redirect decisions
// and request-header filtering.
#include <gtest/gtest.h>

#include "modules/net/client.hpp"
#include "modules/net/guard.hpp"
#include "net/texts.hpp"

namespace vorn::modules::net {
namespace {

using test::opt_in;

// Parses an address literal for a test table. A parse failure is recorded together with the
// offending text, and the test then goes on with a default IpAddr, so one bad row does not hide
// the rows after it.
IpAddr ip(const char* text) {
  auto a = IpAddr::parse(text);
  EXPECT_TRUE(a) << text;
  return a.value_or(IpAddr{});
}

// Does the same for URLs. A failed parse records the text and returns a default Url, so the
// remaining cases still run.
Url url(const char* text) {
  auto u = parse_url(text);
  EXPECT_TRUE(u) << text;
  return u ? *u : Url{};
}

TEST(Guard, ClassifiesEveryRange) {
  using C = AddressClass;
  const std::pair<const char*, AddressClass> cases[] = {
      {"8.8.8.8", C::Public},           {"203.0.113.7", C::Public},        {"100.63.255.255", C::Public},
      {"100.64.0.0", C::Private},       {"100.127.255.255", C::Private},   {"100.128.0.0", C::Public},
      {"172.15.0.1", C::Public},        {"172.16.0.1", C::Private},        {"172.31.255.255", C::Private},
      {"172.32.0.1", C::Public},        {"198.17.0.1", C::Public},         {"198.18.0.1", C::Private},
      {"198.19.255.255", C::Private},   {"198.20.0.1", C::Public},         {"10.0.0.5", C::Private},
      {"192.168.1.1", C::Private},      {"192.169.0.1", C::Public},        {"127.0.0.1", C::Loopback},
      {"127.255.255.254", C::Loopback}, {"0.0.0.0", C::Loopback},          {"0.0.0.1", C::Public},
      {"255.255.255.255", C::Loopback}, {"224.0.0.1", C::Loopback},        {"239.255.255.250", C::Loopback},
      {"240.0.0.1", C::Public},         {"169.254.169.254", C::Forbidden}, {"169.254.0.1", C::Forbidden},
      {"::", C::Loopback},              {"::1", C::Loopback},              {"::2", C::Public},
      {"ff02::1", C::Loopback},         {"fe80::1", C::Forbidden},         {"febf::1", C::Forbidden},
      {"fec0::1", C::Public},           {"fd12::1", C::Private},           {"fc00::1", C::Private},
      {"fd00:ec2::254", C::Forbidden},  {"fd00:ec3::1", C::Private},       {"2001:db8::1", C::Public},
      {"::ffff:127.0.0.1", C::Loopback}, {"::ffff:169.254.169.254", C::Forbidden},
      {"::ffff:10.1.2.3", C::Private},  {"::ffff:8.8.8.8", C::Public},     {"::127.0.0.1", C::Public},
  };
  // The literal is streamed into each failure message, so a mismatch names its row.
  for (const auto& [text, cls] : cases) EXPECT_EQ(classify_ip(ip(text)), cls) << text;
}

// Names are compared whole and without regard to case. A trailing dot, an extra leading label or
// an extra trailing label each make a different name, and none of them matches.
TEST(Guard, MetadataNamesMatchWholeAndInAnyCase) {
  EXPECT_TRUE(is_metadata_host("metadata"));
  EXPECT_TRUE(is_metadata_host("METADATA"));
  EXPECT_TRUE(is_metadata_host("metadata.google.internal"));
  EXPECT_TRUE(is_metadata_host("Metadata.Azure.Com"));
  EXPECT_FALSE(is_metadata_host("metadata."));
  EXPECT_FALSE(is_metadata_host("x.metadata"));
  EXPECT_FALSE(is_metadata_host("metadata.google.internal.evil"));
}

// Each input must fail with exactly this text. Messages carry the scheme or host in lower case, so
// "METADATA" comes back as "metadata". Parse failures keep the parser's own reason behind an
// "invalid url: " prefix.
TEST(Guard, UrlCheckRefusals) {
  const std::pair<const char*, const char*> cases[] = {
      {"ftp://example.com/", "scheme not allowed: ftp"},
      {"file:///etc/passwd", "scheme not allowed: file"},
      {"javascript:alert(1)", "scheme not allowed: javascript"},
      {"http://user@example.com/", "userinfo in url is not allowed"},
      {"http://user:pw@example.com/", "userinfo in url is not allowed"},
      {"http://:pw@example.com/", "userinfo in url is not allowed"},
      {"http://METADATA/x", "host not allowed: metadata"},
      {"http://metadata.google.internal/computeMetadata/v1/", "host not allowed: metadata.google.internal"},
      {"http://[::1/", "invalid url: invalid IPv6 address"},
      {"http://x:99999/", "invalid url: invalid port number"},
      {"example.com/v1", "invalid url: relative URL without a base"},
      {"http:///", "invalid url: empty host"},
  };
  // An input that is wrongly accepted stops the test here, so error() is only ever read from a
  // failed result.
  for (const auto& [input, text] : cases) {
    auto r = check_proxy_url(input);
    ASSERT_FALSE(r) << input;
    EXPECT_EQ(r.error(), text) << input;
  }
  // These inputs pass the URL check: an upper-case scheme, an empty userinfo before '@', a
  // metadata name with a trailing dot (which is not matched by name), and loopback literals or
  // names. Address classes are judged by the address checks, not by this one.
  for (const char* ok : {"HTTP://127.0.0.1:8080/v1", "https://api.example.com/v1", "http://@example.com/",
                         "http://metadata./", "http://localhost:11434"})
    EXPECT_TRUE(check_proxy_url(ok)) << ok;
}

TEST(Guard, AddressCheckCombinesClasses) {
  // Fixes the host name, so every expected message can be compared against "h.test".
  auto judged = [](std::vector<IpAddr> addrs, bool allow) { return judge_addresses("h.test", addrs, allow); };

  // One private address among public ones makes the whole host need the opt-in. With the opt-in,
  // every address comes back in the order it was given.
  auto mixed = judged({ip("10.0.0.5"), ip("8.8.8.8")}, false);
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error(), opt_in("h.test"));
  auto mixed_ok = judged({ip("10.0.0.5"), ip("8.8.8.8")}, true);
  ASSERT_TRUE(mixed_ok);
  EXPECT_EQ(*mixed_ok, (std::vector<IpAddr>{ip("10.0.0.5"), ip("8.8.8.8")}));

  // A forbidden address refuses the host whether or not the opt-in is given. The refusal names the
  // host, not the address.
  for (bool allow : {false, true}) {
    auto meta = judged({ip("8.8.8.8"), ip("169.254.169.254")}, allow);
    ASSERT_FALSE(meta);
    EXPECT_EQ(meta.error(), "host not allowed: h.test");
  }
  // A mapped loopback address is refused without the opt-in, and a mapped forbidden one is refused
  // even with it. An empty list counts as a lookup failure, and a list of public addresses passes
  // with both entries.
  EXPECT_FALSE(judged({ip("::ffff:127.0.0.1")}, false));
  EXPECT_EQ(judged({ip("::ffff:169.254.169.254")}, true).error(), "host not allowed: h.test");
  EXPECT_EQ(judged({}, true).error(), "dns: no addresses");
  EXPECT_EQ(judged({ip("8.8.4.4"), ip("1.1.1.1")}, false)->size(), 2u);
}

// This resolver records a failure whenever it is called, which proves that literal hosts are
// classified without any lookup.
TEST(Guard, LiteralsAreJudgedWithoutALookup) {
  Resolver must_not_run = [](const std::string& h) -> Result<std::vector<IpAddr>> {
    ADD_FAILURE() << "resolved " << h;
    return err("no");
  };
  // Bracketed IPv6 literals are accepted as hosts, and the messages quote them with their
  // brackets.
  EXPECT_EQ(check_host_addresses("127.0.0.1", false, must_not_run).error(),
            opt_in("127.0.0.1"));
  EXPECT_EQ(check_host_addresses("[::1]", false, must_not_run).error(), opt_in("[::1]"));
  EXPECT_TRUE(check_host_addresses("[::1]", true, must_not_run));
  EXPECT_EQ(check_host_addresses("169.254.169.254", true, must_not_run).error(), "host not allowed: 169.254.169.254");
  EXPECT_EQ(check_host_addresses("[fd00:ec2::254]", true, must_not_run).error(), "host not allowed: [fd00:ec2::254]");
  // The parser turns the one-number form into the dotted literal that the check then judges.
  auto decimal = check_proxy_url("http://2130706433/");
  ASSERT_TRUE(decimal);
  EXPECT_EQ(check_host_addresses(*decimal->host, false, must_not_run).error(),
            opt_in("127.0.0.1"));
  // The octal dotted form is parsed to the same forbidden address, and the refusal shows the
  // dotted decimal text.
  auto octal = check_proxy_url("http://0251.0376.0251.0376/");
  ASSERT_TRUE(octal);
  EXPECT_EQ(check_host_addresses(*octal->host, true, must_not_run).error(), "host not allowed: 169.254.169.254");
  // A mapped IPv6 literal keeps its hex text and brackets in the message, and it is still judged
  // Forbidden.
  auto mapped = check_proxy_url("http://[::ffff:a9fe:a9fe]/");
  ASSERT_TRUE(mapped);
  EXPECT_EQ(check_host_addresses(*mapped->host, true, must_not_run).error(),
            "host not allowed: [::ffff:a9fe:a9fe]");

  // A resolver error reaches the caller behind a "dns: " prefix.
  Resolver failing = [](const std::string&) -> Result<std::vector<IpAddr>> { return err("Name or service not known"); };
  EXPECT_EQ(check_host_addresses("nowhere.test", true, failing).error(), "dns: Name or service not known");
}

// The redirect comes from a host pinned to one public address. The resolver answers two names, one
// of them with a forbidden address among its answers, and fails for every other name.
TEST(Guard, RedirectDecisions) {
  const Url from = url("http://api.test:8080/v1");
  PinnedHosts base{{"api.test", {ip("8.8.8.8")}}};
  size_t lookups = 0;
  Resolver resolver = [&](const std::string& h) -> Result<std::vector<IpAddr>> {
    ++lookups;
    if (h == "meta.test") return std::vector<IpAddr>{ip("8.8.8.8"), ip("169.254.169.254")};
    if (h == "other.test") return std::vector<IpAddr>{ip("10.1.1.1")};
    return err("Name or service not known");
  };
  using A = RedirectAction;
  struct Case {
    const char* next;
    bool allow;
    A action;
  };
  // Host text that matches the pinned name is followed without a lookup, even with another scheme
  // or port. Other names and literals are judged by the opt-in flag. Forbidden addresses, a
  // metadata name, a bad scheme, userinfo and a failed lookup each stop the redirect, even with
  // the opt-in.
  const Case cases[] = {
      {"https://api.test/v2", false, A::Follow},  // same host text, other scheme and port
      {"http://api.test:9/x", false, A::Follow},
      {"http://other.test/", false, A::Stop},
      {"http://other.test/", true, A::Follow},
      {"http://meta.test/", true, A::Stop},
      {"http://gone.test/", true, A::Stop},
      {"http://10.0.0.1/", false, A::Stop},
      {"http://10.0.0.1/", true, A::Follow},
      {"http://8.8.4.4/", false, A::Follow},
      {"http://169.254.169.254/", true, A::Stop},
      {"http://[fe80::1]/", true, A::Stop},
      {"http://metadata/", true, A::Stop},
      {"ftp://api.test/", true, A::Stop},
      {"http://u:p@api.test/", true, A::Stop},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh copy of the pins, so a name pinned by one case cannot change
    // the next.
    PinnedHosts pinned = base;
    auto d = proxy_redirect_policy(c.allow, from, url(c.next), 1, pinned, resolver);
    EXPECT_EQ(d.action, c.action) << c.next << " allow=" << c.allow;
  }
  // Following a redirect to a new name stores that name's checked addresses in the pins. Later
  // requests to it then use these addresses.
  PinnedHosts pinned = base;
  ASSERT_EQ(proxy_redirect_policy(true, from, url("http://other.test/"), 1, pinned, resolver).action, A::Follow);
  EXPECT_EQ(pinned["other.test"], std::vector<IpAddr>{ip("10.1.1.1")});

  // Ten redirects are followed; the eleventh answer ends the request.
  EXPECT_EQ(proxy_redirect_policy(false, from, url("http://api.test:8080/n"), 10, pinned, resolver).action, A::Follow);
  auto d = proxy_redirect_policy(false, from, url("http://api.test:8080/n"), 11, pinned, resolver);
  // Going past the limit yields an Error action with its own message, not a plain Stop.
  EXPECT_EQ(d.action, A::Error);
  EXPECT_EQ(d.error, "too many redirects");
}

// An origin is scheme, host and port with the default port filled in, so https without a port
// equals https on 443. The path and query are ignored.
TEST(Guard, CredentialsFollowOnlyWithinTheOrigin) {
  EXPECT_TRUE(same_origin(url("https://a.test/x"), url("https://a.test:443/y?z")));
  EXPECT_FALSE(same_origin(url("https://a.test/"), url("http://a.test/")));
  EXPECT_FALSE(same_origin(url("http://a.test/"), url("http://a.test:81/")));
  EXPECT_FALSE(same_origin(url("http://a.test/"), url("http://b.test/")));
}

// Refusals come in three kinds: names the filter reserves, values holding CR, LF or NUL, and names
// or values the header parser rejects. The exact texts tell them apart; for example, \x01 and \x7f
// give the parse failure, not the control-byte message.
TEST(Guard, RequestHeaderFilter) {
  using M = std::map<std::string, std::string>;
  const std::pair<M, const char*> refusals[] = {
      {{{"Content-Length", "3"}}, "header not allowed: Content-Length"},
      {{{"HOST", "x"}}, "header not allowed: HOST"},
      {{{"Transfer-Encoding", "chunked"}}, "header not allowed: Transfer-Encoding"},
      {{{"expect", "100-continue"}}, "header not allowed: expect"},
      {{{"Proxy-Authorization", "x"}}, "header not allowed: Proxy-Authorization"},
      {{{"X-A", "a\r\nInjected: 1"}}, "header value contains control bytes: X-A"},
      {{{"X-A", std::string("a\0b", 3)}}, "header value contains control bytes: X-A"},
      {{{"Bad Name", "x"}}, "invalid HTTP header name"},
      {{{"", "x"}}, "invalid HTTP header name"},
      {{{"X-A", "a\x01"}}, "failed to parse header value"},
      {{{"X-A", "a\x7f"}}, "failed to parse header value"},
  };
  for (const auto& [headers, text] : refusals) {
    auto r = filter_request_headers(headers);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), text);
  }
  // Accepted headers come back with lower-case names in the input map's order. Tabs and UTF-8
  // bytes stay in the values.
  auto ok = filter_request_headers({{"Authorization", "Bearer k"}, {"X-Tab", "a\tb"}, {"X-Latin", "caf\xc3\xa9"}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (HeaderList{{"authorization", "Bearer k"}, {"x-latin", "caf\xc3\xa9"}, {"x-tab", "a\tb"}}));
  // Two names that differ only in case become one header. Which value survives is not checked
  // here.
  auto collapsed = filter_request_headers({{"X-Key", "1"}, {"x-key", "2"}});
  ASSERT_TRUE(collapsed);
  EXPECT_EQ(collapsed->size(), 1u);
}

// A client pinned to a loopback literal is enough for building requests. Methods are checked as
// HTTP tokens: '!', '-' and lower case pass, while a space, empty text, CRLF or '(' is refused
// with one message.
TEST(Guard, MethodTokens) {
  auto client = build_pinned_client(false, "127.0.0.1", {});
  ASSERT_TRUE(client);
  const Url u = url("http://127.0.0.1/");
  for (const char* m : {"GET", "get", "PROPFIND", "M-SEARCH", "x!y"})
    EXPECT_TRUE(build_proxy_request(*client, m, u, std::nullopt, std::nullopt)) << m;
  for (const char* m : {"GE T", "", "GET\r\n", "G(ET"}) {
    auto r = build_proxy_request(*client, m, u, std::nullopt, std::nullopt);
    ASSERT_FALSE(r) << m;
    EXPECT_EQ(r.error(), "invalid HTTP method");
  }
}

}  // namespace
}  // namespace vorn::modules::net
