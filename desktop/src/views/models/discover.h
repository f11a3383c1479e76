#pragma once
// The Discover list: the rows of the last catalog query as model cards, one
// per (family, size group), narrowed by the models search text, in the
// query's order or reversed, five cards to a page, with the query's failure
// line and the loading or no-match line. The filter bar above it comes with
// the catalog facets.
#include <string>

#include "desktop/src/views/models/models.h"

namespace tavorin_desktop::views::models {

// The models search text, trimmed and lower-cased.
std::string search_of(const app::Desktop& d);

class DiscoverList : public ui::Box {
  Q_OBJECT
 public:
  explicit DiscoverList(app::Desktop& d, QWidget* parent = nullptr);
  void sync(const app::Desktop& d, const Facts& f, BusyLabels& busy);
  KeyedColumn* cards() const { return cards_; }

 private:
  app::Desktop& d_;
  ui::Text* error_;
  KeyedColumn* cards_;
  ui::Slot* pager_;
  ui::Text* empty_;
};

}  // namespace tavorin_desktop::views::models
