#pragma once
// A stop request for blocking work, shared between whoever may stop it (the
// UI thread, a teardown) and the thread doing the work.
//
//   CancelToken stop;                          // keep one copy to cancel with
//   pool.run([stop] { serve::ocr(path, model, stop); });
//   ...
//   stop.cancel();                             // from any thread, any time
//
// Copies share one flag. It goes from "running" to "cancelled" once and
// never back; querying it is one atomic load, so loops may ask often. Work
// that sits in a wait it cannot poll (a socket, a child process, a sleep)
// registers a callback that cuts the wait short: callbacks run on the thread
// that cancels, or at once on the registering thread when the token is
// already cancelled.
//
// CancelToken::none() is a token that can never be cancelled: the default of
// optional token parameters, costing no allocation.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

namespace quorvex_common {

class CancelToken {
 public:
  // A fresh token, not cancelled.
  CancelToken() = default;
  // A token nobody can cancel; cancel() on it does nothing.
  static CancelToken none() { return CancelToken(std::stop_source(std::nostopstate)); }

  // Cancels the token. The call that does it runs every registered callback
  // (on this thread, before returning) and returns true; later calls, and
  // calls on none(), return false.
  bool cancel() { return source_.request_stop(); }
  bool cancelled() const noexcept { return source_.stop_requested(); }
  // False only for none().
  bool cancellable() const noexcept { return source_.stop_possible(); }

  // Waits up to `d`, returning early when the token is cancelled; true when
  // it is cancelled (at once when it already was).
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> d) const {
    if (!cancellable()) {
      std::this_thread::sleep_for(d);
      return false;
    }
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    return cv.wait_for(lock, source_.get_token(), d, [] { return false; }) || cancelled();
  }

  // A registered callback. Destroying it unregisters the callback; when the
  // callback is running on another thread at that moment, the destructor
  // waits for it to return (so the callback may use what the registering
  // code owns). Move-only.
  class Callback {
   public:
    Callback() = default;
    Callback(Callback&&) noexcept = default;
    Callback& operator=(Callback&&) noexcept = default;
    ~Callback() = default;
    // Unregisters now (see the class comment).
    void reset() { cb_.reset(); }

   private:
    friend class CancelToken;
    using Fn = std::function<void()>;
    explicit Callback(std::unique_ptr<std::stop_callback<Fn>> cb) : cb_(std::move(cb)) {}
    std::unique_ptr<std::stop_callback<Fn>> cb_;
  };

  // Runs `fn` once when the token is cancelled, unless the returned
  // registration is destroyed first. Nothing ever runs for none().
  [[nodiscard]] Callback on_cancel(std::function<void()> fn) const {
    return Callback(std::make_unique<std::stop_callback<Callback::Fn>>(source_.get_token(), std::move(fn)));
  }

 private:
  explicit CancelToken(std::stop_source s) : source_(std::move(s)) {}
  std::stop_source source_;
};

}  // namespace quorvex_common
