#pragma once
// The conversation layout of the chat and code pages: toolbar with the
// history drawer, the message list, the truncation notice and the input row.
// Retained: sync() updates the bubbles in place, adding only new ones, so a
// streaming answer never rebuilds the list.
#include <QWidget>

#include <vector>

#include "desktop/src/ui.h"

class QScrollArea;

namespace tavorin_desktop::app {
class Desktop;
}

namespace tavorin_desktop::views::capability {

class Bubble;

class ConvoView : public QWidget {
  Q_OBJECT
 public:
  // `pane` 0 is the chat page, 1 the code page.
  ConvoView(app::Desktop& d, int pane, QWidget* parent = nullptr);
  void sync();

 private:
  void sync_drawer();
  app::Desktop& d_;
  int pane_;
  ui::Text* history_label_ = nullptr;
  ui::Box* drawer_ = nullptr;
  ui::Box* drawer_list_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  ui::Box* list_ = nullptr;
  std::vector<Bubble*> bubbles_;
  Bubble* placeholder_ = nullptr;
  ui::Text* empty_ = nullptr;
  ui::Text* readout_ = nullptr;
  ui::Box* notice_ = nullptr;
  ui::Box* send_ = nullptr;
  ui::Box* stop_ = nullptr;
  std::vector<int64_t> drawer_ids_;
};

}  // namespace tavorin_desktop::views::capability
