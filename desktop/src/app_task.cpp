/*
 * Provides one shared thread pool for background work and coroutine waits whose length is
 * multiplied by a scale.
 */
#include "desktop/src/app_task.h"

#include <QCoro/QCoroTimer>

#include <cmath>

namespace tavorin_desktop::app {

QThreadPool& background_pool() {
  // Allocated once and never deleted, so no destructor waits for running work at exit.
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool;
    p->setMaxThreadCount(kBackgroundThreads);
    p->setExpiryTimeout(30000);
    return p;
  }();
  return *pool;
}

std::chrono::milliseconds TimeSource::scaled(std::chrono::milliseconds d) const {
  return std::chrono::milliseconds(std::llround(double(d.count()) * scale_));
}

QCoro::Task<> TimeSource::sleep(std::chrono::milliseconds d) const {
  co_await QCoro::sleepFor(scaled(d));
}

}  // namespace tavorin_desktop::app
