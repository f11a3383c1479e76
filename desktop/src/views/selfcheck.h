#pragma once
// The hardware self-check window that stands before the download of a frontier
// model onto an external drive: the engine's checks of the machine and of the
// chosen drive, the drive list with the register and speed-test controls, the
// risk and slow-drive switches, why the download cannot start yet, and the
// download and cancel buttons. It keeps nothing: it is drawn from the
// controller's self-check record whenever that changes, and every click calls
// a controller method.
#include <string>
#include <vector>

#include "desktop/src/app/view.h"
#include "desktop/src/app/selfcheck.h"
#include "desktop/src/ui/ui.h"

namespace tavorin_desktop::views::models {

// ---- derivations -------------------------------------------------------------------

// How a check row is marked: pending wins over ok.
enum class Mark { Pending, Ok, Failed };

struct CheckRow {
  std::string id;
  std::string label_key;  // text key of the row's label
  std::string message;    // the engine's detail line; empty: none
  Mark mark = Mark::Pending;
};

// The check rows in the engine's order, split into the machine group (under
// the title) and the drive group (the storage section); "risk_ack" is never
// shown.
struct CheckGroups {
  std::vector<CheckRow> machine;
  std::vector<CheckRow> drive;
};
CheckGroups check_groups(const std::vector<app::SelfCheckItem>& items);
// The label key of a check id; unknown ids are "Other check", never dropped.
std::string check_label_key(const std::string& id);

struct DriveRow {
  std::string id;
  std::string label;
  std::string mount_point;
  bool online = false;
  bool selected = false;
  bool clickable = false;  // online and not selected: a click selects it
  std::string tag_key;     // the status tag of a drive that is not online; empty otherwise
};
std::vector<DriveRow> drive_rows(const app::FrontierSelfCheck& c);
// The tag of a drive status that is not "online".
std::string status_tag_key(const std::string& status);

// The memory row's verdict: false when it failed or is missing.
bool memory_ok(const std::vector<app::SelfCheckItem>& items);

// Why the download cannot start, as text keys, one per line; empty when
// nothing is in the way (the engine's own verdict and a running speed test
// disable the button without a line).
std::vector<std::string> reason_keys(const app::FrontierSelfCheck& c);

// What the register and speed-test areas offer.
enum class Area { Button, Busy, Muted };
// "Add another drive…" while no drive check runs; "Checking…" otherwise.
Area register_area(const app::FrontierSelfCheck& c);
// "Testing speed…" while a test runs; the button with a drive chosen and no
// check running; otherwise the muted text.
Area speed_area(const app::FrontierSelfCheck& c);

// ---- the window --------------------------------------------------------------------

class SelfCheckDialog : public app::PageView {
  Q_OBJECT
 public:
  explicit SelfCheckDialog(app::Desktop& d, QWidget* parent = nullptr);
  void sync(const app::Desktop& d) override;
  ui::Box* card() const { return card_; }

 protected:
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void build(const app::FrontierSelfCheck& c);
  // Gives the scrolling middle the room the window leaves.
  void fit();

  app::Desktop& d_;
  ui::Box* card_;
  QWidget* head_;    // the title
  QWidget* body_;    // the checks and drives, scrolling in a short window
  QWidget* foot_;    // the switches, the reason and the buttons
  QWidget* scroll_;  // holds body_
  bool fit_queued_ = false;
  std::string shown_;  // what the card shows now, to rebuild only on a change
};

}  // namespace tavorin_desktop::views::models
