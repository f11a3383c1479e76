/*
 * Shows the OCR work area and draws the tables among its results. OcrArea creates fixed slots
 * once; each sync() then fills them from the controller's OCR state, with a key per slot that
 * names what its content was built from. The results slot holds one thing at a time, chosen in the
 * order busy line, recognised blocks, notice, empty line. Blocks whose HTML is table-shaped go to
 * a TableView, which lays the HTML out in a text document and paints it; other blocks become plain
 * wrapped labels.
 */
#include "desktop/src/views/ocr.h"

#include <QAbstractTextDocumentLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include <cmath>

#include "desktop/src/app/app.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/rules/ocr_text.h"
#include "desktop/src/views/capability.h"
#include "desktop/src/views/media_area.h"

namespace tavorin_desktop::views::ocr {
namespace {

using ui::qs;
using ui::say;

constexpr int kResultsMinHeight = 220;
// How many widths a TableView remembers heights for.
constexpr size_t kHeightCache = 8;

theme::Pair rule() { return {"#00000026", "#FFFFFF2E"}; }

// Gives every table below the frame thin collapsed borders, and descends into each child frame, so
// that tables nested in cells are styled too.
void rule_tables(QTextFrame* frame, const QColor& color) {
  for (QTextFrame* child : frame->childFrames()) {
    if (auto* t = qobject_cast<QTextTable*>(child)) {
      QTextTableFormat f = t->format();
      f.setBorder(1);
      f.setBorderBrush(color);
      f.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
      f.setBorderCollapse(true);
      f.setCellSpacing(0);
      f.setCellPadding(6);
      t->setFormat(f);
    }
    rule_tables(child, color);
  }
}

ui::Box* results_column(int gap) {
  ui::Box* col = ui::vbox(gap);
  // The same floor for the busy line, blocks, notice and empty line keeps the area from collapsing
  // when one replaces another.
  col->setMinimumHeight(kResultsMinHeight);
  return col;
}

ui::Text* muted_line(const QString& text) {
  ui::Text* t = ui::label(14, -1, theme::muted_text(), ui::Fit::Wrap);
  t->set_text(text);
  return t;
}

}  // namespace

// ------------------------------------------------------------------ derivations

std::optional<std::string> busy_line(const app::Desktop& d) {
  if (!d.ocr.busy()) return std::nullopt;
  std::optional<std::chrono::steady_clock::duration> elapsed;
  // Without a start time the elapsed part stays empty and busy_text() is left to word the line
  // without it.
  if (d.ocr.ocr_started) elapsed = d.time->now() - *d.ocr.ocr_started;
  return ocr_text::busy_text(elapsed);
}

std::string chosen_line(const app::Desktop& d) {
  if (d.ocr.ocr_file_name.empty()) return {};
  return i18n::trf("cap.file.chosen", {{"name", d.ocr.ocr_file_name}});
}

// Copying needs a finished run with both blocks and markdown; a notice alone brings up no button.
bool copy_shown(const app::Desktop& d) {
  return !d.ocr.busy() && !d.ocr.ocr_segments.empty() && !d.ocr.ocr_markdown.empty();
}

BlockKind block_kind(const serve::OcrSegment& s) {
  const auto* t = s.table();
  // A table segment whose HTML is not table-shaped falls back to Text, and block_text() then shows
  // its HTML as it stands.
  return t && ocr_text::table_shaped(t->html) ? BlockKind::Table : BlockKind::Text;
}

const std::string& block_text(const serve::OcrSegment& s) {
  if (const auto* t = s.table()) return t->html;
  // Relies on a segment that is not a table being a text one. The returned reference points into
  // the segment and lives no longer than it does.
  return s.text()->text;
}

// ------------------------------------------------------------------ table view

TableView::TableView(const QString& html, QWidget* parent) : QWidget(parent), html_(html) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

TableView::~TableView() = default;

// Builds the document on first use and again after a switch between light and dark, because the
// border colour is stored in the table formats. The methods that need the document or its measures
// call this first.
void TableView::ensure_built() const {
  const int light = theme::LIGHT ? 1 : 0;
  if (doc_ && built_light_ == light) return;
  // A fresh document each time: styling one that was laid out already would
  // lay it out again for every table touched.
  auto doc = std::make_unique<QTextDocument>();
  doc->setUndoRedoEnabled(false);
  doc->setDocumentMargin(0);
  QFont f = font();
  f.setFamilies(theme::font_families());
  f.setPixelSize(14);
  doc->setDefaultFont(f);
  doc->setHtml(html_);
  rule_tables(doc->rootFrame(), rule().now());
  // A width of -1 lifts the wrapping limit, so idealWidth() reports what the content would like.
  // Rounding up and adding one pixel leaves room for fractions: 200.3 becomes 202.
  doc->setTextWidth(-1);
  natural_ = int(std::ceil(doc->idealWidth())) + 1;
  doc_ = std::move(doc);
  built_light_ = light;
  // The heights were measured on the previous document.
  heights_.clear();
}

QTextDocument* TableView::document() const {
  ensure_built();
  return doc_.get();
}

QSize TableView::sizeHint() const {
  ensure_built();
  return {natural_, heightForWidth(natural_)};
}

// Lets the layout make the table narrower than its natural width; the text then wraps and
// heightForWidth() reports the greater height.
QSize TableView::minimumSizeHint() const { return {0, 0}; }

// Layouts ask for the same few widths again and again, and laying out a large table is costly, so
// heights are cached by width. A miss leaves the document laid out at the width asked for, which
// need not be the widget's own.
int TableView::heightForWidth(int width) const {
  ensure_built();
  if (auto it = heights_.find(width); it != heights_.end()) return it->second;
  if (doc_->textWidth() != width) doc_->setTextWidth(width);
  const int h = int(std::ceil(doc_->size().height()));
  // Makes room by dropping the first entry of the container, not the one least recently used.
  if (heights_.size() >= kHeightCache) heights_.erase(heights_.begin());
  heights_[width] = h;
  return h;
}

void TableView::paintEvent(QPaintEvent* e) {
  const int light = theme::LIGHT ? 1 : 0;
  // A theme switch is noticed here at the next repaint. The document is rebuilt in the new colour
  // and the layout is told to ask for the size again.
  if (built_light_ != light) {
    ensure_built();
    updateGeometry();
  }
  ensure_built();
  // A height query may have left the document at another width, so it is set back to the widget's
  // before drawing.
  if (doc_->textWidth() != width()) doc_->setTextWidth(width());
  QPainter p(this);
  p.setClipRect(e->rect());
  QAbstractTextDocumentLayout::PaintContext ctx;
  ctx.clip = e->rect();
  ctx.palette = palette();
  // The text colour is supplied at paint time, so unlike the borders it is not stored in the
  // document.
  ctx.palette.setColor(QPalette::Text, theme::strong_text().now());
  doc_->documentLayout()->draw(&p, ctx);
}

// ------------------------------------------------------------------ work area

OcrArea::OcrArea(app::Desktop& d, QWidget* parent) : app::WorkArea(parent), d_(d) {
  setObjectName(QStringLiteral("ocr-area"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(16);

  ui::Box* clear_row = ui::hbox(8);
  clear_ = clear_row->add(new ui::Slot);
  clear_row->add_stretch();
  col->addWidget(clear_row);

  sched_ = new media::SchedLine(QStringLiteral("ocr-sched"));
  col->addWidget(sched_);

  ui::Box* top = ui::hbox(12);
  button_ = top->add(new ui::Slot, 0, Qt::AlignVCenter);
  chosen_ = top->add(ui::label(14, -1, theme::secondary_text(), ui::Fit::Elide), 0, Qt::AlignVCenter);
  chosen_->id(QStringLiteral("ocr-chosen"));
  chosen_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  copy_ = top->add(new ui::Slot, 0, Qt::AlignVCenter);
  top->add_stretch();
  col->addWidget(top);

  results_ = new ui::Slot;
  results_->setObjectName(QStringLiteral("ocr-results"));
  col->addWidget(results_);

  readout_ = new ui::Slot;
  col->addWidget(readout_);
}

// Runs on every update, also on the ticks of a running job, so a key must change whenever its
// builder would produce something different, and should not change otherwise.
void OcrArea::sync(const app::Desktop& d) {
  const app::OcrState& o = d.ocr;
  const bool busy = o.busy();

  // The busy flag is part of the key because the builder captures it; the label alone reads the
  // same in both states.
  const QString clear_key = say("cap.transform.clear") + (busy ? "1" : "0");
  clear_->show_keyed(clear_key, [this, busy] {
    return capability::clear_btn(data::Domain::Ocr, busy, [this] { d_.ocr.clear_ocr(); });
  });

  sched_->set(capability::sched_status_line(d, data::Domain::Ocr));

  const QString label = say(busy ? "cap.btn.stop" : "cap.ocr.btn");
  button_->show_keyed(label + (busy ? "1" : "0"), [this, busy, label] {
    if (busy) return capability::primary_btn(label, QStringLiteral("cancel-ocr"), [this] { d_.ocr.cancel_ocr(); });
    return capability::primary_btn(label, QStringLiteral("btn-ocr"), [this] { d_.ocr.pick_and_ocr(); });
  });

  const std::string chosen = chosen_line(d);
  chosen_->set_text(qs(chosen));
  chosen_->setVisible(!chosen.empty());

  if (copy_shown(d)) {
    // The label changes to its copied form while the controller's last copied key is this button's
    // own.
    const bool copied = d.convo.copied_key == std::optional<std::string>("copy-ocr");
    copy_->show_keyed(say(copied ? "cap.btn.copied" : "cap.btn.copy"), [this, copied] {
      return capability::copy_btn(QStringLiteral("copy-ocr"), copied, [this] { d_.ocr.copy_ocr(); });
    });
  } else {
    copy_->clear();
  }

  // Results: the busy line (updated in place every tick), the blocks, or the
  // empty line.
  if (auto line = busy_line(d)) {
    // The key stays constant for the whole run, so the label is built once and the new elapsed
    // time is written into it below.
    results_->show_keyed(QStringLiteral("busy"), [this] {
      ui::Box* c = results_column(0);
      busy_text_ = c->add(muted_line({}));
      busy_text_->id(QStringLiteral("ocr-busy"));
      c->add_stretch();
      return c;
    });
    busy_text_->set_text(qs(*line));
  } else if (!o.ocr_segments.empty()) {
    // Comparing with the copy kept in shown_ avoids rebuilding the tables on each sync. New
    // segments raise the serial, which gives the slot a fresh key even when their number is the
    // same as before.
    if (o.ocr_segments != shown_) {
      shown_ = o.ocr_segments;
      ++shown_serial_;
    }
    results_->show_keyed("blocks" + QString::number(shown_serial_), [this] {
      ui::Box* c = results_column(12);
      for (size_t i = 0; i < shown_.size(); ++i) {
        const QString text = qs(block_text(shown_[i]));
        if (block_kind(shown_[i]) == BlockKind::Table) {
          auto* t = new TableView(text);
          t->setObjectName("ocr-table-" + QString::number(i));
          c->add(t);
        } else {
          ui::Text* t = ui::label(14, -1, theme::strong_text(), ui::Fit::Wrap);
          t->set_text(text);
          t->id("ocr-text-" + QString::number(i));
          c->add(t);
        }
      }
      c->add_stretch();
      return c;
    });
  } else if (o.ocr_notice) {
    // Keyed by the text in the language of the moment, so a switch redraws it.
    const QString notice = qs(o.ocr_notice->render());
    results_->show_keyed("notice" + notice, [notice] {
      ui::Box* c = results_column(12);
      ui::Text* t = ui::label(14, -1, theme::strong_text(), ui::Fit::Wrap);
      t->set_text(notice);
      t->id(QStringLiteral("ocr-text-0"));
      c->add(t);
      c->add_stretch();
      return c;
    });
  } else {
    const QString empty = say("cap.ocr.empty");
    results_->show_keyed("empty" + empty, [empty] {
      ui::Box* c = results_column(0);
      c->add(muted_line(empty));
      c->add_stretch();
      return c;
    });
  }
  // The label belonged to the content that has now been replaced, so the pointer is dropped before
  // it could be used again.
  if (results_->key() != QStringLiteral("busy")) busy_text_ = nullptr;

  std::optional<std::string> readout;
  // Timings of an earlier run are held back while a new one is busy.
  if (!busy && o.ocr_timings) readout = timings::Timings::readout_line(*o.ocr_timings, false);
  if (readout) {
    // The timings are captured by value, so the builder doesn't refer to the controller's state.
    readout_->show_keyed(qs(*readout), [t = o.ocr_timings] { return capability::readout_view(t, false); });
  } else {
    readout_->clear();
  }
}

}  // namespace tavorin_desktop::views::ocr
