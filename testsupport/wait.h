#pragma once
// Waiting in a test without an event loop for what another thread or process
// does: the condition is looked at again and again, never a fixed sleep.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace quorvex::testing {

// How much longer than usual a wait may take before the test gives up:
// QV_TEST_WAIT_SCALE (a positive number, default 1), raised where everything
// runs slower (the sanitizer suite). A wait still ends as soon as its
// condition holds; only the limit of one that fails grows.
inline double wait_scale() {
  static const double scale = [] {
    const char* v = std::getenv("QV_TEST_WAIT_SCALE");
    const double s = v ? std::atof(v) : 1.0;
    return s > 0 ? s : 1.0;
  }();
  return scale;
}

inline std::chrono::milliseconds scaled_limit(std::chrono::milliseconds limit) {
  return std::chrono::milliseconds(static_cast<long long>(double(limit.count()) * wait_scale()));
}

// Whether `pred` holds within `limit` (scaled), looking every `poll` and once
// more at the end.
inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(5),
                       std::chrono::milliseconds poll = std::chrono::milliseconds(10)) {
  const auto end = std::chrono::steady_clock::now() + scaled_limit(limit);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(poll);
  }
  return pred();
}

}  // namespace quorvex::testing
