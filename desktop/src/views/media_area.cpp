#include "desktop/src/views/media_area.h"

#include <algorithm>
#include <chrono>

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QUrl>

#include "desktop/src/views/capability.h"

namespace tavorin_desktop::views::media {

std::optional<QString> dropped_file(const QMimeData* mime) {
  if (!mime || !mime->hasUrls()) return std::nullopt;
  const QList<QUrl> urls = mime->urls();
  if (urls.size() != 1 || !urls.front().isLocalFile()) return std::nullopt;
  const QString path = urls.front().toLocalFile();
  const QFileInfo info(path);
  if (path.isEmpty() || !info.isFile()) return std::nullopt;
  return path;
}

// ------------------------------------------------------------------ pick zone

PickZone::PickZone(const QString& id, QWidget* parent) : ui::Box(parent) {
  setObjectName(id);
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(6);
  padding(QMargins(24, 28, 24, 28));
  radius(12);
  background(theme::soft_fill());
  hover(ui::hover_accent_text());
  clickable();
  setAcceptDrops(true);
  setMinimumHeight(220);
  l->addStretch(1);
  title_ = ui::label(14, 500, theme::muted_text(), ui::Fit::Wrap);
  title_->align(Qt::AlignHCenter | Qt::AlignVCenter);
  hint_ = ui::label(12, -1, theme::muted_text(), ui::Fit::Wrap);
  hint_->align(Qt::AlignHCenter | Qt::AlignVCenter);
  l->addWidget(title_);
  l->addWidget(hint_);
  l->addStretch(1);
  connect(this, &ui::Box::clicked, this, [this] {
    if (enabled_) emit picked();
  });
}

void PickZone::set_texts(const QString& title, const QString& hint) {
  title_->set_text(title);
  hint_->set_text(hint);
  hint_->setVisible(!hint.isEmpty());
}

void PickZone::set_enabled(bool on) {
  if (enabled_ == on) return;
  enabled_ = on;
  clickable(on);
  if (!on) unsetCursor();
  setAcceptDrops(on);
  drag_over_ = false;
  update();
}

void PickZone::paintEvent(QPaintEvent* e) {
  ui::Box::paintEvent(e);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool lit = drag_over_ || (enabled_ && hovered());
  QPen pen((lit ? theme::accent() : theme::hairline()).now());
  pen.setWidthF(drag_over_ ? 2.0 : 1.5);
  pen.setStyle(Qt::DashLine);
  pen.setDashPattern({6, 4});
  p.setPen(pen);
  if (drag_over_) p.setBrush(theme::primary_tint().now());
  const qreal inset = pen.widthF() / 2;
  p.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 12, 12);
}

void PickZone::dragEnterEvent(QDragEnterEvent* e) {
  if (!enabled_ || !dropped_file(e->mimeData())) {
    e->ignore();
    return;
  }
  e->acceptProposedAction();
  drag_over_ = true;
  update();
}

void PickZone::dragLeaveEvent(QDragLeaveEvent* e) {
  drag_over_ = false;
  update();
  ui::Box::dragLeaveEvent(e);
}

void PickZone::dropEvent(QDropEvent* e) {
  drag_over_ = false;
  update();
  auto path = enabled_ ? dropped_file(e->mimeData()) : std::nullopt;
  if (!path) {
    e->ignore();
    return;
  }
  e->acceptProposedAction();
  emit dropped(*path);
}

// ------------------------------------------------------------------ scheduler line

SchedLine::SchedLine(const QString& id, QWidget* parent) : ui::Box(parent) {
  setObjectName(id);
  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  note_ = capability::sched_note({});
  l->addWidget(note_, 1, Qt::AlignVCenter);
  setVisible(false);
}

void SchedLine::set(const std::optional<std::string>& text) {
  note_->set_text(text ? ui::qs(*text) : QString());
  setVisible(text.has_value());
}

// ------------------------------------------------------------------ keyed list

KeyedList::KeyedList(int gap, QWidget* parent) : ui::Box(parent), gap_(gap) {
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  column_ = new_column();
}

