#pragma once
// The kit's keyed lists: columns of widgets, each made from a key, that keep
// what a change leaves in place and build the rest a few per turn of the event
// loop, so a long list never holds one frame. How much a turn builds is
// measured on a clock the owner passes: the controller's time source in the
// window (app::build_clock), a clock held still in tests, so what a test sees
// does not hang on how loaded the machine is.
//
// Two lists for two shapes of change. KeyedList grows at its end (a
// transcript): it keeps its rows in blocks so a layout pass never walks them
// all, goes on by itself with the one `make` it was given, and deletes what
// it drops over several turns. KeyedColumn follows any change of order (model
// rows, import rows): it re-lays all its widgets on each set, never keeps a
// `make` past its set() (the items may point into the controller's lists) and
// so goes on through another sync of its owner. Both count what they still
// have to build in PendingBuilds.
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "desktop/src/ui/ui.h"

namespace tavorin_desktop::ui {

// The clock a build budget is read on.
using BuildClock = std::function<std::chrono::steady_clock::time_point()>;
BuildClock steady_build_clock();

// The time spent since it was made, on its clock.
class BuildTimer {
 public:
  explicit BuildTimer(const BuildClock& clock) : clock_(clock), start_(clock()) {}
  std::chrono::steady_clock::duration elapsed() const { return clock_() - start_; }

 private:
  const BuildClock& clock_;
  std::chrono::steady_clock::time_point start_;
};

// What one turn may build: the first build always, more while `budget`
// lasts on `clock` (which must outlive it), so a slow build still shows
// something each turn and a loaded machine never builds nothing.
class BuildBudget {
 public:
  BuildBudget(const BuildClock& clock, std::chrono::steady_clock::duration budget) : timer_(clock), budget_(budget) {}
  // Whether one more build fits; counts it when it does.
  bool take() {
    if (built_ > 0 && timer_.elapsed() >= budget_) return false;
    ++built_;
    return true;
  }

 private:
  BuildTimer timer_;
  std::chrono::steady_clock::duration budget_;
  size_t built_ = 0;
};

// The builds a list has still to make, counted over every list (tests wait
// for none), and the ask to go on with them: while some wait, `resume` (when
// there is one) runs once on the next turn of the event loop, unless none
// wait any more by then or `owner` is hidden (the sync that shows it again
// goes on).
class PendingBuilds {
 public:
  explicit PendingBuilds(QWidget* owner, std::function<void()> resume = {});
  ~PendingBuilds();
  PendingBuilds(const PendingBuilds&) = delete;
  PendingBuilds& operator=(const PendingBuilds&) = delete;
  void set_resume(std::function<void()> resume) { resume_ = std::move(resume); }
  void set(size_t n);
  size_t get() const { return n_; }
  static size_t everywhere();

 private:
  QWidget* owner_;
  std::function<void()> resume_;
  size_t n_ = 0;
  bool asked_ = false;
};

// A column of rows, each built from a key: a sync that only appends keys
// keeps the rows already shown (a long transcript grows without rebuilding);
// any other change rebuilds the list. The rows of each turn sit in a block
// of their own (at most `kBatch`), so a layout pass after rows are added sets
// out the blocks (the unchanged ones from their kept heights) and the rows of
// the last block, not every row of a transcript hours long. Rows are built at
// most `kBatch` per turn of the event loop, as many as `kBudget` holds at
// what a row cost the turn before, so a list set whole (hundreds of speaker
// turns replacing the segments) never holds one frame for all of them. The
// cost is read on `clock`. Rows that
// go leave with their column, hidden by one call whatever its length, and
// are deleted `kBatch` per turn as well.
class KeyedList : public Box {
  Q_OBJECT
 public:
  static constexpr size_t kBatch = 16;
  // A turn builds as many rows as this holds at what a row cost the turn
  // before (at least one, at most kBatch).
  static constexpr std::chrono::milliseconds kBudget{6};
  explicit KeyedList(int gap, BuildClock clock = steady_build_clock(), QWidget* parent = nullptr);
  // `make(i)` builds the row of keys[i]; it is kept for the rows still to be
  // built, so what it reads must stay until the next set().
  void set(const std::vector<QString>& keys, const std::function<QWidget*(size_t)>& make);
  // Rows built so far, in order.
  size_t size() const { return rows_.size(); }
  QWidget* row(size_t i) const { return rows_[i]; }
  // Rows whose keys are set but which are not built yet.
  size_t pending() const { return keys_.size() - rows_.size(); }
  // How many rows were built since the last set() (for tests of the reuse).
  size_t last_built() const { return last_built_; }
  // Rows dropped from the list but not deleted yet.
  size_t dropping() const;

 private:
  void build_batch();
  void schedule();
  void delete_batch();
  QWidget* new_column();
  // A block for the rows of one turn, at the column's end.
  QWidget* new_block();
  std::vector<QString> keys_;
  std::vector<QWidget*> blocks_;           // of column_, in order
  std::vector<QWidget*> rows_;
  QWidget* column_ = nullptr;              // holds the blocks of the rows shown
  std::vector<QWidget*> dropped_columns_;  // hidden, emptied a batch a turn
  int gap_ = 0;
  std::function<QWidget*(size_t)> make_;
  BuildClock clock_;
  size_t last_built_ = 0;
  bool scheduled_ = false;
  // What a row cost the last turn that built some (zero before any).
  std::chrono::steady_clock::duration row_cost_{};
  // pending(), in the count over every list; the list goes on by itself.
  PendingBuilds counted_{this};
};

// A column of widgets, each made from a key: a sync keeps the widgets whose
// key stays, builds the new ones and drops the rest.
//
// Building many widgets at once holds the window: a column that defers
// builds builds them in order, the top ones first, for at most `budget` of a
// set() (always one at least, read on `clock`), keeps the rest's places and asks for another
// sync (`resume`, on the next turn of the event loop), where set() goes on
// with the items of that sync. No make() outlives its set() call, so the
// items may point into the controller's lists.
class KeyedColumn : public Box {
  Q_OBJECT
 public:
  explicit KeyedColumn(int gap, QWidget* parent = nullptr);
  ~KeyedColumn() override;
  struct Item {
    std::string key;
    std::function<QWidget*()> make;  // may return null: nothing shown
  };
  void set(std::vector<Item> items);
  // Tells a repeated key apart by its count, as set() does (idempotent).
  static void number_repeats(std::vector<Item>& items);
  void defer_builds(std::function<void()> resume, std::chrono::microseconds budget,
                    BuildClock clock = steady_build_clock());
  // Widgets built by the last set() (for tests of the reuse).
  size_t last_built() const { return last_built_; }
  size_t size() const { return keys_.size(); }
  // Items whose widget is still to be built.
  size_t pending() const { return pending_.get(); }
  // The widget shown for `key` (null while it waits or when its make gave none).
  QWidget* widget(const std::string& key) const;

 private:
  std::vector<std::string> keys_;
  std::map<std::string, QPointer<QWidget>> shown_;
  size_t last_built_ = 0;
  PendingBuilds pending_;
  bool defers_ = false;
  std::chrono::microseconds budget_{0};
  BuildClock clock_ = steady_build_clock();
};

}  // namespace tavorin_desktop::ui
