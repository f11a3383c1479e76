#include "desktop/src/app/prefs_saver.h"

#include <condition_variable>
#include <mutex>
#include <optional>

#include "desktop/src/app/task.h"

namespace tavorin_desktop::app {

namespace {

struct Saver {
  std::mutex mu;
  std::condition_variable idle;
  std::optional<Prefs> waiting;  // the newest record not yet taken by a writer
  bool writing = false;          // a writer runs (on the pool or in flush)
};

// Never destroyed: a pool task may still run while static objects go.
Saver& saver() {
  static auto* s = new Saver;
  return *s;
}

// Takes the waiting records one at a time until none is left.
void write_waiting(Saver& s, std::unique_lock<std::mutex>& lock) {
  while (s.waiting && !s.writing) {
    Prefs p = std::move(*s.waiting);
    s.waiting.reset();
    s.writing = true;
    lock.unlock();
    config::save(p);
    lock.lock();
    s.writing = false;
  }
  s.idle.notify_all();
}

void pool_task() {
  Saver& s = saver();
  std::unique_lock lock(s.mu);
  write_waiting(s, lock);
}

}  // namespace

void save_prefs_later(const Prefs& prefs) {
  Saver& s = saver();
  std::unique_lock lock(s.mu);
  s.waiting = prefs;
  // A running writer picks the new record up when it is done. Otherwise a
  // task of its own: one that finds the record already taken does nothing,
  // and one dropped at the application's end is made up by the flush.
  if (s.writing) return;
  lock.unlock();
  (void)background(&pool_task);
}

bool prefs_saved() {
  Saver& s = saver();
  std::lock_guard lock(s.mu);
  return !s.waiting && !s.writing;
}

void flush_prefs_saves() {
  Saver& s = saver();
  std::unique_lock lock(s.mu);
  // A running writer first; the record it leaves waiting is written here.
  s.idle.wait(lock, [&] { return !s.writing; });
  write_waiting(s, lock);
}

}  // namespace tavorin_desktop::app
