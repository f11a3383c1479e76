#pragma once
// The fine-tune page: one view over the flow's step (finetune_text.h says
// which step is drawn). The hub with its call to action, the three
// how-it-works cards and the tuned models; the recipe list; the recipe detail
// with the data files, the sample and the validation; the job's progress; the
// done step with the tuned model's download.
//
// The page keeps no state of its own: each sync draws the step again when
// what it shows changed (the key of the step), and every click calls one
// controller method.
#include <QPointer>
#include <QString>

#include <string>

#include "desktop/src/app/view.h"
#include "desktop/src/ui/ui.h"

namespace tavorin_desktop::views {
class NoticeStrip;
}

namespace tavorin_desktop::views::finetune {

// Everything the drawn step shows, as one text: the step is drawn again when
// it changes (the language included; colours follow the theme by themselves).
std::string view_key(const app::Desktop& d);

class FinetunePage : public app::PageView {
  Q_OBJECT
 public:
  explicit FinetunePage(app::Desktop& d, QWidget* parent = nullptr);
  void sync(const app::Desktop& d) override;
  QWidget* notice_strip() override;
  // The step drawn now (0 hub … 4 done).
  uint8_t step_drawn() const { return step_; }

 private:
  QPointer<app::Desktop> d_;
  ui::Slot* body_;
  NoticeStrip* strip_;
  ui::Slot* error_;
  uint8_t step_ = 0;
};

}  // namespace tavorin_desktop::views::finetune
