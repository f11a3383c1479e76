#pragma once
// The transcription work area: the clear row, the scheduler line, the
// diarization note and notices, the top row (transcribe or Stop, the status
// or the chosen file, export and copy), the transcript as speaker rows or
// segment rows with their times, the pick zone while there is nothing to
// show, and the timing readout. A file dropped anywhere on the area is
// transcribed as if chosen.
#include <optional>
#include <string>
#include <vector>

#include "desktop/src/app/view.h"
#include "desktop/src/rules/transcript_text.h"
#include "desktop/src/ui/ui.h"

class QScrollArea;

namespace tavorin_desktop::ui {
class KeyedList;
}  // namespace tavorin_desktop::ui

namespace tavorin_desktop::views::media {
class PickZone;
class SchedLine;
}  // namespace tavorin_desktop::views::media

namespace tavorin_desktop::views::transcribe {

// ---- derivations (no widgets) -------------------------------------------------------

// One row of the transcript body as shown: a speaker turn (with its label)
// or a transcript segment (no label).
struct BodyRow {
  std::optional<std::string> speaker;  // the speaker label; none for a segment row
  std::string time;                    // the start's time label
  std::string text;
  bool failed = false;
  bool operator==(const BodyRow&) const = default;
};
// Speaker turns when there are some, else the segments.
std::vector<BodyRow> body_rows(const app::Desktop& d);

// What the top row shows beside the primary button: the busy text (with the
// elapsed seconds) while a run goes, else the chosen file; none when neither.
std::optional<std::string> status_text(const app::Desktop& d);
bool export_shown(const app::Desktop& d);
bool copy_shown(const app::Desktop& d);

// What fills the body when there are no rows.
enum class Empty { None, Busy, Pick, Error };
Empty empty_state(const app::Desktop& d);

// ---- the view -----------------------------------------------------------------------------

class TranscribeArea : public app::WorkArea {
  Q_OBJECT
 public:
  explicit TranscribeArea(app::Desktop& d, QWidget* parent = nullptr);
  void sync(const app::Desktop& d) override;
  // The transcript scrolls in an area of its own below the controls, so a
  // transcript of many hours never pushes Stop out of the window.
  bool fills_height() const override { return true; }

  media::PickZone* pick_zone() const { return zone_; }
  ui::KeyedList* rows() const { return rows_; }
  QScrollArea* transcript_area() const { return scroll_; }
  // Whether a growing transcript keeps the area at its end.
  bool following() const { return !reading_; }

 protected:
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  app::Desktop& d_;
  ui::Slot* clear_ = nullptr;
  media::SchedLine* sched_ = nullptr;
  ui::Box* diarizing_ = nullptr;
  ui::Text* diarizing_text_ = nullptr;
  ui::Slot* diar_notice_ = nullptr;
  ui::Slot* export_err_ = nullptr;
  ui::Slot* primary_ = nullptr;
  ui::Text* status_ = nullptr;
  ui::Box* export_ = nullptr;
  ui::Slot* copy_ = nullptr;
  ui::KeyedList* rows_ = nullptr;
  ui::Slot* partial_ = nullptr;
  ui::Box* busy_box_ = nullptr;
  ui::Text* busy_text_ = nullptr;
  media::PickZone* zone_ = nullptr;
  ui::Slot* error_ = nullptr;
  ui::Slot* readout_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  // The rows the list is built from (it builds long lists over a few frames).
  std::vector<BodyRow> shown_rows_;
  // The keys of shown_rows_: a row that did not change keeps its key, so a
  // sync converts only the rows that arrived, not the whole transcript.
  std::vector<QString> row_keys_;
  // The reader scrolled up from the end while a run adds rows: the area
  // stays where they put it until they scroll back or a new run starts.
  bool reading_ = false;
  bool synced_busy_ = false;
};

}  // namespace tavorin_desktop::views::transcribe