QWidget* KeyedList::new_column() {
  auto* c = new QWidget;
  auto* l = new QVBoxLayout(c);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(gap_);
  box_layout()->addWidget(c);
  // Shown at once: rows built into a hidden column would all be shown in
  // one turn when it is.
  if (isVisible()) c->show();
  return c;
}

QWidget* KeyedList::new_block() {
  auto* b = new QWidget;
  auto* l = new QVBoxLayout(b);
  l->setContentsMargins(0, 0, 0, 0);
  // The same gap within a block as between blocks: the rows read as one column.
  l->setSpacing(gap_);
  // Hidden (a new child of a shown column) until build_batch shows it.
  static_cast<QVBoxLayout*>(column_->layout())->addWidget(b);
  blocks_.push_back(b);
  return b;
}

size_t KeyedList::dropping() const {
  size_t n = 0;
  for (QWidget* c : dropped_columns_) {
    for (QWidget* b : c->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      n += size_t(b->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size());
  }
  return n;
}

void KeyedList::set(const std::vector<QString>& keys, const std::function<QWidget*(size_t)>& make) {
  // Only keys appended keep the rows; any other change rebuilds the list.
  const bool keep = keys.size() >= keys_.size() && std::equal(keys_.begin(), keys_.end(), keys.begin());
  if (!keep && !rows_.empty()) {
    // The old rows go with their column, hidden whole; a new one takes its place.
    column_->hide();
    box_layout()->removeWidget(column_);
    dropped_columns_.push_back(column_);
    column_ = new_column();
    rows_.clear();
    blocks_.clear();
  }
  keys_ = keys;
  make_ = make;
  last_built_ = 0;
  build_batch();
}

void KeyedList::build_batch() {
  const auto start = std::chrono::steady_clock::now();
  // As many rows as fit in the budget at what a row cost the last turn, its
  // styling and layout included.
  size_t n = kBatch;
  if (row_cost_.count() > 0) n = std::clamp<size_t>(size_t(kBudget / row_cost_), 1, kBatch);
  n = std::min(n, pending());
  if (n > 0) {
    // The turn's rows go into a block of their own, shown once they are all
    // in: a row shown into a shown block has Qt activate every layout above
    // it at once (the column's, the page's, the window's), so showing each
    // row made a batch lay the window out as many times as it had rows.
    QWidget* block = new_block();
    for (size_t built = 0; built < n; ++built) {
      QWidget* w = make_(rows_.size());
      rows_.push_back(w);
      static_cast<QVBoxLayout*>(block->layout())->addWidget(w);
      ++last_built_;
    }
    // Shown (styled, laid out) now, so its cost counts in this turn rather
    // than in events the next turn would run for the whole batch at once.
    if (column_->isVisible()) block->show();
    row_cost_ = (std::chrono::steady_clock::now() - start) / n;
  }
  if (pending() == 0) make_ = nullptr;
  schedule();
}

void KeyedList::delete_batch() {
  size_t n = 0;
  while (n < kBatch && !dropped_columns_.empty()) {
    QWidget* c = dropped_columns_.front();
    const QList<QWidget*> blocks = c->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    if (blocks.isEmpty()) {
      delete c;
      dropped_columns_.erase(dropped_columns_.begin());
      continue;
    }
    // From the end: the layout finds each at its last place.
    QWidget* block = blocks.back();
    const QList<QWidget*> rows = block->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    qsizetype i = rows.size();
    for (; i > 0 && n < kBatch; ++n) delete rows[--i];
    if (i == 0) delete block;
  }
}

void KeyedList::schedule() {
  if (scheduled_ || (pending() == 0 && dropped_columns_.empty())) return;
  // The rest after this frame (a zero timer: the next turn of the loop).
  scheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    scheduled_ = false;
    if (pending() > 0) {
      build_batch();
    } else {
      delete_batch();
      schedule();
    }
  });
}

}  // namespace tavorin_desktop::views::media
