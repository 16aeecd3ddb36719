#pragma once
// The run time: a pool for asynchronous command bodies, a larger growable pool for blocking work,
// and the lanes of synchronous commands: a small pool, an ordered lane with a thread of its own,
// and a lane that holds how many long searches run at once.
#include <functional>
#include <future>
#include <string>

namespace vorn::rt {

using Task = std::function<void()>;

inline constexpr unsigned kSyncThreads = 4;
inline constexpr unsigned kSearchThreads = 2;

// Asynchronous command bodies (file reads, HTTP exchanges, ...).
void spawn(Task task);
// Long blocking work (process runs, walks). Grows on demand, idle threads retire.
void spawn_blocking(Task task);
// Short synchronous commands leave the window thread here at once.
void post_sync(Task task);
// Tasks posted here run one at a time, in posting order, on a thread that nothing else uses.
void post_ordered(Task task);
// At most kSearchThreads of these run at once; later ones wait here, never on the synchronous pool.
void post_search(Task task);

// Runs fn on the blocking pool and waits for its result from the calling thread.
template <class F>
auto run_blocking(F&& fn) -> decltype(fn()) {
  using R = decltype(fn());
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
  auto fut = task->get_future();
  spawn_blocking([task] { (*task)(); });
  return fut.get();
}

// Starts a named, detached thread with the given stack size (0 = default). False when it cannot start.
bool spawn_thread(std::string name, Task task, size_t stack_bytes = 0);
// Names the calling thread (at most 15 bytes reach the kernel).
void set_thread_name(const std::string& name);
// Lowers the calling thread's CPU priority (nice 10, the thread alone): work that may take all the
// cores for seconds, such as a content search, then leaves them to the shells and the window.
void set_background_priority();

}  // namespace vorn::rt
