#pragma once
// Pieces the media work areas (transcription, OCR) share: the pick zone that
// takes a click or a dropped file, the scheduler line above the area, and the
// keyed list that keeps its rows while new ones are appended.
#include <QString>
#include <QWidget>

#include <chrono>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/src/ui/ui.h"

class QDragEnterEvent;
class QDragLeaveEvent;
class QDropEvent;
class QMimeData;

namespace tavorin_desktop::views::media {

// The one local file a drag carries, or none (several files, a folder, a
// remote address, text).
std::optional<QString> dropped_file(const QMimeData* mime);

// A dashed, rounded zone with a title and a hint line: a click asks for a
// file (`picked`), a dropped local file arrives as `dropped`. While disabled
// it takes neither. A drag over it tints the zone.
class PickZone : public ui::Box {
  Q_OBJECT
 public:
  PickZone(const QString& id, QWidget* parent = nullptr);
  void set_texts(const QString& title, const QString& hint);
  void set_enabled(bool on);
  ui::Text* title() const { return title_; }
  ui::Text* hint() const { return hint_; }

 signals:
  void picked();
  void dropped(const QString& path);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragLeaveEvent(QDragLeaveEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  ui::Text* title_;
  ui::Text* hint_;
  bool enabled_ = true;
  bool drag_over_ = false;
};

// The scheduler's note above a work area (what else the engine is busy
// with): hidden without a text.
class SchedLine : public ui::Box {
  Q_OBJECT
 public:
  explicit SchedLine(const QString& id, QWidget* parent = nullptr);
  void set(const std::optional<std::string>& text);
  ui::Text* note() const { return note_; }

 private:
  ui::Text* note_;
};

// A column of rows, each built from a key: a sync that only appends keys
// keeps the rows already shown (a long transcript grows without rebuilding);
// any other change rebuilds the list. The rows of each turn sit in a block
// of their own (at most `kBatch`), so a layout pass after rows are added sets
// out the blocks (the unchanged ones from their kept heights) and the rows of
// the last block, not every row of a transcript hours long. Rows are built at
// most `kBatch` per turn of the event loop, as many as `kBudget` holds at
// what a row cost the turn before, so a list set whole (hundreds of speaker
// turns replacing the segments) never holds one frame for all of them. Rows that
// go leave with their column, hidden by one call whatever its length, and
// are deleted `kBatch` per turn as well.
class KeyedList : public ui::Box {
  Q_OBJECT
 public:
  static constexpr size_t kBatch = 16;
  // A turn builds as many rows as this holds at what a row cost the turn
  // before (at least one, at most kBatch).
  static constexpr std::chrono::milliseconds kBudget{6};
  explicit KeyedList(int gap, QWidget* parent = nullptr);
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
  size_t last_built_ = 0;
  bool scheduled_ = false;
  // What a row cost the last turn that built some (zero before any).
  std::chrono::steady_clock::duration row_cost_{};
};

}  // namespace tavorin_desktop::views::media
