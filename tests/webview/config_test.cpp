// The compiled-in context: the command grant of the two windows, the opener's scope, the packed
// asset table and the main window's definition.
#include <gtest/gtest.h>

#include "config/asset_pack.hpp"
#include "config/context.hpp"
#include "support/text.hpp"

using namespace vorn;

// Checks the compiled-in configuration against fixed expectations. It covers which plugin commands
// each window label may call from a local page, which addresses the opener accepts and how its
// globs match, and that packed assets are found only by their exact path and give the page's
// script hashes in a fixed order. It also covers the main window and package values of the built
// context, and the Base64 helpers. Each test builds its own policy, pack or context, so no state
// passes between tests.
TEST(Grant, PluginCommandsNeedTheWindowsGrant) {
  const auto p = config::build_security_policy();
  struct Case {
    const char* key;
    const char* window;
    bool local;
    bool allowed;
  } cases[] = {
      {"plugin:store|set", "settings", true, true},
      {"plugin:event|emit", "settings", true, true},
      {"plugin:window|toggle_maximize", "main", true, true},
      {"plugin:window|set_size", "main", true, false},
      {"plugin:window|maximize", "settings", true, false},
      {"plugin:clipboard-manager|write_text", "main", true, true},
      {"plugin:clipboard-manager|read_text", "settings", true, false},  // only the terminal's window
      {"plugin:store|get", "popup", true, false},    // a third window gets no plugin command
      {"plugin:store|get", "main", false, false},    // nor does a page that is not the program's
      {"plugin:opener|open_path", "main", true, false},
      {"plugin:media|grant", "main", true, true},
      {"plugin:media|grant", "settings", true, true},  // images dropped on the settings window
      {"pty_open", "popup", false, true},            // the program's own commands are not looked up here
  };
  for (const auto& c : cases) {
    // The third argument says whether the request comes from one of the program's own pages; the
    // "local" column feeds it, so the case for the main window with false shows that a local
    // origin is needed even for a command the window is otherwise granted.
    const auto st = p.check_command(c.key, c.window, c.local);
    EXPECT_EQ(st.ok(), c.allowed) << c.key << " from " << c.window;
    if (!st.ok()) {
      // Every refusal carries the same text with the command key in it, so only the key varies
      // between refused cases.
      EXPECT_EQ(st.error(), std::string("Command ") + c.key + " not allowed by ACL");
    }
  }
  // Pins the number of grant entries, so adding or dropping any entry fails this check until the
  // count is updated.
  EXPECT_EQ(p.grant.size(), 157u);
}

