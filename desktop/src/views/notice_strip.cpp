/*
 * Stacks a page's notice slots and parts in one column and shows itself only while one of them
 * holds something.
 */
#include "desktop/src/views/notice_strip.h"

#include <QLayout>

namespace tavorin_desktop::views {

NoticeStrip::NoticeStrip(QWidget* page, const QString& id, QMargins padding) {
  setLayout(new QVBoxLayout);
  box_layout()->setContentsMargins(0, 0, 0, 0);
  box_layout()->setSpacing(8);
  setParent(page);
  setObjectName(id);
  this->padding(padding);
  hide();
}

ui::Slot* NoticeStrip::add_slot(const QString& id) {
  auto* s = new ui::Slot;
  if (!id.isEmpty()) s->setObjectName(id);
  add(s);
  return s;
}

void NoticeStrip::add_part(QWidget* part) { add(part); }

bool NoticeStrip::holds_notice() const {
  for (int i = 0; i < layout()->count(); ++i) {
    QWidget* w = layout()->itemAt(i)->widget();
    // Tests isHidden(), not isVisible(): while the strip is hidden its children are not visible
    // either, so isVisible() would keep it hidden for good.
    if (!w || w->isHidden()) continue;
    if (auto* s = qobject_cast<ui::Slot*>(w); s && !s->content()) continue;
    return true;
  }
  return false;
}

void NoticeStrip::refresh() { setVisible(holds_notice()); }

}  // namespace tavorin_desktop::views
