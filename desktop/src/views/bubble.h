#pragma once
// One message of a conversation: the user's as a gradient bubble on the
// right, the assistant's on the left with its foldable reasoning block, the
// answer rendered as Markdown and a copy button. A bubble is retained: the
// list calls set() again when its message changes (a streaming answer grows
// in place), and set() does only the work the change needs.
#include <QBoxLayout>
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/src/rules/convo_text.h"
#include "desktop/src/ui/ui.h"

namespace tavorin_desktop::app {
class Desktop;
}

namespace tavorin_desktop::views {
class MarkdownView;
}

namespace tavorin_desktop::views::capability {

// Everything a bubble shows except its text.
struct BubbleMeta {
  std::string prefix;  // "chat" or "code"
  size_t index = 0;
  bool is_user = true;
  bool show_copy = true;
  bool copied = false;
  bool expanded = false;  // the reasoning block is open
  bool english = false;   // the language of the bubble's own labels
  bool operator==(const BubbleMeta&) const = default;
};

// Keys made from a message's place in its pane.
std::string copy_key(const std::string& prefix, size_t index);
std::string thinking_key(const std::string& prefix, size_t index);

// A vertical scroll area as tall as its content, up to `cap` px; beyond that
// it scrolls.
class CappedScroll : public QScrollArea {
 public:
  explicit CappedScroll(int cap, QWidget* parent = nullptr);
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 private:
  int content_height(int width) const;
  int cap_;
};

// A box of the message list (the list, a group of bubbles, a bubble's
// column and body): a column of its children with `gap` px between them.
// Once placed, its size hint is its height at its own width: Qt's hint is
// the height at the hint's width, and with padding at that width plus the
// padding, so a long answer's new paragraphs would be laid out at widths
// they are never shown at, each as costly as the layout that counts.
// Its column never squeezes the children below their heights: a child that
// grows (a bubble shown, an answer gaining a line) has its parents laid out
// at once, each at its size of the moment, still too short; squeezed, every
// bubble of a group and every group of the list would be laid out smaller
// and, a moment later, at their heights again.
class ListBox : public ui::Box {
 public:
  explicit ListBox(int gap);
  QSize sizeHint() const override;
};

class Bubble : public QWidget {
  Q_OBJECT
 public:
  Bubble(app::Desktop& d, QWidget* parent = nullptr);
  // `scroll` is the handle of the open reasoning block (none when closed): a
  // new handle starts the block's scroll position at the top.
  void set(const BubbleMeta& meta, std::string_view text, const std::shared_ptr<ui::ScrollHandle>& scroll = {});
  const BubbleMeta& meta() const { return m_; }
  const std::string& text() const { return m_.is_user ? text_ : reply_.text(); }
  // What the copy button and the answer's menu copy: the user's text, or the
  // assistant's answer without its reasoning.
  const std::string& answer() const { return m_.is_user ? text_ : reply_.answer(); }
  const std::string& thinking() const { return reply_.thinking(); }

  MarkdownView* markdown() const { return markdown_; }
  // None until the answer has reasoning.
  QScrollArea* thinking_scroll() const { return think_scroll_; }

  // Once placed, the height at the bubble's own width: the layout's hint
  // would be a height at the hint's width, and laying a long text out at a
  // width it is never shown at costs as much as the layout that counts.
  QSize sizeHint() const override;

 private:
  void build();
  void build_think();
  void set_thinking_lines();
  app::Desktop& d_;
  BubbleMeta m_;
  std::string text_;  // the user's
  // The assistant's reply, its answer and reasoning.
  convo_text::StreamedReply reply_;
  bool built_ = false;
  ui::Box* column_ = nullptr;
  ui::Box* body_ = nullptr;  // the user bubble or the answer bubble
  MarkdownView* markdown_ = nullptr;
  ui::Box* think_ = nullptr;
  ui::Text* chevron_ = nullptr;
  ui::Text* reasoning_label_ = nullptr;
  ui::Box* think_body_ = nullptr;
  CappedScroll* think_scroll_ = nullptr;
  ui::Box* think_lines_ = nullptr;
  std::vector<ui::Text*> think_line_texts_;
  std::weak_ptr<ui::ScrollHandle> scroll_;
  QMetaObject::Connection scroll_conn_;
  ui::Box* copy_ = nullptr;
  ui::Text* copy_label_ = nullptr;
  // What was last handed to the Markdown view (the text in UTF-8, the
  // view's revision right after): a streamed answer grows at its end, so
  // only what it gained is converted and appended.
  struct Shown {
    std::string utf8;
    uint64_t revision = 0;
  };
  Shown shown_;
};

// Attaches the one-entry copy menu to `w`; `text` is read when it opens.
void msg_context_menu(QWidget* w, app::Desktop& d, std::function<std::string()> text);

}  // namespace tavorin_desktop::views::capability
