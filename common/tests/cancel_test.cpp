/*
 * Checks the contract of CancelToken: copies share one flag, callbacks run once, and a wait ends
 * when another thread cancels. Threads are joined before their effects are examined, so plain
 * variables need no lock.
 */
#include "common/src/cancel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace cancel_test {

namespace {

using quorvex_common::CancelToken;
using namespace std::chrono_literals;

TEST(CancelToken, CopiesShareOneFlagThatIsSetOnce) {
  CancelToken a;
  CancelToken b = a;
  EXPECT_TRUE(a.cancellable());
  EXPECT_FALSE(b.cancelled());
  // `mutable` makes the captured copy non-const. The join makes the outcome final before `a` is
  // read.
  std::thread([b]() mutable { EXPECT_TRUE(b.cancel()); }).join();
  EXPECT_TRUE(a.cancelled());
  EXPECT_FALSE(a.cancel()) << "only the first cancel counts";
  EXPECT_FALSE(CancelToken().cancelled()) << "a new token is a new flag";

  CancelToken none = CancelToken::none();
  EXPECT_FALSE(none.cancellable());
  EXPECT_FALSE(none.cancel());
  EXPECT_FALSE(none.cancelled());
}

TEST(CancelToken, CallbacksRunOnceOnTheCancellingThreadOrAtOnce) {
  CancelToken t;
  std::vector<std::thread::id> ran;
  auto first = t.on_cancel([&] { ran.push_back(std::this_thread::get_id()); });
  auto dropped = t.on_cancel([&] { ADD_FAILURE() << "an unregistered callback ran"; });
  // Resetting the handle unregisters the callback, so the cancel below must not reach it.
  dropped.reset();
  std::thread::id canceller;
  std::thread([&, t]() mutable {
    canceller = std::this_thread::get_id();
    t.cancel();
    t.cancel();
  }).join();
  // Fatal on failure, because ran[0] is read next.
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_EQ(ran[0], canceller);

  // Registered after the cancel: runs right away, here.
  auto late = t.on_cancel([&] { ran.push_back(std::this_thread::get_id()); });
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(ran[1], std::this_thread::get_id());

  auto never = CancelToken::none().on_cancel([&] { ADD_FAILURE() << "none() ran a callback"; });
}

TEST(CancelToken, WaitEndsEarlyOnCancel) {
  CancelToken t;
  EXPECT_FALSE(t.wait_for(1ms));
  std::atomic<bool> waiting{false};
  std::thread canceller([&, t]() mutable {
    while (!waiting) std::this_thread::yield();
    t.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  // Releases the canceller only once `start` is taken. Whether the cancel lands before or during
  // the wait, wait_for must return true.
  waiting = true;
  EXPECT_TRUE(t.wait_for(60s));
  canceller.join();
  // Half the timeout leaves ample room for a slow machine, yet a wait that ran its full 60 s still
  // fails.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_TRUE(t.wait_for(60s)) << "an already cancelled token does not wait";
  EXPECT_FALSE(CancelToken::none().wait_for(1ms));
}

}  // namespace

}  // namespace cancel_test
