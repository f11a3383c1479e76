#include "desktop/src/app/pool_drop.h"

#include <QRunnable>

#include <utility>

#include "desktop/src/app/task.h"

namespace tavorin_desktop::app {
namespace {

// Runs its deleter once: on the pool, or when the pool drops it unrun.
class Deletion final : public QRunnable {
 public:
  explicit Deletion(std::function<void()> deleter) : deleter_(std::move(deleter)) { setAutoDelete(true); }
  ~Deletion() override {
    if (deleter_) deleter_();
  }
  void run() override { std::exchange(deleter_, nullptr)(); }

 private:
  std::function<void()> deleter_;
};

}  // namespace

void delete_on_pool(std::function<void()> deleter) { background_pool().start(new Deletion(std::move(deleter))); }

}  // namespace tavorin_desktop::app
