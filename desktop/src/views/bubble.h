#pragma once
// One message of a conversation: the user's as a gradient bubble on the
// right, the assistant's on the left with its foldable reasoning block, the
// answer rendered as Markdown and a copy button. A bubble is retained: the
// list calls set() again when its message changes (a streaming answer grows
// in place), and set() does only the work the change needs.
#include <QWidget>

#include <set>
#include <string>

#include "desktop/src/ui.h"

class QLabel;

namespace tavorin_desktop::app {
class Desktop;
}

namespace tavorin_desktop::views::capability {

struct BubbleState {
  std::string prefix;  // "chat" or "code"
  size_t index = 0;
  bool is_user = true;
  std::string text;
  bool show_copy = true;
  bool copied = false;
  bool expanded = false;  // the reasoning block is open
  bool operator==(const BubbleState&) const = default;
};

// Keys made from a message's place in its pane.
std::string copy_key(const std::string& prefix, size_t index);
std::string thinking_key(const std::string& prefix, size_t index);

class Bubble : public QWidget {
  Q_OBJECT
 public:
  Bubble(app::Desktop& d, QWidget* parent = nullptr);
  void set(const BubbleState& s);
  const BubbleState& state() const { return s_; }

 private:
  void build();
  app::Desktop& d_;
  BubbleState s_;
  bool built_ = false;
  ui::Box* column_ = nullptr;
  ui::Box* body_ = nullptr;       // the user bubble or the answer bubble
  QLabel* markdown_ = nullptr;
  ui::Box* think_ = nullptr;
  ui::Text* chevron_ = nullptr;
  ui::Box* think_body_ = nullptr;
  QLabel* think_text_ = nullptr;
  ui::Box* copy_ = nullptr;
  std::string answer_;  // what the copy button and the menu copy
  std::string thinking_;
};

// Attaches the one-entry copy menu to `w`; `text` is read when it opens.
void msg_context_menu(QWidget* w, app::Desktop& d, std::function<std::string()> text);

}  // namespace tavorin_desktop::views::capability
