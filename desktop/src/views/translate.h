#pragma once
// The translation work area: the source text and the translation side by
// side, and below them the toolbar with the direction controls, the target
// list, the copy button and Translate or Stop.
#include <QPointer>

#include <optional>
#include <string>
#include <vector>

#include "desktop/src/app/view.h"
#include "desktop/src/ui/stream_text.h"
#include "desktop/src/ui/ui.h"

namespace tavorin_desktop::views::translate {

// ---- derivations -------------------------------------------------------------

// The result column's text: the output, or the muted busy / placeholder line.
struct ResultLine {
  std::string text;
  bool muted = false;
};
ResultLine result_line(const app::Desktop& d);
// The direction chip's label; none when the model has no facet (the static
// "ZH → EN" chip is shown instead).
std::optional<std::string> direction_text(const app::Desktop& d);

// ---- the area ----------------------------------------------------------------

class TranslateArea : public app::WorkArea {
  Q_OBJECT
 public:
  explicit TranslateArea(app::Desktop& d, QWidget* parent = nullptr);
  ~TranslateArea() override;
  void sync(const app::Desktop& d) override;
  // The area takes the page's height: the output scrolls inside it, so the
  // action row with Stop stays at the foot of the window however long the
  // translation grows.
  bool fills_height() const override { return true; }

  ui::Box* picker() const { return picker_; }
  const ui::StreamText* output() const { return output_; }

 protected:
  void hideEvent(QHideEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void place_picker();
  app::Desktop& d_;
  ui::Slot* clear_row_;
  ui::Text* source_label_;
  ui::Text* target_label_;
  ui::StreamText* output_;
  ui::Text* truncated_;
  ui::Text* readout_;
  ui::Slot* direction_;
  ui::Text* on_device_;
  ui::Slot* copy_;
  ui::Slot* primary_;
  QPointer<ui::Box> picker_;
  ui::Box* picker_list_ = nullptr;
  std::vector<std::string> picker_codes_;
  std::string picker_key_;
};

}  // namespace tavorin_desktop::views::translate
