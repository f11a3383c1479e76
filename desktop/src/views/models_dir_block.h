#pragma once
// The models-folder block of the settings page: the header (title, where the
// folder comes from, open, the gear) and the advanced panel in one of its
// states (closed, migrating, confirmation, idle). Clicks go to the
// controller's models-folder methods.
#include <QPointer>

#include "desktop/src/app/app.h"
#include "desktop/src/ui/ui.h"
#include "desktop/src/views/models_dir_text.h"

namespace tavorin_desktop::views::models_dir {

class Block : public ui::Box {
  Q_OBJECT
 public:
  explicit Block(app::Desktop& d, QWidget* parent = nullptr);
  void sync(const app::Desktop& d);

 private:
  QPointer<app::Desktop> d_;
  Panel panel_ = Panel::Closed;
  double bar_ = 0;
  ui::Text* title_ = nullptr;
  ui::Text* source_ = nullptr;
  ui::Box* open_ = nullptr;
  ui::Box* gear_ = nullptr;
  ui::Text* line_ = nullptr;      // notice, warning, hint, confirmation or progress
  ui::Text* no_space_ = nullptr;
  ui::Box* track_ = nullptr;
  ui::Box* fill_ = nullptr;
  ui::Box* rest_ = nullptr;
  ui::Box* buttons_ = nullptr;
  ui::Box* choose_ = nullptr;
  ui::Box* reset_ = nullptr;
  ui::Box* cancel_ = nullptr;
  ui::Box* go_ = nullptr;
  ui::Box* no_ = nullptr;
  ui::Box* finish_ = nullptr;
  ui::Box* stop_ = nullptr;  // a stalled migration's cancel
};

}  // namespace tavorin_desktop::views::models_dir
