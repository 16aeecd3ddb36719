// The updater against a loopback HTTPS server with a certificate and a signing key made for the run.
#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "harness.hpp"
#include "support/helpers.hpp"
#include "support/process.hpp"
#include "support/text.hpp"
#include "platform/paths.hpp"
#include "webview/plugins/plugins.hpp"
#include "webview/plugins/updater.hpp"

namespace vorn::webview::plugins::update {
namespace {

using test::TempDir;

// Both the key file and the signature file are base64 twice over: each binary payload line is
// encoded, and then the whole text is encoded again.
std::string b64(std::string_view s) { return text::base64_encode(s); }
// Wraps raw bytes in a std::string so keys, ids and signatures can be joined with text; zero bytes
// are kept because the length is passed explicitly.
std::string bytes(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// A fresh Ed25519 key pair and random 8-byte key id per instance. The test writes public-key and
// signature files from them in the layout the updater parses.
struct Key {
  uint8_t pk[crypto_sign_PUBLICKEYBYTES];
  uint8_t sk[crypto_sign_SECRETKEYBYTES];
  uint8_t id[8];
  Key() {
    // If sodium_init fails, the test fails, but construction still goes on.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
    randombytes_buf(id, sizeof id);
  }
  // Base64 of the public-key file, as the build setting holds it.
  std::string public_file() const {
    // The payload is the tag "Ed", the 8-byte id and the 32-byte public key, base64 encoded on the
    // line under the untrusted comment.
    return b64("untrusted comment: minisign public key\n" + b64("Ed" + bytes(id, 8) + bytes(pk, 32)) + "\n");
  }
  // Base64 of a prehashed signature file over data.
  std::string sign(std::string_view data) const {
    uint8_t h[crypto_generichash_BYTES_MAX];
    // Prehashed: the data is hashed with BLAKE2b at its 64-byte maximum, and the hash is signed,
    // not the data.
    crypto_generichash(h, sizeof h, reinterpret_cast<const uint8_t*>(data.data()), data.size(), nullptr, 0);
    uint8_t sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, h, sizeof h, sk);
    const std::string comment = "timestamp:1700000000\tfile:vorn";
    // The global signature covers the data signature followed by the trusted comment. Editing the
    // comment breaks it even though the data signature still matches, which the UpdateKeys test
    // relies on.
    const std::string global_msg = bytes(sig, sizeof sig) + comment;
    uint8_t global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const uint8_t*>(global_msg.data()), global_msg.size(), sk);
    // The file has four lines: untrusted comment, "ED" + id + data signature, trusted comment,
    // global signature.
    return b64("untrusted comment: signature from minisign secret key\n" + b64("ED" + bytes(id, 8) + bytes(sig, sizeof sig)) +
               "\ntrusted comment: " + comment + "\n" + b64(bytes(global, sizeof global)) + "\n");
  }
};

// An ASSERT here returns only from this helper, so a caller such as the ReleaseServer constructor
// carries on after a failed command.
void run(const std::vector<std::string>& args) {
  proc::Spec spec;
  spec.program = args[0];
  spec.args.assign(args.begin() + 1, args.end());
  auto r = proc::run_captured(spec, {});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->status.as_code(), 0) << r->err;
}

// A release folder served over HTTPS at https://127.0.0.1:<port>/.
class ReleaseServer {
 public:
  ReleaseServer() {
    run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
         "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", (dir_ / "key.pem").string(), "-out",
         cert().string()});
    dir_.mkdir("www");
    proc::Spec spec;
    spec.program = std::string(VORN_TEST_FAKE_BIN) + "/https-release-server";
    spec.args = {(dir_ / "www").string(), cert().string(), (dir_ / "key.pem").string()};
    proc::Stdio io;
    // The server's stderr goes to the test output.
    io.err = proc::Io::Inherit;
    auto c = proc::Child::spawn(spec, io);
    EXPECT_TRUE(c) << c.error();
    // Holding the child for the fixture's lifetime keeps the server running through the test.
    child_.emplace(std::move(*c));
    const int fd = child_->take_stdout();
    std::string line;
    char ch;
    while (read(fd, &ch, 1) == 1 && ch != '\n') line += ch;
    close(fd);
    base_ = "https://127.0.0.1:" + line + "/";
  }
  // The same certificate is served by the server and trusted by the updater through ca_file.
  std::filesystem::path cert() const { return dir_ / "cert.pem"; }
  const std::string& base() const { return base_; }
  void put(const std::string& name, const std::string& content) { dir_.write("www/" + name, content); }
  // Whether the client of a ".stall" file hangs up within the limit.
  bool hung_up(const std::string& name, std::chrono::seconds limit) const {
    // The server creates "<name>.hungup" when the client drops. It is polled every 50 ms, with one
    // last check after the deadline so a marker made at the end still counts.
    const auto marker = dir_ / "www" / (name + ".hungup");
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (std::filesystem::exists(marker)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::filesystem::exists(marker);
  }

 private:
  TempDir dir_;
  std::optional<proc::Child> child_;
  std::string base_;
};

