// The blocking pool: a task may wait for a task posted after it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "support/runtime.hpp"

using namespace vorn;
using namespace std::chrono_literals;

TEST(BlockingPool, TwoPostsNeverCountOnOneIdleThread) {
  // One thread, then let it go idle.
  std::promise<void> warm;
  rt::spawn_blocking([&] { warm.set_value(); });
  warm.get_future().wait();
  std::this_thread::sleep_for(100ms);
  // Both posts see that idle thread; the first task waits for the second.
  auto second = std::make_shared<std::promise<void>>();
  auto ready = second->get_future().share();
  std::promise<bool> first;
  rt::spawn_blocking([&, ready] { first.set_value(ready.wait_for(5s) == std::future_status::ready); });
  rt::spawn_blocking([second] { second->set_value(); });
  EXPECT_TRUE(first.get_future().get());
}
