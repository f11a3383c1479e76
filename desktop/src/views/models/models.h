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
#include <unordered_map>
#include <vector>

#include "desktop/src/app/view.h"
#include "desktop/src/rules/models_text.h"
#include "desktop/src/ui/keyed_list.h"
#include "desktop/src/ui/ui.h"

namespace tavorin_desktop::views {
class NoticeStrip;
}

namespace tavorin_desktop::views::models {

using ui::KeyedColumn;
using ui::PendingBuilds;

// ---- what one sync reads -------------------------------------------------------------

// The display names of catalog models (family_display_name), kept while the
// catalog is the same list: a name looks through the catalog for its family,
// and a card late in a catalog of tens of thousands would walk nearly all of it.
class DisplayNames {
 public:
  const std::string& name(const app::Desktop& d, const data::CatalogModel& m);

 private:
  const void* at_ = nullptr;
  size_t n_ = 0;
  const void* version_ = nullptr;
  std::unordered_map<std::string, std::string> names_;
};

// The controller's state the cards and rows depend on, read once per sync.
struct Facts {
  models_text::CurrentModels current;         // the model each capability uses
  const data::InstalledSet* installed = nullptr;
  std::optional<std::string> switching;       // target of the running switch
  std::optional<std::string> downloading;     // the model that downloads
  std::optional<std::string> download_ended;  // the model whose download ended last
  std::optional<std::string> copied;          // copy key of the copied chip
  std::optional<std::string> expanded;        // title of the open card
  bool english = false;
  DisplayNames* names = nullptr;  // none: each name worked out anew

  // family_display_name of `m` in the controller's catalog.
  std::string display_name(const app::Desktop& d, const data::CatalogModel& m) const;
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
  void add(ui::Text* t);
  void remove(ui::Text* t);
  // Writes `text` into every live label and forgets the deleted ones.
  void set(const QString& text);

 private:
  std::vector<QPointer<ui::Text>> labels_;
};

// ---- the variant's action ---------------------------------------------------------------

ui::Box* pill_muted(const QString& text);
ui::Box* pill_muted_why(const QString& text, const QString& id, std::string_view tip_key);
// The Cancel of a download: cancels the download of the model `model` names
// at the click, and nothing once that download has ended.
ui::Box* pill_cancel(const QString& id, app::Desktop& d, std::function<std::string()> model);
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
// Shows the copied mark on the chips under `page` whose copy key is `copied`.
void mark_copied_chips(QWidget* page, const std::optional<std::string>& copied);
// Slots of set widths for the primary action, the menu and an extra control
// (only when given), so buttons line up from row to row.
ui::Box* action_cluster(QWidget* primary, QWidget* menu, QWidget* extra);
QWidget* spec_line(std::string_view prefix, const data::CatalogModel& v);
// The strained / cannot-run warning; null otherwise.
QWidget* fit_exception(data::FitLevel level);
QWidget* tier_tag(bool frontier_any, bool experimental_any, data::MemoryTier tier, const QString& id_text);
ui::Box* model_headline(std::string_view prefix, const std::string& name, const std::string& chip,
                        QWidget* tier, const std::optional<std::string>& copied, app::Desktop& d);
// Marks `w`, a box that paints nothing itself (or only the shadows of what
// it holds), to keep what it shows when its height changes: Qt repaints the
// whole of a widget that changes size otherwise (a sort that shows taller
// cards repainted the filter bar above them), where only what moved in it
// and what came into view change. A change of width (the window resized)
// still repaints it whole.
void keep_contents_on_height_change(QWidget* w);
// How long one sync may spend building a list's cards or an open card's rows
// (at least one each); the rest follow on the next turns.
inline constexpr std::chrono::microseconds kBuildBudget{2000};

// ---- the Discover cards, bound in place -------------------------------------------------

// A variant's action element that can show any action: a new variant, or
// the same one in a new state, is written into it (look, text, element id,
// what a click does). Discover's cards keep these from one sync to the next,
// so a search or a page turn builds no widget.
class ActionView : public ui::Box {
 public:
  explicit ActionView(app::Desktop& d);
  void bind(std::string_view prefix, data::Domain cap, const Facts& f, const data::CatalogModel& v, BusyLabels& busy);
  // Shows nothing and leaves the busy labels.
  void unbind(BusyLabels& busy);