class UpdaterTest : public ::testing::Test {
 protected:
  ReleaseServer server;
  Key key;
  TempDir home;
  // 200000 + 11 = 200011 bytes, the size the progress test expects.
  std::string package = std::string(200000, 'p') + "new program";

  // Publishes version with the package (as `name`) and a signature of `signed_content`.
  void publish(const std::string& version, const std::string& served, const std::string& signed_content,
               const std::string& name = "vorn.bin") {
    // What is served and what is signed are separate, so a test can serve bytes whose signature
    // covers other bytes.
    server.put(name, served);
    // Only linux-x86_64 is listed. Its url points at the served file and its signature covers
    // signed_content.
    nlohmann::json m = {{"version", version},
                        {"notes", "Fixes."},
                        {"pub_date", "2026-12-01T00:00:00Z"},
                        {"platforms", {{"linux-x86_64", {{"url", server.base() + name}, {"signature", key.sign(signed_content)}}}}}};
    server.put("latest.json", m.dump());
  }
  Settings settings(std::string pubkey = "") {
    Settings s;
    s.endpoint = server.base() + "latest.json";
    // An empty argument selects this fixture's own key, so a case with "" checks with the matching
    // key.
    s.pubkey = pubkey.empty() ? key.public_file() : pubkey;
    s.current_version = "0.8.5";
    // Each call rewrites the target to "old program", the text tests compare against to show
    // nothing was installed.
    s.target = home.write("vorn", "old program");
    s.ca_file = server.cert().string();
    return s;
  }
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(UpdaterTest, AValidSignedPackageReplacesTheProgramWithProgress) {
  publish("v0.9.0", package, package);
  Updater u(settings());
  auto found = u.check();
  ASSERT_TRUE(found) << found.error();
  // The outer result is the check succeeding; the inner optional is an update existing. The
  // manifest said "v0.9.0", but "0.9.0" is expected.
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->version, "0.9.0");
  EXPECT_EQ((*found)->current_version, "0.8.5");
  EXPECT_EQ((*found)->notes, "Fixes.");
  std::optional<uint64_t> total;
  size_t chunks = 0;
  bool finished = false;
  // Callbacks in order: total length (may be absent), each chunk's size, and completion.
  Progress p{[&](std::optional<uint64_t> n) { total = n; }, [&](size_t n) { chunks += n; }, [&] { finished = true; }};
  const auto st = u.download_and_install(p);
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(total, package.size());
  // The chunk sizes must add up to the whole 200011-byte package.
  EXPECT_EQ(chunks, package.size());
  EXPECT_TRUE(finished);
  EXPECT_EQ(read(u.settings().target), package);
}

TEST_F(UpdaterTest, APackageThatFailsItsSignatureIsNeverInstalled) {
  Key other;
  struct Case {
    const char* name;
    std::string served;
    std::string pubkey;
    const char* error;
  } cases[] = {
      {"tampered", package + "!", "", "the update's signature does not match"},
      {"wrong key", package, other.public_file(), "the update was signed with another key"},
  };
  // Each case republishes and builds a new Updater, so no state passes between cases.
  for (const auto& c : cases) {
    publish("0.9.0", c.served, package);
    Updater u(settings(c.pubkey));
    ASSERT_TRUE(u.check()) << c.name;
    bool finished = false;
    // Only the completion callback is set, so the test can see it never fires when verification
    // fails.
    const auto st = u.download_and_install({nullptr, nullptr, [&] { finished = true; }});
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error(), c.error) << c.name;
    EXPECT_FALSE(finished) << c.name;
    EXPECT_EQ(read(u.settings().target), "old program") << c.name;
  }
}

