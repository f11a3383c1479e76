/*
 * Implements the pick zone and the scheduler line for the media work areas. A click on the zone
 * becomes `picked`; a drag is screened on entry and again on drop by the same check, and a file
 * that passes goes out as `dropped`. The enabled and drag-over flags steer both the event handlers
 * and the painted outline. The scheduler line shows or hides itself with its text.
 */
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

// The size test comes before front(), which must not be called on an empty list. isFile() turns
// down folders as well as paths that do not exist.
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

// The drag flag is cleared here too, so a zone switched off in the middle of a drag does not stay
// tinted.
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
  // The outline is stroked centred on its path, so half the pen width is taken off each side to
  // keep it inside the widget: 0.75 for the 1.5 pen, 1 for the 2.0 pen.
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
  // Qt sends no leave event after a drop, so the tint has to be cleared here, even when the drop
  // is then refused.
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

}  // namespace tavorin_desktop::views::media
