#pragma once
// The models page: its frame (header with the machine and the import button,
// the notices of failed model operations, the Mine / Discover toggle) and the
// pieces its lists are built from: a model variant's action button with the
// pills it uses, the model card with its variant rows, the model reference
// chip and the fixed action slots.
//
// The lists are kept by key: a card or a row is built again only when
// something it shows changes. The progress text of the running download is
// the one exception: it is written into its pill in place, so a download's
// readings never rebuild the page.
#include <QPointer>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/src/app/root.h"
#include "desktop/src/models_text.h"
#include "desktop/src/ui/ui.h"

namespace tavorin_desktop::views::models {

// ---- what one sync reads -------------------------------------------------------------

// The controller's state the cards and rows depend on, read once per sync.
struct Facts {
  models_text::CurrentModels current;         // the model each capability uses
  const data::InstalledSet* installed = nullptr;
  std::optional<std::string> switching;       // target of the running switch
  std::optional<std::string> downloading;     // the model that downloads
  std::optional<std::string> copied;          // copy key of the copied chip
  std::optional<std::string> expanded;        // title of the open card
  bool english = false;

  const std::string& current_of(data::Domain d) const { return current[size_t(data::Domain::Value(d))]; }
};
Facts facts_of(const app::Desktop& d);

// The action a variant offers for a capability now.
models_text::Action action_of(const Facts& f, data::Domain cap, const data::CatalogModel& v);

// The running download's progress text as its pill shows it (the
// destination shortened in the middle).
QString busy_pill_text(const app::ModelsState& m);

// The progress labels built into the page, written in place at every sync.
class BusyLabels {
 public:
  void add(ui::Text* t) { labels_.emplace_back(t); }
  // Writes `text` into every live label and forgets the deleted ones.
  void set(const QString& text);

