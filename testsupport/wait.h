#pragma once
// Waiting in a test without an event loop for what another thread or process
// does: the condition is looked at again and again, never a fixed sleep.
#include <chrono>
#include <functional>
#include <thread>

namespace quorvex::testing {

// Whether `pred` holds within `limit`, looking every `poll` and once more at
// the end.
inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(5),
                       std::chrono::milliseconds poll = std::chrono::milliseconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(poll);
  }
  return pred();
}

}  // namespace quorvex::testing
