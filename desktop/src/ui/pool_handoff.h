#pragma once
// Work handed to a thread pool, and its result handed back, in a form
// ThreadSanitizer can follow.
//
// Qt is not built with the sanitizer, so it cannot see the locks inside
// QThreadPool and QFuture that order a task after its submission and its
// result before whoever reads it: under ThreadSanitizer every such hand-off
// would be reported as a race between the submitting and the running thread.
// In a ThreadSanitizer build run_on() therefore marks the two hand-offs itself
// (the task is released once it is wholly built and acquired when it starts;
// its result is released once stored and acquired by the reader). In every
// other build run_on() is QtConcurrent::run and the marks are nothing.
#include <QFuture>
#include <QFutureInterface>
#include <QFutureWatcher>
#include <QRunnable>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrent>

#include <coroutine>
#include <exception>
#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace tavorin_desktop::ui {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kMarkedHandoffs = true;
inline void handoff_release(const void* mark) { __tsan_release(const_cast<void*>(mark)); }
inline void handoff_acquire(const void* mark) { __tsan_acquire(const_cast<void*>(mark)); }
#else
inline constexpr bool kMarkedHandoffs = false;
inline void handoff_release(const void*) {}
inline void handoff_acquire(const void*) {}
#endif

// Every pool result is published under this one mark, as every result's
// watcher is told through the receiving thread's one event queue.
inline const void* results_mark() {
  static const char mark = 0;
  return &mark;
}

namespace detail {

// QtConcurrent::run's task with the two marks: the same cancellation and
// exception handling (a QException as it is, anything else wrapped in
// QUnhandledException).
template <class R, class Fn, class... Args>
class MarkedTask final : public QRunnable {
 public:
  template <class F, class... A>
  explicit MarkedTask(F&& f, A&&... a) : call_(std::forward<F>(f), std::forward<A>(a)...) {
    fi_.reportStarted();
  }
  QFuture<R> future() { return fi_.future(); }

  void run() override {
    handoff_acquire(this);
    // Finishes the future after the typed reference below is dropped.
    QFutureInterfaceBase done(fi_);
    if (!fi_.isCanceled()) {
      try {
        if constexpr (std::is_void_v<R>) {
          std::apply([](auto&&... x) { std::invoke(std::move(x)...); }, std::move(call_));
        } else {
          fi_.reportAndMoveResult(
              std::apply([](auto&&... x) { return std::invoke(std::move(x)...); }, std::move(call_)));
        }
      } catch (QException& e) {
        fi_.reportException(e);
      } catch (...) {
        fi_.reportException(QUnhandledException(std::current_exception()));
      }
    }
    // The last typed holder of a future frees its result. Dropping ours
    // before the future is finished leaves that to the reader, who holds the
    // future until it has read the result: a result is never freed here while
    // the reader reads it.
    fi_ = QFutureInterface<R>();
    handoff_release(results_mark());
    done.reportFinished();
  }

 private:
  QFutureInterface<R> fi_;
  std::tuple<Fn, Args...> call_;
};

template <class F, class... Args>
auto run_marked(QThreadPool* pool, F&& work, Args&&... args) {
  using Fn = std::decay_t<F>;
  using R = std::invoke_result_t<Fn, std::decay_t<Args>...>;
  auto* task = new MarkedTask<R, Fn, std::decay_t<Args>...>(std::forward<F>(work), std::forward<Args>(args)...);
  QFuture<R> future = task->future();
  handoff_release(task);
  pool->start(task);
  return future;
}

}  // namespace detail

// Runs `work(args...)` on `pool` (arguments copied into the task) and returns
// its future, as QtConcurrent::run does.
template <class F, class... Args>
auto run_on(QThreadPool* pool, F&& work, Args&&... args) {
  if constexpr (kMarkedHandoffs) {
    return detail::run_marked(pool, std::forward<F>(work), std::forward<Args>(args)...);
  } else {
    return QtConcurrent::run(pool, std::forward<F>(work), std::forward<Args>(args)...);
  }
}

// A finished (or awaited) future's result, read after its hand-off.
template <class T>
T handed_result(QFuture<T> future) {
  if constexpr (kMarkedHandoffs) {
    future.waitForFinished();
    handoff_acquire(results_mark());
  }
  return future.result();
}

// co_await-able future whose result is read after its hand-off: the same
// steps as awaiting the QFuture itself.
template <class R>
class Handback {
 public:
  explicit Handback(QFuture<R> future) : future_(std::move(future)) {}
  bool await_ready() const { return future_.isFinished() || future_.isCanceled(); }
  void await_suspend(std::coroutine_handle<> awaiting) {
    auto* watcher = new QFutureWatcher<R>();
    QObject::connect(watcher, &QFutureWatcherBase::finished, [watcher, awaiting]() mutable {
      watcher->deleteLater();
      awaiting.resume();
    });
    watcher->setFuture(future_);
  }
  R await_resume() {
    handoff_acquire(results_mark());
    if constexpr (std::is_void_v<R>) {
      future_.waitForFinished();  // rethrows what the work threw
    } else {
      return future_.result();
    }
  }

 private:
  QFuture<R> future_;
};

}  // namespace tavorin_desktop::ui
