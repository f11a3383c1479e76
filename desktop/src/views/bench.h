#pragma once
// The benchmark dialog over the whole window: a backdrop that swallows clicks
// and a card with the model under test, the waiting hint or the measured rows
// (or why there are none), the export rows and the buttons. It keeps nothing:
// each change of what it shows builds the card's content anew from the
// controller, and every click calls a controller method.
#include <string>
#include <vector>

#include "desktop/src/app/view.h"
#include "desktop/src/ui/ui.h"

namespace tavorin_desktop::views::bench {

// ---- derivations -------------------------------------------------------------------

// Which body the dialog shows.
enum class Body { Running, Failed, NoResult, Result };
Body body(const app::Desktop& d);
// The element ids of the button row, left to right.
std::vector<std::string> buttons(const app::Desktop& d);

// ---- the dialog --------------------------------------------------------------------

class BenchDialog : public app::PageView {
  Q_OBJECT
 public:
  explicit BenchDialog(app::Desktop& d, QWidget* parent = nullptr);
  void sync(const app::Desktop& d) override;
  ui::Box* card() const { return card_; }

 private:
  void build(const app::Desktop& d);

  app::Desktop& d_;
  ui::Box* card_;
  std::string shown_;  // what the card shows now, to rebuild only on a change
};

}  // namespace tavorin_desktop::views::bench
