#pragma once
// The settings page's software-update row: the one step the update state
// allows (check, download, install, restart) or "Working…" while a step
// runs, and the update's last message under it.
#include <QPointer>
#include <QString>

#include <array>
#include <optional>
#include <string>

#include "desktop/src/ui/ui.h"

namespace tavorin_desktop::app {
class Desktop;
}

namespace tavorin_desktop::views::update_row {

// What the row offers, the first that applies winning.
enum class Step { Working, Restart, Install, Download, Check };
Step step(bool busy, bool installed, bool installer, bool release);
// The element id of the step's button ("" for Working, which has none).
QString button_id(Step s);

class Row : public ui::Box {
  Q_OBJECT
 public:
  explicit Row(app::Desktop& d, QWidget* parent = nullptr);
  void sync(const app::Desktop& d);

  // What is shown (for tests): the step and the message line ("" when hidden).
  Step shown() const { return shown_; }
  QString message_shown() const;

 private:
  QPointer<app::Desktop> d_;
  ui::Text* label_ = nullptr;
  ui::Text* working_ = nullptr;
  std::array<ui::Box*, 4> buttons_{};  // Restart, Install, Download, Check
  ui::Text* msg_ = nullptr;
  Step shown_ = Step::Check;
};

// The row for `d`, synced on each of its changes; its clicks call the update
// methods of `d`.
Row* make(app::Desktop& d);

}  // namespace tavorin_desktop::views::update_row
