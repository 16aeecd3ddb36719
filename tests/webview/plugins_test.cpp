// The shell's plugins as Linux layers: stores, start at login, window state, the opener's scope and
// the clipboard against a real X selection owner (xclip).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "harness.hpp"
#include "lib/run.hpp"
#include "platform/paths.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "webview/plugins/opener.hpp"
#include "webview/plugins/plugins.hpp"

using namespace vorn;
using ipc::json;

namespace {

// Exercises the shell's plugins against the real system in the fixture's private folders: the JSON
// store and its delayed save, the autostart desktop entry, window state saved at close and
// restored at creation, the opener's refusals, microphone capture by window, and the X clipboard.
// Most tests build a fixture with one plugin and no main window and call commands through
// plugin_call. value() turns each answer into JSON and fails the test when the answer is not ok.
// Commands go through the shell's grant check as the calling window.
json value(const ipc::Answer& a) {
  EXPECT_TRUE(a.ok) << a.body;
  return a.ok ? json::parse(a.body) : json();
}

// main_window defaults to false, so the shell loads no page and the test talks to the plugin only
// through plugin_call.
test::ShellFixture::Options with(std::unique_ptr<webview::Plugin> p, bool main_window = false) {
  test::ShellFixture::Options o;
  o.main_window = main_window;
  o.plugins.push_back(std::move(p));
  return o;
}

// What another program on the display reads from the clipboard; the loop serves our side meanwhile.
std::string read_with_xclip() {
  std::optional<Result<proc::Captured>> got;
  std::atomic<bool> done{false};
  // xclip runs on its own thread because this process may be the selection owner and answers xclip
  // only from the GTK loop, which must keep pumping while xclip waits.
  std::thread t([&] {
    proc::Spec spec;
    spec.program = "xclip";
    spec.args = {"-o", "-selection", "clipboard"};
    proc::Limits l;
    l.timeout = std::chrono::seconds(20);
    got.emplace(proc::run_captured(spec, l));
    done = true;
  });
  // The thirty-second pump outlasts xclip's twenty-second timeout, so the run normally finishes
  // before the wait gives up.
  test::pump_until([&] { return done.load(); }, std::chrono::seconds(30));
  t.join();
  EXPECT_TRUE(got && *got) << (got && !*got ? got->error() : "no run");
  return got && *got ? (*got)->out : "";
}

}  // namespace

TEST(StorePlugin, RoundTripThroughItsFile) {
  test::ShellFixture fx(with(webview::plugins::store()));
  const json rid = value(fx.plugin_call("plugin:store|load", {{"path", "vorn-settings.json"}, {"options", {{"autoSave", false}}}}));
  EXPECT_EQ(value(fx.plugin_call("plugin:store|set", {{"rid", rid}, {"key", "theme"}, {"value", {{"mode", "dark"}}}})), nullptr);
  EXPECT_EQ(value(fx.plugin_call("plugin:store|set", {{"rid", rid}, {"key", "empty"}, {"value", nullptr}})), nullptr);
  // get answers a pair [value, found], so a key stored as null reads [null, true] while a missing
  // key reads [null, false].
  EXPECT_EQ(value(fx.plugin_call("plugin:store|get", {{"rid", rid}, {"key", "empty"}})), json::array({nullptr, true}));
  EXPECT_EQ(value(fx.plugin_call("plugin:store|get", {{"rid", rid}, {"key", "nope"}})), json::array({nullptr, false}));
  EXPECT_EQ(value(fx.plugin_call("plugin:store|delete", {{"rid", rid}, {"key", "empty"}})), true);
  EXPECT_EQ(value(fx.plugin_call("plugin:store|save", {{"rid", rid}})), nullptr);

  const auto file = platform::data_dir() / "vorn-settings.json";
  const auto text = files::read_all(file);
  ASSERT_TRUE(text);
  EXPECT_EQ(json::parse(*text), (json{{"theme", {{"mode", "dark"}}}}));
  EXPECT_NE(text->find("\n  \"theme\""), std::string::npos);  // pretty-printed

  // Another window loads the same store; a reload reads what is on disk.
  const json rid2 = value(fx.plugin_call("plugin:store|load", {{"path", "vorn-settings.json"}}, "settings"));
  EXPECT_EQ(value(fx.plugin_call("plugin:store|entries", {{"rid", rid2}})), json::parse(R"([["theme",{"mode":"dark"}]])"));
  ASSERT_TRUE(files::write_atomic(file, R"({"a": 1})"));
  EXPECT_EQ(value(fx.plugin_call("plugin:store|reload", {{"rid", rid2}})), nullptr);
  // The reload went through the settings window's handle, but the first handle now sees "a", so
  // both loads share one store.
  EXPECT_EQ(value(fx.plugin_call("plugin:store|keys", {{"rid", rid}})), json::array({"a"}));

  // Parent steps, an absolute path and the empty path are all refused with the same message, which
  // ends with the path as given.
  for (const char* bad : {"../escape.json", "/etc/passwd", "a/../../b.json", ""}) {
    auto a = fx.plugin_call("plugin:store|load", {{"path", bad}});
    EXPECT_FALSE(a.ok) << bad;
    EXPECT_EQ(a.body, std::string("invalid store path: ") + bad);
  }
}

