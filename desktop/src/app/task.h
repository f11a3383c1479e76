#pragma once
// The controller's task pattern, written once.
//
// A task method runs on the UI thread: it refuses silently what cannot run now,
// applies the capability gate, sets its busy flag and/or raises its generation
// counter, asks for a redraw, and starts a detached coroutine:
//
//   void ThingState::refresh_thing() {              // a feature's method (app/feature.h)
//     const uint64_t gen = ++thing_gen;
//     d_.notify();
//     detach(run_refresh_thing(&d_, gen));         // a free or static coroutine
//   }
//
//   QCoro::Task<> run_refresh_thing(QPointer<Desktop> self, uint64_t gen) {
//     auto result = co_await background(&serve::thing);
//     if (!self || self->thing.thing_gen != gen) co_return;   // gone, or a newer run started
//     self->thing.thing = std::move(result);
//     self->notify();
//   }
//
// A task that sets a busy flag hands detach() the step that clears it, so an
// exception escaping the coroutine (a bad_alloc, a throwing library call)
// never leaves the page busy for good:
//
//   busy = true;
//   QPointer<Desktop> self(&d_);
//   detach(run_thing(self, gen), [self, gen] {     // runs only on an exception
//     if (!self || self->thing.thing_gen != gen) return;
//     self->thing.busy = false;
//     self->notify();
//   });
//
// detach() logs every such exception (target "tavorin_desktop::app"); none is
// swallowed silently. The step must not throw.
//
// Rules: the coroutine takes everything as parameters (a lambda's captures die
// with the lambda, before the coroutine ends); it holds the controller only as
// a QPointer and checks it, and the generation, after every co_await; the
// background work gets copies (as arguments, see background()) and never
// touches the controller. Results
// come back on the UI thread (QCoro resumes there after a QFuture).
//
// Blocking work runs on one dedicated pool sized for waiting (engine commands,
// HTTP, SQLite, files), not for computing, so long waits never starve each
// other. Timers and waits go through a TimeSource, so tests can shrink them.
#include <QThreadPool>
#include <QtConcurrent/QtConcurrent>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include "desktop/src/ui/pool_handoff.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace tavorin_desktop::app {

// Threads for blocking work; at most kBackgroundThreads at once.
inline constexpr int kBackgroundThreads = 32;
QThreadPool& background_pool();

// The application's end: waits up to `limit` for the pool's running work and
// drops what is queued; false when work was still running at the limit. The
// pool is never destroyed, so a task stuck past the limit cannot hold the exit.
bool drain_background(std::chrono::milliseconds limit);

// Runs `work(args...)` on the background pool; `co_await` it and the
// coroutine resumes on the UI thread with the result. The arguments are copied
// into the task.
//
// Never write a capturing lambda inside the co_await expression: g++ 12
// destroys such a closure twice (a double free, or a shared_ptr count gone
// wrong). The same holds for a conditional expression (`c ? a : T()`) whose
// result is an object: name it in a variable before the co_await. Pass a function or a lambda without captures plus the arguments,
// or a named lambda, or a std::function made elsewhere:
//   co_await background([](std::string id) { return serve::thing(id); }, id);
// The static_assert rejects the dangerous form (a temporary closure that
// cannot be default-constructed is a capturing lambda).
template <class F, class... Args>
auto background(F&& work, Args&&... args) {
  using Fn = std::remove_cvref_t<F>;
  static_assert(std::is_lvalue_reference_v<F> || !std::is_class_v<Fn> || std::is_default_constructible_v<Fn>,
                "pass the captures as arguments of a capture-less lambda (or name the lambda "
                "first): g++ 12 destroys a capturing temporary inside co_await twice");
  if constexpr (ui::kMarkedHandoffs) {
    // The result is read after its hand-off is marked (see ui/pool_handoff.h).
    using R = std::invoke_result_t<Fn, std::decay_t<Args>...>;
    return ui::Handback<R>(ui::run_on(&background_pool(), std::forward<F>(work), std::forward<Args>(args)...));
  } else {
    return QtConcurrent::run(&background_pool(), std::forward<F>(work), std::forward<Args>(args)...);
  }
}

// Lets a started coroutine run to its end on its own; nobody awaits it. An
// exception that escapes it is logged and then `on_error` runs (on the UI
// thread, where the coroutine was), so the task can end its busy state.
void detach(QCoro::Task<> task, std::function<void()> on_error = {});

// The one source of waits. A scale below 1 shortens every wait (tests use it
// to run the 500 ms, 1 s and 30 s rules fast). Its clock is the steady clock,
// which a test may move forward (`advance`) to reach a rule that looks at how
// long something has lasted, such as a job whose log has not moved for a
// minute, without waiting for it.
class TimeSource {
 public:
  explicit TimeSource(double scale = 1.0) : scale_(scale) {}
  double scale() const { return scale_; }
  std::chrono::milliseconds scaled(std::chrono::milliseconds d) const;
  // Resumes on the UI thread after the scaled time.
  QCoro::Task<> sleep(std::chrono::milliseconds d) const;
  std::chrono::steady_clock::time_point now() const {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(shift_ms_.load());
  }
  // Moves now() forward; sleeps are not shortened by it.
  void advance(std::chrono::milliseconds d) { shift_ms_ += d.count(); }

 private:
  double scale_;
  std::atomic<int64_t> shift_ms_{0};
};

}  // namespace tavorin_desktop::app