 private:
  std::vector<QPointer<ui::Text>> labels_;
};

// ---- the variant's action ---------------------------------------------------------------

ui::Box* pill_muted(const QString& text);
ui::Box* pill_muted_why(const QString& text, const QString& id, std::string_view tip_key);
ui::Box* pill_cancel(const QString& id, app::Desktop& d);
// Empty clickable boxes with the gradient / outlined look; the caller adds the text.
ui::Box* row_cta(const QString& id);
ui::Box* row_secondary(const QString& id);
ui::Box* in_use_chip(const QString& id, data::Domain cap, std::function<void()> on_click);
// The one action element of a variant ("sub", "more" or "mine" in its ids).
QWidget* primary_action(std::string_view prefix, data::Domain cap, app::Desktop& d, const Facts& f,
                        const data::CatalogModel& v, BusyLabels& busy);

// ---- the card's pieces ------------------------------------------------------------------

// The model reference chip: its text and a copy mark; a click copies the text.
// The mark ("Copied" on the chip copied last) is set at build and then in
// place by mark_copied_chips, so cards are keyed without it.
ui::Box* id_copy(std::string_view prefix, const std::string& text, const std::optional<std::string>& copied,
                 app::Desktop& d);
// Three fixed slots (primary, menu, extra) so buttons line up from row to row.
// Shows the copied mark on the chips under `page` whose copy key is `copied`.
void mark_copied_chips(QWidget* page, const std::optional<std::string>& copied);
ui::Box* action_cluster(QWidget* primary, QWidget* menu, QWidget* extra);
QWidget* spec_line(std::string_view prefix, const data::CatalogModel& v);
// The strained / cannot-run warning; null otherwise.
QWidget* fit_exception(data::FitLevel level);
QWidget* tier_tag(bool frontier_any, bool experimental_any, data::MemoryTier tier, const QString& id_text);
ui::Box* model_headline(std::string_view prefix, const std::string& name, const std::string& chip,
                        QWidget* tier, const std::optional<std::string>& copied, app::Desktop& d);
// One card of a catalog group; null when a search leaves none of its variants.
QWidget* size_row(data::Domain cap, app::Desktop& d, const Facts& f, const models_text::Group& group,
                  const std::string& search, BusyLabels& busy);
// How long one sync may spend building a list's cards or an open card's rows
// (at least one each); the rest follow on the next turns.
inline constexpr std::chrono::microseconds kBuildBudget{2000};
// Builds the next of an open card's rows still to be built, from the group as
// it is now (a card built in an earlier turn keeps no pointer into the lists).
void continue_card(QWidget* card, data::Domain cap, app::Desktop& d, const Facts& f, const models_text::Group& g,
                   const std::string& search, BusyLabels& busy);
// Everything a card shows, as a text: the card is built again when it changes.
std::string card_key(data::Domain cap, const Facts& f, const app::Desktop& d, const models_text::Group& group,
                     const std::string& search);
QWidget* quant_row(data::Domain cap, app::Desktop& d, const Facts& f, const data::CatalogModel& v,
                   bool is_default, BusyLabels& busy);

// ---- keyed lists ---------------------------------------------------------------------------

// A column of widgets, each made from a key: a sync keeps the widgets whose
// key stays, builds the new ones and drops the rest.
//
// Building many widgets at once holds the window: a column that defers
// builds builds them in order, the top ones first, for at most `budget` of a
// set() (always one at least), keeps the rest's places and asks for another
// sync (`resume`, on the next turn of the event loop), where set() goes on
// with the items of that sync. No make() outlives its set() call, so the
// items may point into the controller's lists.
class KeyedColumn : public ui::Box {
  Q_OBJECT
 public:
  explicit KeyedColumn(int gap, QWidget* parent = nullptr);
  ~KeyedColumn() override;
  struct Item {
    std::string key;
    std::function<QWidget*()> make;  // may return null: nothing shown
  };
  void set(std::vector<Item> items);
  // Tells a repeated key apart by its count, as set() does (idempotent).
  static void number_repeats(std::vector<Item>& items);
  void defer_builds(std::function<void()> resume, std::chrono::microseconds budget);
  // Widgets built by the last set() (for tests of the reuse).
  size_t last_built() const { return last_built_; }
  size_t size() const { return keys_.size(); }
  // Items whose widget is still to be built.
  size_t pending() const { return pending_; }
  // Items still to be built in every column (tests wait for none).
  static size_t pending_everywhere();
  // The widget shown for `key` (null while it waits or when its make gave none).
  QWidget* widget(const std::string& key) const;

 private:
  void set_pending(size_t n);
  std::vector<std::string> keys_;
  std::map<std::string, QPointer<QWidget>> shown_;
  size_t last_built_ = 0;
  size_t pending_ = 0;
  bool resume_asked_ = false;
  std::function<void()> resume_;
  std::chrono::microseconds budget_{0};
};

// ---- the page ---------------------------------------------------------------------------------

class MineList;
class DiscoverList;

// "name · summary" of the header.
std::string machine_subtitle(const app::Desktop& d);
// The notices in their order (removal, download, fit warning, switch): a key for each present one.
std::vector<std::string> notice_order(const app::Desktop& d);
// The engine's lists that failed to refresh (catalog, tuned, imported), in
// that order: a key for each. The page keeps showing the last list and says so.
std::vector<std::string> list_error_order(const app::Desktop& d);

class ModelsPage : public app::PageView {
  Q_OBJECT
 public:
  explicit ModelsPage(app::Desktop& d, QWidget* parent = nullptr);
  void sync(const app::Desktop& d) override;

  MineList* mine() const { return mine_; }
  DiscoverList* discover() const { return discover_; }

 private:
  app::Desktop& d_;
  ui::PageHead* head_;
  ui::Box* import_;
  ui::Slot* notices_;
  ui::Slot* list_errors_;
  ui::Slot* toggle_;
  MineList* mine_;
  DiscoverList* discover_;
  BusyLabels busy_;
};

}  // namespace tavorin_desktop::views::models