TEST(StorePlugin, SavesItselfShortlyAfterAChange) {
  test::ShellFixture fx(with(webview::plugins::store()));
  // A number for autoSave turns on a save shortly after each change. The path has a subfolder that
  // does not exist yet, so the save must create it.
  const json rid = value(fx.plugin_call("plugin:store|load", {{"path", "spaces/vorn-spaces.json"}, {"options", {{"autoSave", 1}}}}));
  value(fx.plugin_call("plugin:store|set", {{"rid", rid}, {"key", "k"}, {"value", 1}}));
  const auto file = platform::data_dir() / "spaces" / "vorn-spaces.json";
  EXPECT_TRUE(test::pump_until([&] { return files::read_all(file).has_value(); }, std::chrono::seconds(10)));
  EXPECT_EQ(json::parse(*files::read_all(file)), (json{{"k", 1}}));
}

TEST(AutostartPlugin, EntryComesAndGoes) {
  test::ShellFixture fx(with(webview::plugins::autostart()));
  const auto entry = platform::xdg_config_home() / "autostart" / "Vorn.desktop";
  EXPECT_EQ(value(fx.plugin_call("plugin:autostart|is_enabled", json::object())), false);
  EXPECT_EQ(value(fx.plugin_call("plugin:autostart|enable", json::object())), nullptr);
  const auto text = files::read_all(entry);
  ASSERT_TRUE(text);
  // The entry's text must include the desktop-entry header and type, the program name, and the
  // running executable as its Exec line.
  EXPECT_NE(text->find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  EXPECT_NE(text->find("\nName=Vorn\n"), std::string::npos);
  EXPECT_NE(text->find("\nExec=" + platform::executable_path()->string() + "\n"), std::string::npos) << *text;
  EXPECT_EQ(value(fx.plugin_call("plugin:autostart|is_enabled", json::object())), true);
  EXPECT_EQ(value(fx.plugin_call("plugin:autostart|disable", json::object())), nullptr);
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(value(fx.plugin_call("plugin:autostart|is_enabled", json::object())), false);
}

TEST(WindowStatePlugin, GeometrySavedAtCloseAndRestoredAtCreation) {
  const auto flags = webview::plugins::kSize | webview::plugins::kPosition | webview::plugins::kMaximized |
                     webview::plugins::kDecorations | webview::plugins::kFullscreen;
  auto saved = std::make_shared<std::string>();
  {
    test::ShellFixture fx(with(webview::plugins::window_state({".window-state.json", flags, "", ""}), true));
    webview::Window* w = fx.shell().find("main");
    ASSERT_NE(w, nullptr);
    // Size and decorations are changed, and the window shown, before waiting for GTK to report 640
    // by 480; the extra 200 ms lets the plugin see the settled state before the window is
    // destroyed, which is when it writes the file.
    gtk_window_resize(w->gtk, 640, 480);
    gtk_window_set_decorated(w->gtk, TRUE);
    gtk_widget_show(GTK_WIDGET(w->gtk));
    ASSERT_TRUE(test::pump_until([&] {
      int width = 0, height = 0;
      gtk_window_get_size(w->gtk, &width, &height);
      return width == 640 && height == 480;
    }));
    test::pump_for(std::chrono::milliseconds(200));
    fx.shell().destroy_window(*w);
    test::pump_for(std::chrono::milliseconds(50));
    const auto text = files::read_all(platform::config_dir() / ".window-state.json");
    ASSERT_TRUE(text);
    const json state = json::parse(*text);
    EXPECT_EQ(state["main"]["width"], 640);
    EXPECT_EQ(state["main"]["height"], 480);
    EXPECT_EQ(state["main"]["decorated"], true);
    EXPECT_EQ(state["main"]["maximized"], false);
    *saved = *text;
  }
  // A new run over the same file: the main window comes back at the saved size, still hidden.
  test::ShellFixture::Options o = with(webview::plugins::window_state({".window-state.json", flags, "", ""}), true);
  // The first fixture's file is written back in prepare, so it is present before the new shell
  // creates the main window.
  o.prepare = [saved] { ASSERT_TRUE(files::write_atomic(platform::config_dir() / ".window-state.json", *saved)); };
  test::ShellFixture fx(std::move(o));
  webview::Window* w = fx.shell().find("main");
  ASSERT_NE(w, nullptr);
  int width = 0, height = 0;
  // The restored size is applied as the default size, and the window stays hidden as the
  // configuration made it.
  gtk_window_get_default_size(w->gtk, &width, &height);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
  EXPECT_TRUE(gtk_window_get_decorated(w->gtk));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(w->gtk)));
}

