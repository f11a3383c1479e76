#pragma once
// The strip a page shows its notices in (PageView::notice_strip): below the
// page's scroll area, so a notice is in view at any window size and moves
// none of the page's controls when it comes or goes.
#include <QMargins>
#include <QString>

#include "desktop/src/ui/ui.h"

namespace tavorin_desktop::views {

class NoticeStrip : public ui::Box {
  Q_OBJECT
 public:
  // Belongs to `page` until the window places it; hidden while it holds no
  // notice. `padding` lines its notices up with the page's column.
  NoticeStrip(QWidget* page, const QString& id, QMargins padding = QMargins(32, 8, 32, 16));
  // A new slot for one notice, below those added before.
  ui::Slot* add_slot(const QString& id = {});
  // Another part, such as the notices of a view inside the page; it counts
  // as holding a notice while it is not hidden.
  void add_part(QWidget* part);
  // Shows the strip while one of its parts holds a notice: call once the
  // page has set its slots.
  void refresh();
  // Whether a part holds a notice.
  bool holds_notice() const;
};

}  // namespace tavorin_desktop::views
