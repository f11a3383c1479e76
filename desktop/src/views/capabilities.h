#pragma once
// The capabilities overview: the six capabilities as a grid of cards, three
// per row; a click on a card opens that capability's page.
#include <array>

#include "desktop/src/app/view.h"
#include "desktop/src/ui/ui.h"

namespace tavorin_desktop::views::capabilities {

// The cards' border and shadow while hovered.
ui::Hover card_hover_style();

class CapabilitiesPage : public app::PageView {
  Q_OBJECT
 public:
  explicit CapabilitiesPage(app::Desktop& d, QWidget* parent = nullptr);
  void sync(const app::Desktop& d) override;
  ui::Box* card(data::Domain d) const { return cards_[size_t(data::Domain::Value(d))]; }

 private:
  struct Texts {
    ui::Text* title;
    ui::Text* desc;
    ui::Text* link;
  };
  app::Desktop& d_;
  ui::PageHead* head_;
  std::array<ui::Box*, 6> cards_{};
  std::array<Texts, 6> texts_{};
};

}  // namespace tavorin_desktop::views::capabilities
