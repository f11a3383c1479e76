#pragma once
// The OCR work area: the clear row, the scheduler note, the top row (choose
// or Stop, the chosen file, copy of the Markdown), the result blocks and the
// timing readout. Text blocks are plain text; a table block is drawn as a real
// table only when it passes the table check (ocr_text::table_shaped), and as
// its raw text otherwise: the HTML view never sees anything but plain tables.
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/src/app/view.h"
#include "desktop/src/engine/ocr.h"
#include "desktop/src/ui/ui.h"

class QTextDocument;

namespace tavorin_desktop::views::media {
class SchedLine;
}  // namespace tavorin_desktop::views::media

namespace tavorin_desktop::views::ocr {

// ---- derivations -------------------------------------------------------------------

// The busy line while a run is busy (with the seconds since the image was
// handed over); none when idle.
std::optional<std::string> busy_line(const app::Desktop& d);
// "Chosen · <name>" while a file name is known; empty otherwise.
std::string chosen_line(const app::Desktop& d);
// The copy button shows for a finished result that has Markdown text.
bool copy_shown(const app::Desktop& d);
// How a block is drawn.
enum class BlockKind { Text, Table };
BlockKind block_kind(const serve::OcrSegment& s);
// The text a block shows: a text block's text, a table block's HTML as
// received (the HTML view parses it; a failed check shows it as it is).
const std::string& block_text(const serve::OcrSegment& s);

// ---- the table view ------------------------------------------------------------------

// A checked HTML table, laid out by a QTextDocument whose height follows the
// width, ruled in the theme's colours.
class TableView : public QWidget {
  Q_OBJECT
 public:
  explicit TableView(const QString& html, QWidget* parent = nullptr);
  ~TableView() override;

  const QString& html() const { return html_; }
  // The document as it is painted (built on first use).
  QTextDocument* document() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  void ensure_built() const;
  QString html_;
  mutable std::unique_ptr<QTextDocument> doc_;
  mutable int built_light_ = -1;  // the theme the rules were coloured for
  mutable int natural_ = 0;       // width of the table unwrapped
  mutable std::map<int, int> heights_;
};

// ---- the work area --------------------------------------------------------------------

class OcrArea : public app::WorkArea {
  Q_OBJECT
 public:
  explicit OcrArea(app::Desktop& d, QWidget* parent = nullptr);
  void sync(const app::Desktop& d) override;

  // The result column (blocks, busy line or empty line), for tests.
  QWidget* results() const { return results_->content(); }
  ui::Text* chosen() const { return chosen_; }

 private:
  app::Desktop& d_;
  ui::Slot* clear_;
  media::SchedLine* sched_;
  ui::Slot* button_;
  ui::Text* chosen_;
  ui::Slot* copy_;
  ui::Slot* results_;
  ui::Text* busy_text_ = nullptr;  // inside results_ while busy
  ui::Slot* readout_;
  // The blocks shown, to rebuild them only when they change.
  std::vector<serve::OcrSegment> shown_;
  uint64_t shown_serial_ = 0;
};

}  // namespace tavorin_desktop::views::ocr