TEST_F(UpdaterTest, ADownloadCancelledFromAnotherThreadEndsWithoutInstallingAndNoLaterOneStarts) {
  // The server sends half the package, then holds the rest back until the client hangs up.
  publish("0.9.0", package, package, "vorn.bin.stall");
  Updater u(settings());
  ASSERT_TRUE(u.check());
  std::promise<void> started;
  // The thread blocks until the first progress callback, then cancels while download_and_install
  // is stuck on the stalled transfer.
  std::thread canceller([&, arrived = started.get_future()] {
    arrived.wait();
    u.cancel();
  });
  size_t received = 0;
  bool began = false;
  Progress p{[&](std::optional<uint64_t>) {
               began = true;
               // set_value runs once; began stops the fallback after the call from setting it
               // again, which would throw.
               started.set_value();
             },
             [&](size_t n) { received += n; }, nullptr};
  const auto st = u.download_and_install(p);
  if (!began) started.set_value();  // a failure before the first byte still lets the thread end
  // Joined before any ASSERT, so the thread never outlives u and started.
  canceller.join();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "the update download was cancelled");
  EXPECT_LT(received, package.size());
  EXPECT_EQ(read(u.settings().target), "old program");
  // Once cancelled, this Updater keeps failing with the cancelled error, even for a new check.
  const auto again = u.check();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "the update download was cancelled");
}

// The commands run on the blocking pool: one still downloading when the shell and its plugins go
// must neither touch the plugin afterwards nor hold on to the transfer.
TEST_F(UpdaterTest, TheShellGoingWhileADownloadRunsEndsTheDownload) {
#ifndef VORN_TEST_HOOKS
  // GTEST_SKIP returns, so nothing below runs in builds without test hooks.
  GTEST_SKIP() << "the plugin reads the loopback release server's settings only in test-hook builds";
#endif
  publish("0.9.0", package, package, "vorn.bin.stall");
  const auto target = home.write("vorn", "old program");
  const auto s = settings();
  // A deque keeps each guard in place as more are added; they live to the end of the test, past
  // the shell's scope.
  std::deque<test::ScopedEnv> env;
  env.emplace_back("VORN_TEST_UPDATER_ENDPOINT", s.endpoint);
  env.emplace_back("VORN_TEST_UPDATER_PUBKEY", s.pubkey);
  env.emplace_back("VORN_TEST_UPDATER_CA", s.ca_file);
  env.emplace_back("VORN_TEST_UPDATER_TARGET", target.string());
  {
    test::ShellFixture::Options o;
    o.plugins.push_back(plugins::updater());
    test::ShellFixture fx(std::move(o));
    ASSERT_TRUE(fx.wait_ready("main"));
    // Check first, so the download has an update to fetch.
    const auto found = fx.plugin_call("plugin:updater|check", nlohmann::json::object());
    ASSERT_TRUE(found.ok) << found.body;
    // The invoke is not awaited; the catch absorbs its rejection when the shell goes. The channel
    // sets window.started on the Started event.
    ASSERT_TRUE(fx.js("main",
                      "window.started = false;"
                      "t.invoke('plugin:updater|download_and_install', { onEvent: t.channel((m) => {"
                      "  if (m.event === 'Started') window.started = true; }) }).catch(() => {});"
                      "return true;"));
    // Wait until the transfer has begun before the shell is torn down.
    ASSERT_TRUE(test::pump_until([&] {
      auto r = fx.js("main", "return window.started;");
      return r && *r == true;
    }));
  }
  // The wait outlasts curl's own 60 s stall limit, so a command that went on using the freed plugin
  // would do so within it (and show under the address sanitizer).
  EXPECT_TRUE(server.hung_up("vorn.bin.stall", std::chrono::seconds(90)));
  EXPECT_EQ(read(target), "old program");
}

TEST_F(UpdaterTest, TheSameOrAnOlderVersionIsNoUpdate) {
  // "v0.8.5" counts as the current version; "0.8.5-rc.1", a pre-release of it, is not newer. With
  // no update found, download_and_install must fail too.
  for (const char* v : {"0.8.5", "v0.8.5", "0.8.4", "0.8.5-rc.1"}) {
    publish(v, package, package);
    Updater u(settings());
    auto found = u.check();
    ASSERT_TRUE(found) << v << ": " << found.error();
    EXPECT_FALSE(*found) << v;
    EXPECT_FALSE(u.download_and_install({}));
  }
}

TEST_F(UpdaterTest, AVersionThatIsNotAReleaseVersionFailsTheCheck) {
  for (const char* v : {"latest", "1.2", "1.2.3 && rm -rf ~", "1.2.3-", "../1.2.3", "01.2.3"}) {
    publish(v, package, package);
    auto found = Updater(settings()).check();
    ASSERT_FALSE(found) << v;
    // Only the start of the message is fixed, so more text may follow it.
    EXPECT_TRUE(found.error().starts_with("the update manifest's version is not a release version")) << v;
  }
}

