#pragma once
// Deleting on the background pool what is costly to delete.
#include <functional>
#include <memory>

namespace tavorin_desktop::app {

// Runs `deleter` on the background pool. One still queued when the pool is
// drained at the end runs on the draining thread instead, so nothing is ever
// left undeleted.
void delete_on_pool(std::function<void()> deleter);

// A shared pointer whose last reference, wherever it is dropped, deletes the
// object on the background pool: for objects whose destructor blocks (an
// open decoder removing a temporary file of hundreds of megabytes) and whose
// last reference lives in a coroutine on the UI thread.
template <class T>
std::shared_ptr<T> dropped_on_pool(std::unique_ptr<T> object) {
  return std::shared_ptr<T>(object.release(), [](T* p) { delete_on_pool([p] { delete p; }); });
}

}  // namespace tavorin_desktop::app
