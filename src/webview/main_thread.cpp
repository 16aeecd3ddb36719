#include "webview/main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace vorn::webview {
namespace {

std::atomic<std::thread::id> g_main_id{};
// Tasks of the batch being drained that have not run yet (touched on the GTK thread only).
size_t g_batch_left = 0;

// Work for the GTK thread queues here; one idle source drains everything queued so far, so a burst of
// answers costs the loop one wake-up instead of one each.
struct MainQueue {
  std::mutex m;
  std::vector<std::function<void()>> tasks;
  bool scheduled = false;
};

MainQueue& queue() {
  static MainQueue* q = new MainQueue;  // never destroyed: threads may post while the process ends
  return *q;
}

gboolean drain(gpointer) {
  MainQueue& q = queue();
  std::vector<std::function<void()>> batch;
  {
    std::lock_guard lock(q.m);
    batch.swap(q.tasks);
    q.scheduled = false;  // what the batch posts goes to the next drain
  }
  // A task that runs a loop of its own may drain again inside; the outer batch's count comes back after.
  const size_t outer = std::exchange(g_batch_left, batch.size());
  for (auto& fn : batch) {
    --g_batch_left;
    fn();
  }
  g_batch_left = outer;
  return G_SOURCE_REMOVE;
}

}  // namespace

void set_main_thread() { g_main_id.store(std::this_thread::get_id()); }
bool on_main_thread() { return g_main_id.load() == std::this_thread::get_id(); }

void post_main(std::function<void()> fn) {
  MainQueue& q = queue();
  bool schedule = false;
  {
    std::lock_guard lock(q.m);
    q.tasks.push_back(std::move(fn));
    schedule = !std::exchange(q.scheduled, true);
  }
  if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
}

void run_or_post_main(std::function<void()> fn) {
  if (on_main_thread() && g_batch_left == 0) {
    MainQueue& q = queue();
    bool idle;
    {
      std::lock_guard lock(q.m);
      idle = q.tasks.empty();
    }
    if (idle) return fn();
  }
  post_main(std::move(fn));
}

}  // namespace vorn::webview