// The program's window-state plugin reads the person's "Restore window position & size" at start:
// off, new windows keep their own geometry.
TEST(WindowStatePlugin, TheProgramsSettingDecidesWhetherTheStateIsRestored) {
  const struct {
    const char* settings;  // nullptr: no settings file yet
    int width, height;
  } cases[] = {
      {nullptr, 640, 480},
      {R"({"restoreWindowState": true})", 640, 480},
      {R"({"restoreWindowState": false, "theme": "dark"})", 800, 600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings ? c.settings : "no settings file");
    test::ShellFixture::Options o;
    o.main_window = true;
    // Takes the program's own window-state plugin from the full plugin list, so the person's
    // settings file in the data folder is what decides.
    for (auto& p : lib::shell_plugins())
      if (p->name() == "window-state") o.plugins.push_back(std::move(p));
    ASSERT_EQ(o.plugins.size(), 1u);
    // c is captured by reference, which holds because prepare runs inside the fixture constructor
    // within this same iteration.
    o.prepare = [&c] {
      ASSERT_TRUE(files::write_atomic(platform::config_dir() / ".window-state.json",
                                      R"({"main": {"width": 640, "height": 480, "x": 0, "y": 0}})"));
      if (c.settings) {
        ASSERT_TRUE(files::write_atomic(platform::data_dir() / "vorn-settings.json", c.settings));
      }
    };
    test::ShellFixture fx(std::move(o));
    webview::Window* w = fx.shell().find("main");
    ASSERT_NE(w, nullptr);
    int width = 0, height = 0;
    gtk_window_get_default_size(w->gtk, &width, &height);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
  }
}

TEST(WindowStatePlugin, DamagedFileLeavesTheWindowsOwnGeometry) {
  const auto flags = webview::plugins::kSize | webview::plugins::kDecorations | webview::plugins::kMaximized;
  test::ShellFixture::Options o = with(webview::plugins::window_state({".window-state.json", flags, "", ""}), true);
  o.prepare = [] {
    // The width is a string, decorated is a number and maximized is a string, and the settings
    // entry is an array. Because the width is invalid, the valid height is not applied either, and
    // the window keeps 800 by 600 and its other configured values.
    ASSERT_TRUE(files::write_atomic(platform::config_dir() / ".window-state.json",
                                    R"({"main": {"width": "wide", "height": 480, "decorated": 1, "maximized": "yes"},
                                        "settings": [1, 2]})"));
  };
  test::ShellFixture fx(std::move(o));
  webview::Window* w = fx.shell().find("main");
  ASSERT_NE(w, nullptr);
  int width = 0, height = 0;
  gtk_window_get_default_size(w->gtk, &width, &height);
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);
  EXPECT_FALSE(gtk_window_get_decorated(w->gtk));
  EXPECT_FALSE(w->maximized);
}

TEST(OpenerPlugin, RefusesAddressesOutsideItsScope) {
  const auto policy = config::build_security_policy();
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share", "vorn://localhost/index.html"}) {
    const auto st = webview::plugins::open_url(policy, url);
    ASSERT_FALSE(st.ok()) << url;
    EXPECT_EQ(st.error(), std::string("Not allowed to open url ") + url);
  }
  EXPECT_FALSE(webview::plugins::reveal_items({"/no/such/file"}).ok());
}

