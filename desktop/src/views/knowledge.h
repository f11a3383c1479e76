#pragma once
// The knowledge-search capability's work area: the search widgets
// (views/search.h) fed from the controller's knowledge state, their clicks
// wired to its methods.
#include "desktop/src/app/view.h"
#include "desktop/src/views/search.h"

namespace tavorin_desktop::views::search {

// What the area shows, read from the controller.
State state_of(const app::Desktop& d);
// The clicks, as calls of the controller's methods.
Actions actions_for(app::Desktop& d);

class KnowledgeArea : public app::WorkArea {
  Q_OBJECT
 public:
  explicit KnowledgeArea(app::Desktop& d, QWidget* parent = nullptr);
  void sync(const app::Desktop& d) override;
  QWidget* notices() override;
  SearchArea* area() const { return area_; }

 private:
  SearchArea* area_;
};

}  // namespace tavorin_desktop::views::search
