// The guard inside a network namespace that the test makes: "public" test addresses live on the
// namespace's own loopback, names come from a hosts file and a tiny DNS server of the test, so public
// hosts, rebinding names and cross-host redirects can be exercised without any real network.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "modules/net/net.hpp"
#include "net/loopback_server.hpp"
#include "net/texts.hpp"
#include "support/helpers.hpp"
#include "support/process.hpp"

namespace vorn::modules::net {
namespace {

using ipc::json;
using test::bytes_text;
using test::opt_in;
using test::LoopbackServer;
using Conn = LoopbackServer::Conn;
using Req = LoopbackServer::Request;

constexpr const char* kChildFlag = "VORN_TEST_NET_NAMESPACE";
constexpr const char* kPublic = "203.0.113.7";   // a documentation address: Public to the guard
constexpr const char* kPublic2 = "198.51.100.9";

constexpr const char* kHosts =
    "127.0.0.1 localhost\n"
    "203.0.113.7 public.test\n"
    "203.0.113.7 mixed.test\n"
    "10.0.0.5 mixed.test\n"
    "203.0.113.7 meta.test\n"
    "169.254.169.254 meta.test\n"
    "198.51.100.9 other.test\n";

TEST(NetNamespace, GuardInItsOwnNetwork) {
  if (std::getenv(kChildFlag)) GTEST_SKIP();
  test::TempDir dir;
  dir.write("hosts", kHosts);
  dir.write("resolv.conf", "nameserver 127.0.0.1\noptions timeout:2 attempts:2\n");
  dir.write("nsswitch.conf", "hosts: files dns\n");
  const std::string setup =
      "set -e; ip link set lo up; ip addr add 203.0.113.7/32 dev lo; ip addr add 198.51.100.9/32 dev lo; "
      "ip addr add 10.0.0.5/32 dev lo; "
      "mount --bind \"$D/hosts\" /etc/hosts; mount --bind \"$D/resolv.conf\" /etc/resolv.conf; "
      "mount --bind \"$D/nsswitch.conf\" /etc/nsswitch.conf; exec \"$0\" --gtest_filter='NetNamespaceChild.*'";
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);

  auto run_in = [&](std::vector<std::string> unshare_flags) {
    proc::Spec spec;
    spec.program = "unshare";
    spec.args = std::move(unshare_flags);
    for (const char* a : {"--", "sh", "-c"}) spec.args.emplace_back(a);
    spec.args.push_back(setup);
    spec.args.emplace_back(self);
    spec.env = {{kChildFlag, "1"}, {"D", dir.path().string()}};
    proc::Limits limits;
    limits.timeout = std::chrono::seconds(120);
    return proc::run_captured(spec, limits);
  };
  // As root a plain namespace will do; otherwise a user namespace maps us to root inside.
  auto r = run_in({"--net", "--mount"});
  if (r && r->status.as_code() != 0 && r->out.find("[==========]") == std::string::npos)
    r = run_in({"--map-root-user", "--net", "--mount"});
  ASSERT_TRUE(r) << r.error();
  if (r->out.find("[==========]") == std::string::npos)
    GTEST_SKIP() << "cannot make a network namespace here: " << r->err;
  EXPECT_EQ(r->status.as_code(), 0) << r->out << r->err;
  EXPECT_NE(r->out.find("[  PASSED  ]"), std::string::npos) << r->out;
  EXPECT_EQ(r->out.find("[  FAILED  ]"), std::string::npos) << r->out;
}

// Answers A queries from a table that may change between lookups; every other query gets no answer.
class DnsServer {
 public:
  explicit DnsServer(std::function<std::optional<std::string>(const std::string& name, int lookup)> answer)
      : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(53);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) throw std::runtime_error("dns bind");
    thread_ = std::thread([this] { loop(); });
  }
  ~DnsServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int a_lookups(const std::string& name) {
    std::lock_guard lock(m_);
    return counts_[name];
  }

 private:
  void loop() {
    uint8_t q[512];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      sockaddr_in from{};
      socklen_t flen = sizeof from;
      const ssize_t n = ::recvfrom(fd_, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &flen);
      if (n < 17) continue;
      std::string name;
      size_t i = 12;
      while (i < static_cast<size_t>(n) && q[i] != 0) {
        if (!name.empty()) name += '.';
        name.append(reinterpret_cast<const char*>(q + i + 1), q[i]);
        i += q[i] + 1u;
      }
      const size_t qend = i + 5;
      if (qend > static_cast<size_t>(n)) continue;
      const int qtype = q[i + 1] << 8 | q[i + 2];
      std::optional<std::string> addr;
      if (qtype == 1) {
        int lookup;
        {
          std::lock_guard lock(m_);
          lookup = counts_[name]++;
        }
        addr = answer_(name, lookup);
      }
      std::vector<uint8_t> r(q, q + qend);
      r[2] = 0x81;
      r[3] = addr || qtype != 1 ? 0x80 : 0x83;  // NXDOMAIN for unknown names
      r[6] = 0;
      r[7] = addr ? 1 : 0;
      r[8] = r[9] = r[10] = r[11] = 0;
      if (addr) {
        const uint8_t rr[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 0, 0, 4};
        r.insert(r.end(), rr, rr + sizeof rr);
        uint8_t a[4];
        inet_pton(AF_INET, addr->c_str(), a);
        r.insert(r.end(), a, a + 4);
      }
      ::sendto(fd_, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), flen);
    }
  }

  std::function<std::optional<std::string>(const std::string&, int)> answer_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex m_;
  std::map<std::string, int> counts_;
};

