#pragma once
// The GTK thread owns windows and web views. Other threads hand it work here and never touch GTK.
#include <functional>
#include <future>
#include <memory>

namespace vorn::webview {

// Marks the calling thread as the GTK thread (the shell does this once, before the first window).
void set_main_thread();
bool on_main_thread();

// Runs fn on the GTK thread soon, also when called from it (never re-entrantly).
void post_main(std::function<void()> fn);

// Runs fn at once when called on the GTK thread with nothing posted to it still waiting, so it
// overtakes nothing; otherwise as post_main. For work that may run re-entrantly, such as an answer.
void run_or_post_main(std::function<void()> fn);

// Runs fn on the GTK thread and waits for its result; runs it at once when already there.
template <class F>
auto call_main(F&& fn) -> decltype(fn()) {
  using R = decltype(fn());
  if (on_main_thread()) return fn();
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
  auto fut = task->get_future();
  post_main([task] { (*task)(); });
  return fut.get();
}

}  // namespace vorn::webview