TEST(Grant, OpenerScopeAndGlobs) {
  const auto p = config::build_security_policy();
  for (const char* ok : {"https://example.org/a?b", "http://localhost:3000/", "mailto:a@b.c", "tel:+100"})
    EXPECT_TRUE(p.opener_allows(ok)) << ok;
  for (const char* no : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x/", "HTTPS://x", "vorn://localhost/"})
    EXPECT_FALSE(p.opener_allows(no)) << no;
  // A star matches any run of characters, the empty run included ("a*" matches "a"). The whole
  // text must match, so "a*b" fails on "acbd" because of the trailing "d", and "main" fails on
  // "mainx".
  EXPECT_TRUE(config::glob_match("a*b*c", "aXbYc"));
  EXPECT_TRUE(config::glob_match("a*", "a"));
  EXPECT_FALSE(config::glob_match("a*b", "acbd"));
  EXPECT_FALSE(config::glob_match("main", "mainx"));
}

TEST(Assets, EveryPathFindsItsOwnEntryAndNothingElse) {
  std::vector<config::SourceFile> files;
  // File i holds i*37 copies of one letter, cycling through 'a' to 'z'. For example, file-2 is 74
  // bytes of 'c', and file-0 is empty, so an empty body must still be found.
  for (int i = 0; i < 190; ++i) files.push_back({"/assets/file-" + std::to_string(i) + ".js", std::string(i * 37, 'a' + i % 26)});
  files.push_back({"/index.html", "<html><head><script>x()</script><script src=\"/a.js\"></script></head></html>"});
  const auto packed = config::PackedAssets::pack(files, 1);
  const auto table = packed.table();
  for (const auto& f : files) {
    auto got = table.get(f.path);
    ASSERT_TRUE(got.has_value()) << f.path;
    EXPECT_EQ(std::string(got->begin(), got->end()), f.bytes) << f.path;
  }
  // Lookups are exact and case-sensitive. A near name, an upper-cased name, the root and the empty
  // path all miss.
  for (const char* absent : {"/assets/file-190.js", "/index.htm", "", "/", "/INDEX.HTML"}) EXPECT_FALSE(table.get(absent)) << absent;
  // The page's inline script first, then every script file by path without regard to case.
  const auto hashes = table.script_hashes("/index.html");
  // 191 is the one inline script of /index.html plus the 190 packed .js files; the page's "/a.js"
  // reference is not packed and adds nothing.
  ASSERT_EQ(hashes.size(), 191u);
  EXPECT_EQ(hashes[0].text, config::sha256_source("x()"));
  EXPECT_EQ(hashes[1].text, config::sha256_source(files[0].bytes));  // file-0
  // Case-blind path order puts "file-1.js" before "file-10.js" because '.' sorts before '0'.
  EXPECT_EQ(hashes[2].text, config::sha256_source(files[1].bytes));  // file-1, then file-10...
  EXPECT_EQ(hashes[3].text, config::sha256_source(files[10].bytes));
  // file-1.js has no inline scripts of its own, so its list is just the 190 script files.
  EXPECT_EQ(table.script_hashes("/assets/file-1.js").size(), 190u);
  // Every hash text has this one fixed length, whatever the script's size.
  EXPECT_EQ(hashes[0].text.size(), 53u);
}

TEST(Assets, InlineScriptsAreThoseWithoutASource) {
  // Tag names match without regard to case, any script with a src attribute is left out, other
  // attributes are allowed, and the content is kept verbatim with its newlines.
  EXPECT_EQ(config::inline_scripts("<SCRIPT>a</SCRIPT><script type=\"module\" src=\"/m.js\"></script><script id=x>\nb\n</script>"),
            (std::vector<std::string>{"a", "\nb\n"}));
}

TEST(Context, MainWindowAndProduct) {
  const auto packed = config::PackedAssets::pack({{"/index.html", "<html></html>"}}, 1);
  const auto table = packed.table();
  const auto ctx = config::build_app_context(table);
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const auto& w = ctx.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Vorn");
  EXPECT_EQ(w.width, 800.0);
  EXPECT_EQ(w.height, 600.0);
  EXPECT_TRUE(w.transparent);
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(w.decorations);
  EXPECT_FALSE(w.shadow);
  EXPECT_EQ(ctx.package().semver.minor, 8u);
  EXPECT_EQ(ctx.package().description.size(), 51u);
  EXPECT_EQ(ctx.config.plugins.size(), 1u);
  const auto u = ctx.updater();
  ASSERT_EQ(u.endpoints.size(), 1u);
  EXPECT_EQ(u.endpoints[0].size(), 76u);
  EXPECT_TRUE(u.endpoints[0].ends_with("releases/latest/download/latest.json"));
  EXPECT_EQ(u.pubkey.size(), 152u);
  EXPECT_EQ(ctx.icon.size(), 4096u);
  // Only a plain three-part version parses: two parts or a suffix are refused.
  EXPECT_FALSE(config::parse_semver("0.8"));
  EXPECT_FALSE(config::parse_semver("0.8.5-beta"));
}

TEST(Base64, RoundTripsAndRefusesOtherText) {
  // Lengths 0 to 3 cover every padding case, and the last string has an embedded NUL and high
  // bytes, so the codec must not treat the data as a C string or as signed text.
  for (std::string s : {std::string(), std::string("f"), std::string("fo"), std::string("foo"), std::string("\0\xff\x80", 3)}) {
    const std::string enc = text::base64_encode(s);
    auto dec = text::base64_decode(enc);
    ASSERT_TRUE(dec) << enc;
    EXPECT_EQ(std::string(dec->begin(), dec->end()), s);
  }
  EXPECT_EQ(text::base64_encode(std::string("foob")), "Zm9vYg==");
  EXPECT_EQ(text::base64_encode(std::string("fooba")), "Zm9vYmE=");
  EXPECT_EQ(text::base64_encode(std::string("foobar")), "Zm9vYmFy");
  std::string all;
  // All 256 byte values in descending order. The cuts of 256, 255 and 254 bytes leave remainders
  // of 1, 0 and 2 modulo 3, so each tail form is decoded.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(255 - i);
  for (size_t cut : {all.size(), all.size() - 1, all.size() - 2}) {
    const auto dec = text::base64_decode(text::base64_encode(all.substr(0, cut)));
    ASSERT_TRUE(dec);
    EXPECT_EQ(std::string(dec->begin(), dec->end()), all.substr(0, cut));
  }
  std::string out = "R(";
  // The encoder appends to the string it is given and keeps the "R(" already there.
  text::base64_encode_to(out, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("fo"), 2));
  EXPECT_EQ(out, "R(Zm8=");
  // Refused in turn: a length that is not a multiple of four, a character outside the alphabet,
  // too much padding, padding at the start, and data after padding.
  for (const char* bad : {"Zm9", "Zm9v!A==", "Z===", "=AAA", "Zg=a"}) EXPECT_FALSE(text::base64_decode(bad)) << bad;
}
