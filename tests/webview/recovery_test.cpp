// A window whose page's web process is killed, as the kernel does when memory runs out: what the
// page ran is ended and the page loads again, marked; a second end soon after shows the error view
// in the page's place, whose Reload loads the page again; and the window closes at every moment.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "harness.hpp"
#include "webview/error_view.hpp"

using namespace vorn;

namespace {

// The web processes this process started (through the sandbox's launcher, where there is one).
std::vector<pid_t> web_processes() {
  auto parent_of = [](pid_t pid) -> pid_t {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    return state == 'Z' ? 0 : ppid;
  };
  std::vector<pid_t> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(e.path() / "comm");
    std::string c;
    std::getline(comm, c);
    if (c.rfind("WebKitWebProces", 0) != 0) continue;
    const pid_t pid = std::stoi(name);
    for (pid_t p = parent_of(pid); p > 1; p = parent_of(p))
      if (p == ::getpid()) {
        out.push_back(pid);
        break;
      }
  }
  return out;
}

GtkWidget* find_button(GtkWidget* root, const std::string& label) {
  if (GTK_IS_BUTTON(root) && gtk_button_get_label(GTK_BUTTON(root)) && label == gtk_button_get_label(GTK_BUTTON(root)))
    return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(root));
  GtkWidget* found = nullptr;
  for (GList* k = kids; k && !found; k = k->next) found = find_button(GTK_WIDGET(k->data), label);
  g_list_free(kids);
  return found;
}

bool has_label(GtkWidget* root, const std::string& text) {
  if (GTK_IS_LABEL(root)) return text == gtk_label_get_text(GTK_LABEL(root));
  if (!GTK_IS_CONTAINER(root)) return false;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(root));
  bool found = false;
  for (GList* k = kids; k && !found; k = k->next) found = has_label(GTK_WIDGET(k->data), text);
  g_list_free(kids);
  return found;
}

// The hook the program runs when a page is lost, held until the test lets it return.
struct LostPages {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> labels;
  bool hold = false;

  std::function<void(const std::string&)> hook() {
    return [this](const std::string& label) {
      std::unique_lock lock(m);
      labels.push_back(label);
      cv.notify_all();
      cv.wait(lock, [&] { return !hold; });
    };
  }
  size_t count() {
    std::lock_guard lock(m);
    return labels.size();
  }
  void set_hold(bool on) {
    {
      std::lock_guard lock(m);
      hold = on;
    }
    cv.notify_all();
  }
  void release() { set_hold(false); }
};

class Recovery : public ::testing::Test {
 protected:
  Recovery() : f(options()) {}
  ~Recovery() override { lost.release(); }
  test::ShellFixture::Options options() {
    test::ShellFixture::Options o;
    o.page_lost = lost.hook();
    return o;
  }
  webview::Window& main() { return *f.shell().find("main"); }
  std::string uri() { return webkit_web_view_get_uri(main().view); }
  // The page's answer to a script, or its failure text.
  ipc::json js(const std::string& body) {
    auto r = f.js("main", body);
    return r ? *r : ipc::json(r.error());
  }
  // The page is back: a new document runs, reaches the back end and listens again.
  bool page_back() {
    return f.wait_ready("main") && js("await t.listen('vorn://close-requested', () => {}); return true;") == true;
  }

  // The page's web process killed, the page back, and killed again: the error view shows.
  void end_page_twice() {
    ASSERT_TRUE(page_back());
    for (size_t round = 1; round <= 2; ++round) {
      for (pid_t p : web_processes()) ::kill(p, SIGKILL);
      ASSERT_TRUE(test::pump_until([&] { return lost.count() == round; })) << round;
      if (round == 1) {
        ASSERT_TRUE(page_back());
      }
    }
    ASSERT_TRUE(test::pump_until([&] { return main().error_view != nullptr; }));
  }

  LostPages lost;
  test::ShellFixture f;
};

TEST_F(Recovery, AKilledPageLoadsAgainMarkedAfterWhatItRanEnded) {
  ASSERT_TRUE(page_back());
  ASSERT_FALSE(web_processes().empty());
  for (pid_t p : web_processes()) ::kill(p, SIGKILL);
  ASSERT_TRUE(test::pump_until([&] { return lost.count() == 1; }));
  EXPECT_EQ(lost.labels, std::vector<std::string>{"main"});
  ASSERT_TRUE(page_back());
  EXPECT_EQ(uri(), "vorn://localhost/index.html?reloaded=1");
  // The page's bridge works as before: a command answers, events arrive.
  EXPECT_EQ(js("return (await t.invoke('get_launch_files')).length;"), 1);
  EXPECT_TRUE(main().pipe->listens("vorn://close-requested"));
  EXPECT_EQ(main().error_view, nullptr);
}

TEST_F(Recovery, ASecondEndSoonAfterShowsTheErrorViewWhoseReloadBringsThePageBack) {
  ASSERT_NO_FATAL_FAILURE(end_page_twice());
  GtkWidget* shown = gtk_bin_get_child(GTK_BIN(main().gtk));
  EXPECT_EQ(shown, main().error_view);
  EXPECT_TRUE(has_label(shown, webview::kErrorViewText));
  // Not loaded again on its own.
  test::pump_for(std::chrono::milliseconds(500));
  EXPECT_EQ(main().error_view, shown);
  EXPECT_FALSE(webkit_web_view_is_loading(main().view));

  GtkWidget* reload = find_button(shown, "Reload");
  ASSERT_NE(reload, nullptr);
  gtk_button_clicked(GTK_BUTTON(reload));
  EXPECT_EQ(main().error_view, nullptr);
  EXPECT_EQ(gtk_bin_get_child(GTK_BIN(main().gtk)), GTK_WIDGET(main().view));
  ASSERT_TRUE(page_back());
  EXPECT_EQ(uri(), "vorn://localhost/index.html");
}

TEST_F(Recovery, TheWindowClosesAtEveryMoment) {
  ASSERT_TRUE(page_back());
  ASSERT_TRUE(main().pipe->listens("vorn://close-requested"));
  // The window a person closes is on the screen.
  gtk_widget_show(GTK_WIDGET(main().gtk));
  ASSERT_TRUE(test::pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(main().gtk)); }));
  // While the page is gone and nothing came in its place, a close closes the window.
  lost.set_hold(true);
  for (pid_t p : web_processes()) ::kill(p, SIGKILL);
  ASSERT_TRUE(test::pump_until([&] { return lost.count() == 1; }));
  gtk_window_close(main().gtk);
  EXPECT_TRUE(test::pump_until([&] { return f.shell().find("main") == nullptr; }));
  EXPECT_TRUE(f.shell().exit_requested());
  lost.release();
  test::pump_for(std::chrono::milliseconds(200));
  EXPECT_EQ(f.shell().find("main"), nullptr);
}

TEST_F(Recovery, TheErrorViewsCloseClosesTheWindow) {
  ASSERT_NO_FATAL_FAILURE(end_page_twice());
  GtkWidget* close = find_button(main().error_view, "Close");
  ASSERT_NE(close, nullptr);
  gtk_button_clicked(GTK_BUTTON(close));
  EXPECT_TRUE(test::pump_until([&] { return f.shell().find("main") == nullptr; }));
}

}  // namespace
