// The media route: a file an editor tab opened for preview is served read only, by ranges, to the
// window holding its grant; nothing else is served from disk.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "harness.hpp"
#include "webview/media.hpp"

using namespace vorn;
using ipc::json;

namespace {

std::string bytes(const webview::MediaAnswer& a) { return std::string(a.body.begin(), a.body.end()); }

// Returns the first header whose name matches exactly, case included. A missing header gives the
// empty string, which the range cases use for "no Content-Range".
std::string header(const webview::MediaAnswer& a, std::string_view name) {
  for (const auto& [k, v] : a.headers)
    if (k == name) return v;
  return {};
}

}  // namespace

TEST(MediaGrants, OnlyRegularMediaFiles) {
  test::TempDir dir;
  const auto png = dir.write("a.png", "PNG");
  dir.write("notes.txt", "text");
  dir.mkdir("pics.png");
  std::filesystem::create_symlink(png, dir / "link.png");
  webview::MediaGrants g;

  struct Case {
    std::string path;
    std::string error;  // empty: granted
  } cases[] = {
      {png.string(), ""},
      {(dir / "link.png").string(), ""},  // a link is granted as the file it names
      {(dir / "notes.txt").string(), "not a media file: " + (dir / "notes.txt").string()},
      {(dir / "pics.png").string(), "not a regular file: " + (dir / "pics.png").string()},
      {(dir / "missing.png").string(), "No such file or directory (os error 2)"},
  };
  // Each grant is made for "main". Only the granted cases are looked up afterwards, and both
  // resolve to the canonical path of a.png, because the link is followed.
  for (const auto& c : cases) {
    auto r = g.grant("main", c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.path << ": " << r.error();
      EXPECT_EQ(r->rfind("vorn://localhost/.media/", 0), 0u) << *r;
      auto found = g.find("main", r->substr(std::string("vorn://localhost").size()));
      ASSERT_TRUE(found);
      EXPECT_EQ(found->path, std::filesystem::canonical(png));
      EXPECT_EQ(found->type, "image/png");
    } else {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(MediaGrants, BelongToTheirWindowUntilRevoked) {
  test::TempDir dir;
  webview::MediaGrants g;
  const std::string url = *g.grant("main", dir.write("clip.mp4", "x"));
  const std::string path = url.substr(std::string("vorn://localhost").size());
  EXPECT_FALSE(g.find("settings", path));
  // A .media path with a well-formed but never-issued name finds nothing.
  EXPECT_FALSE(g.find("main", "/.media/" + std::string(32, '0')));
  // A revoke from another window fails and leaves the grant in place, as the next find shows.
  EXPECT_FALSE(g.revoke("settings", url));
  EXPECT_TRUE(g.find("main", path));
  EXPECT_TRUE(g.revoke("main", url));
  EXPECT_FALSE(g.find("main", path));
}

TEST(MediaAnswer, RangesOfTheFile) {
  test::TempDir dir;
  const auto file = dir.write("v.webm", "0123456789");
  const webview::MediaGrant grant{"main", file, "video/webm"};
  struct Case {
    std::optional<std::string> range;
    int status;
    std::string body;
    std::string content_range;
  } cases[] = {
      {std::nullopt, 200, "0123456789", ""},
      {"bytes=0-", 206, "0123456789", "bytes 0-9/10"},
      {"bytes=2-4", 206, "234", "bytes 2-4/10"},
      {"bytes=7-100", 206, "789", "bytes 7-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=-30", 206, "0123456789", "bytes 0-9/10"},
      {"bytes=10-", 416, "", "bytes */10"},
      {"bytes=12-20", 416, "", "bytes */10"},
      {"bytes=0-1,4-5", 200, "0123456789", ""},  // several ranges: answered whole
      {"items=0-1", 200, "0123456789", ""},
      {"bytes=5-2", 200, "0123456789", ""},
  };
  for (const auto& c : cases) {
    const auto a = webview::answer_media(grant, c.range);
    EXPECT_EQ(a.status, c.status) << c.range.value_or("(none)");
    EXPECT_EQ(bytes(a), c.body) << c.range.value_or("(none)");
    EXPECT_EQ(header(a, "Content-Range"), c.content_range) << c.range.value_or("(none)");
    // A 416 answer carries no body, so its content type is not checked.
    if (c.status != 416) {
      EXPECT_EQ(a.content_type, "video/webm");
    }
  }
  EXPECT_EQ(header(webview::answer_media(grant, std::nullopt), "Accept-Ranges"), "bytes");
}

TEST(MediaAnswer, TheFileMustStillBeARegularFile) {
  test::TempDir dir;
  const auto file = dir.write("a.png", "PNG");
  const webview::MediaGrant grant{"main", file, "image/png"};
  std::filesystem::remove(file);
  // The grant still names the same path, but the path now points elsewhere or, below, is a FIFO;
  // the answer is decided by what is at the path when it is served, and both are refused with 404.
  std::filesystem::create_symlink("/etc/passwd", file);
  EXPECT_EQ(webview::answer_media(grant, std::nullopt).status, 404);
  std::filesystem::remove(file);
  ::mkfifo(file.c_str(), 0600);
  EXPECT_EQ(webview::answer_media(grant, std::nullopt).status, 404);
}

TEST(MediaRoute, ServesGrantedFilesToThePageAndNothingElse) {
  test::TempDir dir;
  // The eight-byte PNG signature plus "body" makes twelve bytes, so "bytes=8-" answers "bytes
  // 8-11/12" with just "body".
  const auto png = dir.write("pic.png", std::string("\x89PNG\r\n\x1a\n", 8) + "body");
  dir.write("secret.txt", "top secret");
  test::ShellFixture fx({});
  ASSERT_TRUE(fx.wait_ready("main"));

  // Both windows may grant (the settings window reads the images dropped on it), each for itself.
  const auto theirs = fx.plugin_call("plugin:media|grant", {{"path", png.string()}}, "settings");
  ASSERT_TRUE(theirs.ok) << theirs.body;
  const auto granted = fx.plugin_call("plugin:media|grant", {{"path", png.string()}});
  ASSERT_TRUE(granted.ok) << granted.body;
  const std::string url = json::parse(granted.body).get<std::string>();
  auto refused = fx.plugin_call("plugin:media|grant", {{"path", (dir / "secret.txt").string()}});
  EXPECT_FALSE(refused.ok);

  const std::string fetch = R"(
    const r = await fetch(url, { headers: range ? { Range: range } : {} });
    return { status: r.status, type: r.headers.get("content-type"), range: r.headers.get("content-range"), body: await r.text() };)";
  auto get = [&](const std::string& u, const char* range = nullptr) {
    // Both values are dumped as JSON, so they reach the page script as quoted string literals, or
    // as null when no range is given.
    return fx.js("main", "const url = " + json(u).dump() + "; const range = " + (range ? json(range).dump() : "null") + ";" + fetch);
  };
  auto whole = get(url);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ((*whole)["status"], 200);
  EXPECT_EQ((*whole)["type"], "image/png");
  EXPECT_TRUE((*whole)["body"].get<std::string>().ends_with("body"));
  auto part = get(url, "bytes=8-");
  ASSERT_TRUE(part) << part.error();
  EXPECT_EQ((*part)["status"], 206);
  EXPECT_EQ((*part)["range"], "bytes 8-11/12");
  EXPECT_EQ((*part)["body"], "body");

  // Another window's grant is none of this one's.
  auto other = get(json::parse(theirs.body).get<std::string>());
  // Passes whether the fetch rejects, so that js() returns an error, or answers with any status
  // other than 200.
  EXPECT_TRUE(!other || (*other)["status"] != 200);
  // An address no grant names fails; a path that climbs out of the route is only ever a page.
  auto unknown = get("vorn://localhost/.media/" + std::string(32, 'a'));
  EXPECT_TRUE(!unknown || (*unknown)["status"] != 200);
  // The body must not contain the secret file's text, whatever the status.
  auto climbed = get("vorn://localhost/.media/../" + (dir / "secret.txt").string());
  EXPECT_TRUE(!climbed || (*climbed)["body"].get<std::string>().find("top secret") == std::string::npos);
  EXPECT_TRUE(fx.plugin_call("plugin:media|revoke", {{"url", url}}).ok);
  auto after = get(url);
  EXPECT_TRUE(!after || (*after)["status"] != 200);
}