class NetNamespaceChild : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv(kChildFlag)) GTEST_SKIP() << "runs inside the namespace that NetNamespace makes";
    app_.states().manage(std::make_shared<NetState>());
  }
  ipc::Answer request(const std::string& url, bool allow_private = false) {
    return test::call(app_, "ai_http_request",
                      {{"url", url}, {"method", "GET"}, {"allowPrivateNetwork", allow_private}});
  }
  static std::string body(const ipc::Answer& a) { return bytes_text(json::parse(a.body)["body"]); }
  ipc::App app_;
};

TEST_F(NetNamespaceChild, PublicHostsNeedNoOptIn) {
  LoopbackServer server([](const Req&, Conn& c) { c.write(LoopbackServer::response(200, "public")); }, kPublic);
  const std::string port = std::to_string(server.port());
  auto literal = request(server.url());
  ASSERT_TRUE(literal.ok) << literal.body;
  EXPECT_EQ(body(literal), "public");
  auto named = request("http://public.test:" + port + "/");
  ASSERT_TRUE(named.ok) << named.body;
  EXPECT_EQ(body(named), "public");
  auto ping = test::call(app_, "lm_ping", {{"baseUrl", "http://public.test:" + port + "/v1"}});
  EXPECT_EQ(ping.body, "200");

  // One private address among public ones needs the opt-in; a forbidden one is never allowed.
  EXPECT_EQ(request("http://mixed.test:" + port + "/").body, opt_in("mixed.test"));
  EXPECT_TRUE(request("http://mixed.test:" + port + "/", true).ok);
  EXPECT_EQ(request("http://meta.test:" + port + "/", true).body, "host not allowed: meta.test");
  // A metadata name with a trailing dot is not refused by name; its addresses decide (here: none).
  auto dotted = request("http://metadata.:" + port + "/", true);
  EXPECT_EQ(dotted.body.rfind("dns: ", 0), 0u) << dotted.body;
}

TEST_F(NetNamespaceChild, RedirectsFromAPublicHost) {
  LoopbackServer second([](const Req&, Conn& c) { c.write(LoopbackServer::response(200, "second")); }, kPublic2);
  LoopbackServer private_server([](const Req&, Conn& c) { c.write(LoopbackServer::response(200, "private")); },
                                "10.0.0.5");
  const std::string p2 = std::to_string(second.port());
  const std::string pp = std::to_string(private_server.port());
  LoopbackServer first(
      [&](const Req& r, Conn& c) {
        std::string to;
        if (r.target == "/to-private") to = "http://10.0.0.5:" + pp + "/";
        if (r.target == "/to-other-name") to = "http://other.test:" + p2 + "/";
        if (r.target == "/to-public-literal") to = "http://198.51.100.9:" + p2 + "/";
        if (r.target == "/to-same-name") to = "http://public.test:" + p2 + "/";
        c.write(LoopbackServer::response(302, "moved", "Location: " + to + "\r\n"));
      },
      kPublic);
  const std::string base = "http://public.test:" + std::to_string(first.port());
  auto status = [](const ipc::Answer& a) { return a.ok ? json::parse(a.body)["status"].get<int>() : -1; };

  EXPECT_EQ(status(request(base + "/to-private")), 302);
  EXPECT_EQ(private_server.connections(), 0u);
  EXPECT_EQ(status(request(base + "/to-other-name")), 302);
  EXPECT_EQ(second.connections(), 0u);
  auto literal = request(base + "/to-public-literal");
  EXPECT_EQ(status(literal), 200);
  EXPECT_EQ(body(literal), "second");
  // The same name on another port keeps its checked address (the second server shares it only by port).
  LoopbackServer same_name([](const Req&, Conn& c) { c.write(LoopbackServer::response(200, "same-name")); },
                           kPublic, second.port());
  auto same = request(base + "/to-same-name");
  EXPECT_EQ(status(same), 200) << same.body;
  EXPECT_EQ(body(same), "same-name");
  // With the opt-in, another name is resolved and checked, then followed.
  auto other = request(base + "/to-other-name", true);
  EXPECT_EQ(status(other), 200);
  EXPECT_EQ(body(other), "second");
}

TEST_F(NetNamespaceChild, ASecondLookupCannotSwapTheAddress) {
  // The first answer is public, every later one points at a private server on the same port.
  DnsServer dns([](const std::string& name, int lookup) -> std::optional<std::string> {
    if (name != "flip.test") return std::nullopt;
    return lookup == 0 ? kPublic : "127.0.0.1";
  });
  LoopbackServer pub(
      [](const Req& r, Conn& c) {
        if (r.target == "/again")
          c.write(LoopbackServer::response(302, "", "Location: /final\r\n"));
        else
          c.write(LoopbackServer::response(200, "public"));
      },
      kPublic);
  LoopbackServer priv([](const Req&, Conn& c) { c.write(LoopbackServer::response(200, "private")); }, "127.0.0.1",
                      pub.port());
  const std::string url = "http://flip.test:" + std::to_string(pub.port());
  auto a = request(url + "/again");
  ASSERT_TRUE(a.ok) << a.body;
  EXPECT_EQ(body(a), "public");
  EXPECT_EQ(pub.requests().size(), 2u);  // the redirect stayed on the pinned address
  EXPECT_EQ(priv.connections(), 0u);
  EXPECT_EQ(dns.a_lookups("flip.test"), 1);
  // The next request looks up again, gets the private address, and is refused without the opt-in.
  EXPECT_EQ(request(url + "/").body, opt_in("flip.test"));
  EXPECT_EQ(priv.connections(), 0u);
}

}  // namespace
}  // namespace vorn::modules::net