TEST(MediaCapture, TheMicrophoneGoesToTheMainPageAndNothingElse) {
  test::ShellFixture::Options o;
  // The automation mode gives the page WebKit's mock capture devices, so getUserMedia has a
  // microphone and a camera to offer.
  o.automation = true;  // WebKit's mock devices stand in for a microphone and a camera
  test::ShellFixture fx(std::move(o));
  ASSERT_TRUE(fx.wait_ready("main"));
  // WebKit holds capture requests of a page that is not on screen.
  const auto show = [&](const char* label) {
    gtk_widget_show(GTK_WIDGET(fx.shell().find(label)->gtk));
    test::pump_for(std::chrono::milliseconds(200));
  };
  show("main");
  const auto capture = [&](const std::string& label, const std::string& constraints) {
    auto r = fx.js(label, "if (!navigator.mediaDevices) return 'no media devices';"
                          "try { const s = await navigator.mediaDevices.getUserMedia(" + constraints + ");"
                          "  const kinds = s.getTracks().map((t) => t.kind).join(','); s.getTracks().forEach((t) => t.stop()); return kinds; }"
                          "catch (e) { return e.name; }");
    return r ? r->get<std::string>() : r.error();
  };
  // In the main page audio is granted while video is refused, so the permission is decided per
  // kind and not per page alone.
  EXPECT_EQ(capture("main", "{ audio: true }"), "audio");
  EXPECT_EQ(capture("main", "{ video: true }"), "NotAllowedError");
  // The settings window is opened through the program's own command from the main page, then
  // shown, because capture requests from a hidden page are held.
  ASSERT_TRUE(fx.js("main", "return await t.invoke('open_settings_window', {});"));
  ASSERT_TRUE(fx.wait_ready("settings"));
  show("settings");
  // Anything other than "audio" passes here: an error name or a missing mediaDevices both show the
  // settings page got no microphone.
  EXPECT_NE(capture("settings", "{ audio: true }"), "audio");
}

// One case only: cases running side by side on one display would take the clipboard from each other.
TEST(ClipboardPlugin, TextReachesAndComesFromAnotherOwner) {
  test::ShellFixture fx(with(webview::plugins::clipboard()));

  // Non-ASCII text, a newline, a tab and "$HOME" must all come back unchanged, so the text is
  // passed byte for byte, with no shell expansion.
  const std::string ours = "ünïcode ✓\nsecond line\t$HOME";
  EXPECT_EQ(value(fx.plugin_call("plugin:clipboard-manager|write_text", {{"text", ours}})), nullptr);
  EXPECT_EQ(read_with_xclip(), ours);
  EXPECT_EQ(value(fx.plugin_call("plugin:clipboard-manager|read_text", json::object())), ours);

  // xclip takes the clipboard and keeps serving it in the foreground until it is killed.
  const std::string theirs = "from another program: 日本語";
  proc::Spec spec;
  spec.program = "xclip";
  // With -quiet, xclip keeps running in the foreground serving the selection, which is why it is
  // spawned as a child here and killed later.
  spec.args = {"-quiet", "-i", "-selection", "clipboard"};
  proc::Stdio io;
  io.in = proc::Io::Pipe;
  io.out = proc::Io::Null;
  io.err = proc::Io::Null;
  auto child = proc::Child::spawn(spec, io);
  ASSERT_TRUE(child) << child.error();
  int in = child->take_stdin();
  ASSERT_EQ(::write(in, theirs.data(), theirs.size()), static_cast<ssize_t>(theirs.size()));
  ::close(in);
  json seen;
  // Each poll is a new read_text, repeated until the other owner's text comes back, because the
  // handover is not immediate.
  EXPECT_TRUE(test::pump_until([&] {
    seen = value(fx.plugin_call("plugin:clipboard-manager|read_text", json::object()));
    return seen == theirs;
  })) << seen;

  // With no owner left the clipboard holds no text.
  child->kill_group();
  child->wait();
  EXPECT_TRUE(test::pump_until([&] {
    seen = value(fx.plugin_call("plugin:clipboard-manager|read_text", json::object()));
    return seen.is_null();
  })) << seen;
}
