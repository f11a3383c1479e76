#pragma once
// The import window over the whole main window: model files that other local
// tools downloaded (the engine's scan) and files picked by hand, brought into
// the model store by copy or with their sources deleted. It keeps nothing of
// its own: every sync reads the import state of the model store, every click
// calls one of its methods. Also the Models page's button that opens it, with
// the badge of candidates waiting for a decision.
//
// The dark layer around the card ("import-scrim") closes the window; the card
// ("import-modal-card") swallows its clicks, so a click on its blank space
// never reaches the layer.
#include <cstdint>
#include <string>
#include <vector>

#include "desktop/src/app/view.h"
#include "desktop/src/engine/import.h"
#include "desktop/src/ui/ui.h"

namespace tavorin_desktop::app {
class ModelsState;
}

namespace tavorin_desktop::views::models::import_panel {

// ---- derivations -------------------------------------------------------------------

// Importable, not imported and not dismissed: waiting for a decision.
bool pending(const serve::ImportCandidate& c);

// The window's three groups, each in list order: importable and not dismissed
// (imported ones included), importable and dismissed, not importable.
struct Groups {
  std::vector<const serve::ImportCandidate*> main, dismissed, rejected;
};
Groups groups(const std::vector<serve::ImportCandidate>& list);

size_t pending_count(const app::ModelsState& m);
// The paths "Dismiss all" sends, in list order.
std::vector<std::string> pending_paths(const app::ModelsState& m);
// The bytes of the effective selection, each candidate counted once.
uint64_t selected_total(const app::ModelsState& m);
// The candidate's second line: its quantization and its size, joined by
// " · "; empty when it has neither.
std::string spec_line(const serve::ImportCandidate& c);

// The Models page button's label and whether it carries the badge.
std::string button_label(const app::ModelsState& m);
bool shows_badge(const app::ModelsState& m);

// What the footer offers on its right, the first that applies.
enum class Footer {
  Progress,  // a file counter is set: the progress text and Cancel
  Busy,      // some import operation runs: the muted "Importing…" pill
  Nothing,   // the effective selection is empty: the muted pill with n = 0
  Import,    // the "import-do" button
};
Footer footer(const app::ModelsState& m);
// The running file's text: starting or with its percentage and speed,
// importing or copying. Empty without a file counter.
std::string progress_text(const app::ModelsState& m);
// The confirmation's text; empty when it does not show (the flag is clear or
// the effective selection is empty).
std::string move_confirm_text(const app::ModelsState& m);

// ---- widgets -----------------------------------------------------------------------

// The Models page's button ("import-open"); sync it with the page.
class ImportButton : public ui::Box {
  Q_OBJECT
 public:
  explicit ImportButton(app::Desktop& d, QWidget* parent = nullptr);
  void sync(const app::Desktop& d);

 private:
  ui::Text* label_;
  ui::Pill* badge_;
};

// The window, registered as the dialog layer "import-scrim".
class ImportDialog : public app::PageView {
  Q_OBJECT
 public:
  explicit ImportDialog(app::Desktop& d, QWidget* parent = nullptr);
  void sync(const app::Desktop& d) override;
  ui::Box* card() const { return card_; }

 private:
  app::Desktop& d_;
  ui::Box* card_;
  ui::Slot* head_;
  ui::Slot* actions_;
  ui::Slot* banner_;
  ui::Slot* done_;
  ui::Slot* empty_;
  QWidget* scroll_;
  ui::Box* rows_;  // a KeyedColumn
  ui::Slot* confirm_;
  ui::Slot* footer_;
};

// One candidate of the main or the not-importable group.
QWidget* candidate_row(app::Desktop& d, const serve::ImportCandidate& c, bool selected, bool busy);
// The candidate's name, its spec line and, for one that cannot be imported,
// the engine's reason.
QWidget* name_spec_col(const serve::ImportCandidate& c);

}  // namespace tavorin_desktop::views::models::import_panel
