#pragma once
// The Discover list: the rows of the last catalog query as model cards, one
// per (family, size group), narrowed by the models search text, in the
// query's order or reversed, five cards to a page, with the query's failure
// line and the loading or no-match line. The filter bar above it comes with
// the catalog facets.
#include <string>

#include <QPointer>

#include "desktop/src/views/models/models.h"
#include "desktop/src/views/models/paging.h"

namespace tavorin_desktop::views::models {

// The models search text, trimmed and lower-cased.
std::string search_of(const app::Desktop& d);

// The facet bar: task chips, the search box, maturity segments, the installed
// and sort dropdowns and the runnable checkbox. The controls are rebuilt when
// what they show changes; the search box is one widget for the bar's life, so
// its text, caret and focus survive every sync.
class FacetBar : public ui::Box {
  Q_OBJECT
 public:
  explicit FacetBar(app::Desktop& d, QWidget* parent = nullptr);
  ~FacetBar() override;
  void sync(const app::Desktop& d);
  ui::TextInput* search() const { return search_; }
  // The open dropdown's panel, or null.
  QWidget* panel() const { return panel_; }

 protected:
  // The open panel follows its trigger wherever the trigger moves: a scroll
  // of the page, a notice above the bar, a resize of the window.
  bool eventFilter(QObject* watched, QEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  void place_panel();
  void follow(QWidget* trigger);
  app::Desktop& d_;
  ui::Slot* chips_;
  // One slot a chip in the row chips_ shows: "All", then the tasks in order.
  std::vector<QPointer<ui::Slot>> chip_slots_;
  ui::TextInput* search_;
  ui::Slot* controls_;
  ui::Slot* sort_slot_ = nullptr;  // in the row controls_ shows
  // facet_tasks of the catalog, by a fingerprint of its tasks.
  std::vector<std::string> tasks_;
  size_t tasks_fingerprint_ = 0;
  bool tasks_valid_ = false;
  std::shared_ptr<const models_text::CatalogTasks> tasks_ahead_;
  const void* tasks_at_ = nullptr;
  size_t tasks_n_ = 0;
  QPointer<QWidget> panel_;
  QString panel_key_;
  bool panel_right_ = false;
};

class DiscoverList : public ui::Box {
  Q_OBJECT
 public:
  explicit DiscoverList(app::Desktop& d, QWidget* parent = nullptr);
  void sync(const app::Desktop& d, const Facts& f, BusyLabels& busy);
  DiscoverCards* cards() const { return cards_; }
  FacetBar* facets() const { return facets_; }

 private:
  app::Desktop& d_;
  FacetBar* facets_;
  ui::Text* error_;
  DiscoverCards* cards_;
  PagerView* pager_;
  QString pager_key_;
  ui::Text* empty_;
  models_text::DiscoverGroupsCache groups_;
};

}  // namespace tavorin_desktop::views::models
