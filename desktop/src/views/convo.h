#pragma once
// The conversation layout of the chat and code pages: toolbar with the
// history drawer, the message list, the truncation notice and the input row.
// Retained: sync() updates the bubbles in place, adding only new ones, so a
// streaming answer never rebuilds the list.
#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/src/app/view.h"
#include "desktop/src/system/history_rows.h"
#include "desktop/src/ui/ui.h"

class QScrollArea;

namespace tavorin_desktop::views::capability {

class Bubble;
class CappedScroll;

// What the pages say about a history that loses new turns: that it cannot
// be read, or only read, with the database's path; empty while it is
// writable (or not yet opened).
std::string history_notice(const history::Health& h);

class ConvoView : public app::WorkArea {
  Q_OBJECT
 public:
  // `pane` 0 is the chat page, 1 the code page. The owner calls sync() when
  // the controller changed.
  ConvoView(app::Desktop& d, int pane, QWidget* parent = nullptr);
  ~ConvoView() override;
  void sync();
  void sync(const app::Desktop&) override { sync(); }
  bool fills_height() const override { return true; }

  int pane() const { return pane_; }
  // The history drawer (it floats above the page while open).
  ui::Box* drawer() const { return drawer_; }
  QScrollArea* message_area() const { return scroll_; }
  // Whether a streaming answer keeps the list at its end.
  bool following() const { return !reading_; }
  const std::vector<Bubble*>& bubbles() const { return bubbles_; }
  Bubble* placeholder() const { return placeholder_; }

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  void sync_drawer();
  void place_drawer();
  app::Desktop& d_;
  int pane_;
  ui::Box* toolbar_ = nullptr;
  ui::Box* new_btn_ = nullptr;
  ui::Box* clear_btn_ = nullptr;
  ui::Text* history_label_ = nullptr;
  // The drawer sits in a transparent host that leaves room for its shadow.
  QPointer<ui::Box> drawer_host_;
  ui::Box* drawer_ = nullptr;
  CappedScroll* drawer_scroll_ = nullptr;
  ui::Box* drawer_list_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  ui::Box* list_ = nullptr;
  std::vector<Bubble*> bubbles_;
  // The bubbles sit in groups of kGroup, one box each, in the list: a
  // streamed answer's growth then lays out its own group and the list of
  // groups, not every bubble of a long conversation.
  static constexpr size_t kGroup = 64;
  std::vector<ui::Box*> groups_;
  Bubble* placeholder_ = nullptr;
  ui::Text* empty_ = nullptr;
  ui::Text* readout_ = nullptr;
  ui::Box* notice_ = nullptr;
  ui::Text* notice_text_ = nullptr;
  ui::Text* history_state_ = nullptr;  // the history cannot be read or written
  std::string drawer_history_note_;
  ui::Box* continue_ = nullptr;
  ui::Box* send_ = nullptr;
  ui::Box* stop_ = nullptr;
  // The labels whose texts follow the language.
  std::vector<std::pair<ui::Text*, const char*>> labels_;
  std::vector<int64_t> drawer_ids_;
  std::vector<std::string> drawer_titles_;
  bool drawer_built_ = false;
  bool drawer_english_ = false;
  // Keep the list at its end when its height changes next (end of a turn,
  // a restore), until the reader scrolls.
  bool follow_bottom_ = false;
  // The reader scrolled away from the list's end: a streaming answer no
  // longer pulls the list along until they scroll back to the end or a new
  // turn starts, and the turn's end leaves them where they are.
  bool reading_ = false;
  // The busy flag of the pane as the last sync drew it.
  bool synced_busy_ = false;
  // What the bubbles were last drawn from besides the texts: when none of it
  // changed, a sync looks at the last message only (a streamed delta).
  struct Drawn {
    uint64_t messages_rev = 0;
    bool english = false;
    std::optional<std::string> copied_key;
    std::set<std::string> thinking_expanded;
    std::map<std::string, std::shared_ptr<ui::ScrollHandle>> thinking_scroll;
  };
  Drawn drawn_;
};

}  // namespace tavorin_desktop::views::capability