TEST_F(UpdaterTest, OnlyHttpsIsSpoken) {
  auto s = settings();
  // An http endpoint is refused with the address in the error; port 1 is never contacted in the
  // passing case.
  s.endpoint = "http://127.0.0.1:1/latest.json";
  auto found = Updater(s).check();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "update addresses must be https: http://127.0.0.1:1/latest.json");
  // A certificate the system does not trust is refused.
  s = settings();
  s.ca_file.clear();
  // Published after clearing ca_file, so the manifest exists and the failure can only come from
  // certificate trust.
  publish("0.9.0", package, package);
  EXPECT_FALSE(Updater(s).check());
  nlohmann::json m = {{"version", "0.9.0"}, {"platforms", {{"linux-x86_64", {{"url", "http://127.0.0.1/vorn.bin"}, {"signature", "x"}}}}}};
  // read_manifest itself enforces https on the package url, with no network involved.
  auto plain = read_manifest(m, "linux-x86_64", "0.8.5");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "the update's package address is not https");
}

TEST(UpdateVersions, ReleaseShapesAndOrder) {
  for (const char* v : {"1.2.3", "0.0.0", "1.2.3-rc.1", "10.20.30-beta"}) EXPECT_TRUE(is_release_version(v)) << v;
  // is_release_version refuses the "v" prefix, which is_newer below accepts. Leading zeros, build
  // metadata, four parts and empty pre-release parts are refused too.
  for (const char* v : {"", "1.2", "1.2.3.4", "v1.2.3", "1.2.3-rc..1", "1.2.3+meta", "1.2.3-rc_1", "1.02.3"})
    EXPECT_FALSE(is_release_version(v)) << v;
  struct {
    const char *a, *b;
    bool newer;
  } cases[] = {{"v0.9.0-beta.1", "0.8.5", true}, {"0.8.5", "0.8.5", false}, {"0.8", "0.8.0", false},
               {"0.10.0", "0.9.9", true},        {"0.8.5", "0.8.6", false}, {"1.x.0", "0.9.0", true}};
  for (const auto& c : cases) EXPECT_EQ(is_newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(UpdateKeys, MalformedKeysAndSignaturesAreRefused) {
  EXPECT_FALSE(parse_public_key("not base64!"));
  // The payload "Ed123" is far shorter than tag, id and key together, so parsing fails.
  EXPECT_FALSE(parse_public_key(b64("untrusted comment: x\n" + b64("Ed123") + "\n")));
  Key k;
  auto pk = parse_public_key(k.public_file());
  ASSERT_TRUE(pk);
  const std::string data = "data";
  const auto data_span = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  EXPECT_TRUE(verify_signature(*pk, k.sign(data), data_span));
  // A signature file that holds only its first line is refused.
  EXPECT_FALSE(verify_signature(*pk, b64("untrusted comment: x\n"), data_span));
  // A changed trusted comment breaks the global signature.
  auto file = text::base64_decode(k.sign(data));
  std::string text(file->begin(), file->end());
  // Replaces the 10 characters "timestamp:" with "timestamp;", changing only the trusted comment.
  // It is then re-encoded and checked.
  text.replace(text.find("timestamp:"), 10, "timestamp;");
  const auto st = verify_signature(*pk, b64(text), data_span);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "the update's signature does not match");
}

}  // namespace
}  // namespace vorn::webview::plugins::update

namespace vorn::platform {
namespace {

// The kernel's link to a program file that was renamed over; the restart after an update reads it.
TEST(ProgramPath, AReplacedProgramFileIsFoundAgainAtItsPath) {
  test::TempDir dir;
  const auto program = dir.write("vorn", "new");
  const auto link = [&] {
    const std::string copy = (dir / "sh").string();
    // The shell is copied, so the renaming touches only the copy; owner_all makes it executable.
    std::filesystem::copy_file("/bin/sh", copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    // The copy replaces itself while it runs and reports what its own link says.
    proc::Spec spec;
    spec.program = copy;
    // $0 is the copy's path. The script renames a copy over itself, so the running executable's
    // file is unlinked and /proc/$$/exe ends in " (deleted)".
    spec.args = {"-c", "cp \"$0\" \"$0.new\" && mv \"$0.new\" \"$0\" && readlink /proc/$$/exe", copy};
    auto r = proc::run_captured(spec, {});
    EXPECT_TRUE(r);
    return std::string(text::trim(r->out));
  }();
  EXPECT_EQ(link, (dir / "sh").string() + " (deleted)");
  // The suffix is dropped when a file exists at the path again.
  EXPECT_EQ(program_path_from_link(link), dir / "sh");
  EXPECT_EQ(program_path_from_link(program.string() + " (deleted)"), program);
  // No file at the path, so the link comes back unchanged, suffix and all.
  EXPECT_EQ(program_path_from_link((dir / "gone").string() + " (deleted)"), (dir / "gone").string() + " (deleted)");
  EXPECT_EQ(program_path_from_link(program.string()), program);
}

}  // namespace
}  // namespace vorn::platform
