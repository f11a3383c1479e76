#pragma once
// The work area of the knowledge-search page: the index confirmation, the
// knowledge-base list with its status pills, actions and the running index
// job's progress and Stop, then the search scope chips, the query row with
// Search or Stop, the messages, the timings readout and the hit cards.
//
// The area holds no state of its own: it shows a plain `State` and reports
// every click through `Actions`; the query box shows a text model the owner
// keeps. Parts are rebuilt only when what they show changed (by key), so the
// query box keeps its text and focus across syncs.
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/src/rules/records.h"
#include "desktop/src/rules/timings.h"
#include "desktop/src/ui/ui.h"

namespace tavorin_desktop::views::search {

// Element number of the "All" scope chip.
inline constexpr uint64_t kAllScope = UINT64_MAX;

// A pending index confirmation: the knowledge base and the engine's estimate.
struct Confirm {
  int64_t id = 0;
  data::KbEstimate estimate;
  bool operator==(const Confirm&) const = default;
};

// What the area shows.
struct State {
  std::vector<data::KbEntry> kbs;
  std::optional<int64_t> indexing;  // the knowledge base whose index job runs
  int64_t index_done = 0;           // chunks it has embedded so far
  bool index_stalled = false;       // its job has stalled
  std::optional<Confirm> confirm;
  std::optional<std::string> kb_error;
  std::optional<int64_t> scope;  // none: all knowledge bases
  bool searching = false;
  std::string query;  // the last started query, as typed
  std::vector<data::SearchHit> hits;
  std::optional<std::string> search_error;
  std::optional<timings::Timings> timings;
};

// What a click asks for. Unset members do nothing.
struct Actions {
  std::function<void()> add_folder;
  std::function<void()> confirm_index;
  std::function<void()> cancel_confirm;
  std::function<void()> dismiss_kb_error;
  std::function<void()> cancel_index;
  std::function<void(int64_t)> open_folder;
  std::function<void(int64_t)> start_index;
  std::function<void(int64_t)> remove;
  std::function<void(std::optional<int64_t>)> set_scope;
  std::function<void()> clear;
  std::function<void()> search;
  std::function<void()> stop_search;
  std::function<void()> dismiss_search_error;
  std::function<void(size_t)> open_hit;  // position in `hits`
};

// Element ids: a fixed text, or a name with a number ("kb-open-3").
QString element_id(const char* name, int64_t number);
QString scope_chip_id(std::optional<int64_t> scope);

// The small outlined button of this page.
ui::Box* ghost_btn(const QString& id, const QString& label, std::function<void()> on_click);
// One scope chip: selected chips take the accent look.
ui::Box* scope_chip(const QString& label, bool selected, const QString& id, std::function<void()> on_click);
// One row of the knowledge-base list.
ui::Box* kb_row(const data::KbEntry& kb, const State& s, const Actions& a);
// The index confirmation panel.
ui::Box* confirm_panel(const Confirm& c, const State& s, const Actions& a);
// One hit card, `pos` its position in the hits.
ui::Box* hit_card(const data::SearchHit& hit, size_t pos, const State& s, const Actions& a);

class SearchArea : public QWidget {
  Q_OBJECT
 public:
  // `query` is the query box's model (not owned; it outlives the area).
  SearchArea(ui::TextModel* query, Actions actions, QWidget* parent = nullptr);
  void show_state(const State& s);
  // The knowledge bases' failure, out of the area's own column: for a page
  // to show below its content.
  QWidget* take_notices();

  ui::TextInput* input() const { return input_; }

 private:
  void sync_input_clear();

  Actions a_;
  ui::Slot* confirm_;
  ui::Text* title_;
  ui::Box* add_;
  ui::Slot* kb_error_;
  ui::Box* section_;
  ui::Slot* list_;
  ui::Slot* chips_;
  ui::Slot* clear_;
  ui::TextInput* input_;
  ui::Box* input_clear_;
  ui::Slot* action_;
  ui::Slot* messages_;
  ui::Slot* readout_;
  ui::Slot* results_;
};

}  // namespace tavorin_desktop::views::search
