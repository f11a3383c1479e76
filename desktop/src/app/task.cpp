/*
 * Runs blocking work on a pool of its own and lets coroutines finish without a caller. detach()
 * passes the started task to guarded(), which awaits it, logs what escapes and then runs the
 * caller's clean-up step. TimeSource scales each sleep before handing it to QCoro's timer.
 */
#include "desktop/src/app/task.h"

#include <QCoro/QCoroTimer>

#include <cmath>
#include <exception>

#include "common/src/log.h"

namespace tavorin_desktop::app {

QThreadPool& background_pool() {
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool;
    p->setMaxThreadCount(kBackgroundThreads);
    // A thread idle for 30 s ends; the pool starts a new one when work comes.
    p->setExpiryTimeout(30000);
    return p;
  }();
  return *pool;
}

bool drain_background(std::chrono::milliseconds limit) {
  // Clearing comes first: otherwise queued work would start as threads come free and use up the
  // limit.
  background_pool().clear();
  return background_pool().waitForDone(static_cast<int>(limit.count()));
}

namespace {

// Awaits the task and turns an escaping exception into a log record and the
// task's own clean-up. It never throws itself.
QCoro::Task<> guarded(QCoro::Task<> task, std::function<void()> on_error) {
  std::string what;
  try {
    co_await task;
    co_return;
  } catch (...) {
    what = quorvex_common::log::describe_exception(std::current_exception());
  }
  quorvex_common::log::get("tavorin_desktop::app")->error("background task failed: {}", what);
  if (!on_error) co_return;
  try {
    on_error();
  } catch (...) {
    quorvex_common::log::get("tavorin_desktop::app")
        ->error("clean-up after a failed task failed: {}",
                quorvex_common::log::describe_exception(std::current_exception()));
  }
}

}  // namespace

void detach(QCoro::Task<> task, std::function<void()> on_error) {
  (void)guarded(std::move(task), std::move(on_error));
}

std::chrono::milliseconds TimeSource::scaled(std::chrono::milliseconds d) const {
  // Rounds to the nearest millisecond: 500 ms at scale 0.01 gives 5, while 1 ms at 0.25 gives 0.
  return std::chrono::milliseconds(std::llround(double(d.count()) * scale_));
}

QCoro::Task<> TimeSource::sleep(std::chrono::milliseconds d) const {
  co_await QCoro::sleepFor(scaled(d));
}

}  // namespace tavorin_desktop::app