 private:
  app::Desktop& d_;
  ui::Box* pill_;
  ui::Text* dot_;
  ui::Text* label_;
  ui::Text* arrow_;
  ui::Box* cancel_;
  ui::Text* cancel_label_;
  std::string cancel_model_;  // the model whose download the Cancel stops
  std::function<void()> on_click_;
};

class CopyChip;
// One row of an open card: the default mark, its spec_line(), the reference
// chip and the action with its menu; bound to a variant in place.
class VariantRow;
// A model card (one catalog group) that can show any group of its shape (one
// variant or several): a sync writes another group into it in place.
class DiscoverCard : public ui::Box {
 public:
  DiscoverCard(app::Desktop& d, bool multi);
  bool multi() const { return multi_; }
  // Shows `g`; variant rows beyond what `may_build` allows wait for a later
  // sync (their count is returned). Binds nothing when `key` is the one shown
  // and no row waits.
  size_t bind(const std::string& key, data::Domain cap, const Facts& f, const models_text::Group& g,
              const std::string& search, BusyLabels& busy, const std::function<bool()>& may_build);
  // Hidden, without element ids or texts, until bound again.
  void unbind(BusyLabels& busy);
  const std::string& key() const { return key_; }
  // bind() with `key` would write nothing.
  bool shows(const std::string& key) const { return key == key_ && waiting_ == 0; }
  // unbind() would change nothing.
  bool idle() const { return key_.empty() && isHidden(); }

 private:
  app::Desktop& d_;
  bool multi_;
  std::string key_;
  size_t waiting_ = 0;
  ui::Box* frame_;
  ui::Text* name_;
  ui::Box* tier_;
  ui::Text* tier_text_;
  CopyChip* chip_;
  ui::Text* note_;
  ui::Text* spec_;
  ui::Text* fit_;
  ui::Box* cluster_;
  ActionView* action_;
  ui::Slot* menu_;
  ui::Box* exp_ = nullptr;
  ui::Text* exp_count_ = nullptr;
  ui::Text* exp_arrow_ = nullptr;
  std::string title_;
  ui::Box* rows_;
  std::vector<VariantRow*> row_views_;
};

// Everything a card shows, as a text (empty when a search leaves none of its
// variants): the card is written again when it changes.
std::string card_key(data::Domain cap, const Facts& f, const app::Desktop& d, const models_text::Group& group,
                     const std::string& search);


// The Discover cards of one page: a few card widgets, kept for the page's
// life and bound to the groups shown. A card is built only when there are
// more groups than cards of their shape; building stops after the budget of
// a sync (at least one) and goes on in the next.
class DiscoverCards : public ui::Box {
 public:
  DiscoverCards(app::Desktop& d, std::function<void()> resume);
  struct Item {
    const models_text::Group* group;
    data::Domain cap;
  };
  void set(const std::vector<Item>& items, const Facts& f, const std::string& search, BusyLabels& busy);
  // Cards shown.
  size_t size() const { return shown_; }
  // Card widgets built by the last set() (for tests of the reuse).
  size_t last_built() const { return last_built_; }
  size_t pending() const { return pending_.get(); }

 private:
  app::Desktop& d_;
  // Holds back the paints the writing asks for until its layouts are done.
  void hold_paints();
  std::vector<DiscoverCard*> cards_;
  bool held_ = false;
  size_t shown_ = 0;
  size_t last_built_ = 0;
  PendingBuilds pending_;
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
  QWidget* notice_strip() override;

  MineList* mine() const { return mine_; }
  DiscoverList* discover() const { return discover_; }

 private:
  app::Desktop& d_;
  ui::PageHead* head_;
  ui::Box* import_;
  NoticeStrip* strip_;
  ui::Slot* notices_;
  ui::Slot* list_errors_;
  ui::Slot* toggle_;
  MineList* mine_;
  DiscoverList* discover_;
  BusyLabels busy_;
  DisplayNames names_;
  // The copied reference the chips were last marked for.
  std::optional<std::optional<std::string>> marked_;
};

}  // namespace tavorin_desktop::views::models
