#include "support/runtime.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vorn::rt {
namespace {

unsigned cores() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 2 : n;
}

asio::thread_pool& async_pool() {
  static asio::thread_pool pool(std::max(2u, cores()));
  return pool;
}

asio::thread_pool& sync_pool() {
  static asio::thread_pool pool(kSyncThreads);
  return pool;
}

// A thread of its own: a strand on a shared pool would wait for that pool's threads.
asio::thread_pool& ordered_lane() {
  static asio::thread_pool lane(1);
  return lane;
}

asio::thread_pool& search_lane() {
  static asio::thread_pool lane(kSearchThreads);
  return lane;
}

// A pool that starts a thread whenever no idle one is waiting, up to a high bound, and lets
// threads retire after a quiet spell. Blocking tasks may wait on each other, so it must not be small.
class BlockingPool {
 public:
  void post(Task t) {
    std::unique_lock lock(m_);
    queue_.push_back(std::move(t));
    // Each post claims an idle thread of its own; several posts must never count on the same one,
    // or a task that waits for a later one would wait forever behind it.
    if (idle_ > 0) {
      --idle_;
      ++wakeups_;
      lock.unlock();
      cv_.notify_one();
      return;
    }
    if (threads_ < kMaxThreads) {
      ++threads_;
      std::thread([this] { worker(); }).detach();
    }
  }

 private:
  static constexpr unsigned kMaxThreads = 512;

  void worker() {
    set_thread_name("vorn-blocking");
    std::unique_lock lock(m_);
    while (true) {
      if (queue_.empty()) {
        ++idle_;
        cv_.wait_for(lock, std::chrono::seconds(10), [this] { return wakeups_ > 0; });
        if (wakeups_ == 0) {
          --idle_;  // a quiet spell: retire
          --threads_;
          return;
        }
        --wakeups_;
        continue;
      }
      Task t = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      t();
      lock.lock();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Task> queue_;
  unsigned threads_ = 0;
  unsigned idle_ = 0;     // waiting threads that no post has claimed yet
  unsigned wakeups_ = 0;  // claimed threads still to wake
};

BlockingPool& blocking_pool() {
  static auto* pool = new BlockingPool();  // never destroyed: detached workers may outlive main
  return *pool;
}

}  // namespace

void spawn(Task task) { asio::post(async_pool(), std::move(task)); }
void spawn_blocking(Task task) { blocking_pool().post(std::move(task)); }
void post_sync(Task task) { asio::post(sync_pool(), std::move(task)); }
void post_ordered(Task task) { asio::post(ordered_lane(), std::move(task)); }
void post_search(Task task) { asio::post(search_lane(), std::move(task)); }

void set_thread_name(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

void set_background_priority() {
  // On Linux a thread is a task of its own: the nice value of its id is that thread's alone.
  const auto tid = static_cast<id_t>(::gettid());
  const int now = ::getpriority(PRIO_PROCESS, tid);
  if (now < 10) ::setpriority(PRIO_PROCESS, tid, 10);
}

bool spawn_thread(std::string name, Task task, size_t stack_bytes) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stack_bytes > 0 && pthread_attr_setstacksize(&attr, stack_bytes) != 0) {
    pthread_attr_destroy(&attr);
    return false;
  }
  struct Start {
    std::string name;
    Task task;
  };
  auto* start = new Start{std::move(name), std::move(task)};
  pthread_t tid;
  const int rc = pthread_create(
      &tid, &attr,
      [](void* p) -> void* {
        auto* s = static_cast<Start*>(p);
        set_thread_name(s->name);
        s->task();
        delete s;
        return nullptr;
      },
      start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    return false;
  }
  return true;
}

}  // namespace vorn::rt
