// The URL parser against Node's WHATWG URL as the oracle, and the fault texts of failures.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "modules/net/url.hpp"
#include "support/ipc.hpp"
#include "support/process.hpp"

namespace vorn::modules::net {
namespace {

using ipc::json;

// The case file holds one entry per case, either an input string or an [input, base] pair, and the
// same path goes to the oracle script so both sides read the cases in the same order.
const std::string kCases = std::string(VORN_TEST_FIXTURES) + "/net/url_cases.json";
const std::string kOracle = std::string(VORN_TEST_FIXTURES) + "/net/url_oracle.mjs";

json load_cases() {
  std::ifstream f(kCases);
  std::stringstream ss;
  ss << f.rdbuf();
  return json::parse(ss.str());
}

// Builds the fields in Node's URL shape so the two sides compare as JSON: a missing port, query or
// fragment becomes an empty string, and an empty query or fragment is dropped the same way.
json our_view(const Url& u) {
  return {{"href", u.href()},
          {"protocol", u.scheme + ":"},
          {"username", u.username},
          {"password", u.password},
          {"hostname", u.host.value_or("")},
          {"port", u.port ? std::to_string(*u.port) : ""},
          {"pathname", u.pathname()},
          {"search", u.query && !u.query->empty() ? "?" + *u.query : ""},
          {"hash", u.fragment && !u.fragment->empty() ? "#" + *u.fragment : ""}};
}

// The oracle prints one JSON array with an entry per case; a failing parse on either side becomes
// null, so failures match too.
TEST(UrlOracle, EveryCaseMatchesNodeUrl) {
  auto node = proc::find_executable("node");
  ASSERT_TRUE(node) << "node is needed as the URL oracle (scripts/install-deps installs it)";
  proc::Spec spec;
  spec.program = node->string();
  spec.args = {kOracle, kCases};
  auto run = proc::run_captured(spec, proc::Limits{});
  ASSERT_TRUE(run) << run.error();
  ASSERT_EQ(run->status.as_code(), 0) << run->err;
  const json expected = json::parse(run->out);
  const json cases = load_cases();
  // Equal sizes are required before indexing expected[i] by the case index.
  ASSERT_EQ(expected.size(), cases.size());

  size_t mismatches = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const json& c = cases[i];
    const std::string input = c.is_array() ? c[0].get<std::string>() : c.get<std::string>();
    // Only a placeholder, since both branches below assign got.
    Result<Url> got = err("no base");
    if (c.is_array()) {
      auto base = parse_url(c[1].get<std::string>());
      // A base that fails to parse means the case itself is broken, so the test stops.
      ASSERT_TRUE(base) << c.dump();
      got = parse_url(input, &*base);
    } else {
      got = parse_url(input);
    }
    const json ours = got ? our_view(*got) : json(nullptr);
    // Mismatches are counted, not asserted, so one run reports every differing case.
    if (ours != expected[i]) {
      ++mismatches;
      ADD_FAILURE() << "case " << c.dump() << "\n  node: " << expected[i].dump()
                    << "\n  ours: " << (got ? ours.dump() : "failure: " + got.error());
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

// A failure must carry the exact fault text, not merely fail.
TEST(UrlParser, FailuresNameTheFault) {
  const std::pair<const char*, const char*> cases[] = {
      {"/relative", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"http://", "empty host"},
      {"http://user@/", "empty host"},
      {"http://:80/", "empty host"},
      {"http://x:65536/", "invalid port number"},
      {"http://x:8a/", "invalid port number"},
      {"http://1.2.3.4.5/", "invalid IPv4 address"},
      {"http://0x100.1.1.1/", "invalid IPv4 address"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
      {"http://exa%mple.com/", "invalid domain character"},
      {"http://a\xe2\x80\x8d" "b.com/", "invalid international domain name"},
      // A label of Arabic-Indic digits breaks the bidi rule that UTS 46 applies here (Node lets it pass).
      {"http://\xd9\xa1\xd9\xa2.com/", "invalid international domain name"},
  };
  for (const auto& [input, fault] : cases) {
    auto u = parse_url(input);
    ASSERT_FALSE(u) << input;
    EXPECT_EQ(u.error(), fault) << input;
  }
  // "mailto:a" parses to an opaque-path URL, so a relative input against it must fail with its own
  // fault.
  auto opaque = parse_url("mailto:a");
  ASSERT_TRUE(opaque);
  auto rel = parse_url("x", &*opaque);
  ASSERT_FALSE(rel);
  EXPECT_EQ(rel.error(), "relative URL with a cannot-be-a-base base");
}

TEST(UrlParser, LiteralHostsCarryTheirAddress) {
  // A single decimal number is one 32-bit IPv4 value: 2130706433 is 0x7F000001, which gives
  // 127.0.0.1.
  auto v4 = parse_url("http://2130706433/");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->host_kind, HostKind::Ipv4);
  EXPECT_EQ(*v4->host, "127.0.0.1");
  EXPECT_EQ(v4->ip[0], 127);
  EXPECT_EQ(v4->ip[3], 1);
  auto v6 = parse_url("http://[::FFFF:169.254.169.254]:81/x");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host_kind, HostKind::Ipv6);
  EXPECT_EQ(*v6->host, "[::ffff:a9fe:a9fe]");
  EXPECT_EQ(v6->ip[10], 0xFF);
  EXPECT_EQ(v6->ip[12], 169);
  EXPECT_EQ(v6->port_or_default(), 81);
  // With no port given, port_or_default falls back to 443 for https.
  auto named = parse_url("https://Example.COM/");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->host_kind, HostKind::Domain);
  EXPECT_EQ(named->port_or_default(), 443);
}

}  // namespace
}  // namespace vorn::modules::net
