#include "desktop/src/views/bubble.h"

#include <QMenu>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "desktop/src/app/app.h"
#include "desktop/src/rules/convo_text.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/ui/theme.h"
#include "desktop/src/views/markdown_view.h"

namespace tavorin_desktop::views::capability {

namespace {
constexpr int kMaxWidth = 560;
constexpr int kThinkMaxHeight = 220;
constexpr int kThinkPadV = 4;
constexpr int kBodyPadH = 16;  // a bubble's padding left and right of its text

MarkdownStyle user_style() {
  MarkdownStyle s;
  s.text = theme::Pair("#FFFFFF");
  s.link = theme::Pair("#FFFFFF");
  s.code_text = theme::strong_text();
  s.inline_text = theme::Pair("#FFFFFF");
  s.code_fill = theme::surface();
  s.code_border = theme::Pair("#FFFFFF00", "#FFFFFF1F");
  s.inline_fill = theme::Pair("#FFFFFF2E");
  s.rule = theme::Pair("#FFFFFF59");
  s.px = 14;
  s.shrink_to_text = true;
  return s;
}

MarkdownStyle answer_style() {
  MarkdownStyle s;
  s.text = theme::strong_text();
  s.link = theme::primary_text();
  s.code_text = theme::strong_text();
  s.inline_text = theme::strong_text();
  s.code_fill = theme::surface();
  s.code_border = theme::hairline();
  s.inline_fill = theme::Pair("#0000000F", "#FFFFFF14");
  s.rule = theme::Pair("#00000026", "#FFFFFF2E");
  s.px = 14;
  return s;
}

ui::Hover bubble_hover_style() { return ui::Hover{theme::surface(), {}, {}, 1.0}; }

// Whether `s` ends with a whole UTF-8 sequence (or is empty): a text cut
// there converts as the two halves would.
bool ends_whole_utf8(std::string_view s) {
  size_t lead = s.size();
  for (int back = 0; back < 4 && lead > 0; ++back) {
    const auto c = static_cast<unsigned char>(s[--lead]);
    if ((c & 0xC0) != 0x80) {
      const size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
      return s.size() - lead == len;
    }
  }
  return s.empty();
}

// Shows `next` in `view`: when the view still holds what `shown` records and
// `next` only adds to its end, only what it adds is converted and appended
// (a streamed answer is not copied whole at every delta).
template <class Shown>
void show_in(MarkdownView* view, Shown& shown, std::string next) {
  const std::string_view old(shown.utf8);
  if (!old.empty() && view->revision() == shown.revision && next.size() >= old.size() &&
      std::string_view(next).substr(0, old.size()) == old && ends_whole_utf8(old)) {
    view->append_markdown(QString::fromUtf8(next.data() + old.size(), qsizetype(next.size() - old.size())));
  } else {
    view->set_markdown(ui::qs(next));
  }
  shown.utf8 = std::move(next);
  shown.revision = view->revision();
}

// Shows what `shown` records plus `added` in `view`: appended when the view
// still holds what `shown` records, else set whole.
template <class Shown>
void append_in(MarkdownView* view, Shown& shown, std::string_view added) {
  if (added.empty()) return;
  const bool appendable = !shown.utf8.empty() && view->revision() == shown.revision && ends_whole_utf8(shown.utf8);
  shown.utf8.append(added);
  if (appendable) {
    view->append_markdown(QString::fromUtf8(added.data(), qsizetype(added.size())));
  } else {
    view->set_markdown(ui::qs(shown.utf8));
  }
  shown.revision = view->revision();
}
}  // namespace

std::string copy_key(const std::string& prefix, size_t index) { return prefix + "-msg-copy-" + std::to_string(index); }
std::string thinking_key(const std::string& prefix, size_t index) { return prefix + "-think-" + std::to_string(index); }

// ------------------------------------------------------------------ CappedScroll

CappedScroll::CappedScroll(int cap, QWidget* parent) : QScrollArea(parent), cap_(cap) {
  ui::use_kit_scroll_bars(this);
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  QSizePolicy p(QSizePolicy::Preferred, QSizePolicy::Preferred);
  p.setHeightForWidth(true);
  setSizePolicy(p);
}

int CappedScroll::content_height(int width) const {
  QWidget* w = widget();
  if (!w) return 0;
  int h = w->heightForWidth(width);
  if (h < 0) h = w->sizeHint().height();
  return h;
}

int CappedScroll::heightForWidth(int width) const {
  const int h = content_height(width);
  return std::min(h, cap_);
}

QSize CappedScroll::sizeHint() const {
  QWidget* w = widget();
  const int width = w ? w->sizeHint().width() : 0;
  return {width, heightForWidth(width)};
}

QSize CappedScroll::minimumSizeHint() const { return {0, 0}; }

// ------------------------------------------------------------------ copy menu

void msg_context_menu(QWidget* w, app::Desktop& d, std::function<std::string()> text) {
  w->setContextMenuPolicy(Qt::CustomContextMenu);
  QPointer<app::Desktop> dp(&d);
  QObject::connect(w, &QWidget::customContextMenuRequested, w, [w, dp, text](const QPoint& pos) {
    QMenu menu(w);
    menu.setObjectName(QStringLiteral("msg-context-menu"));
    QAction* copy = menu.addAction(ui::qs(i18n::tr("cap.ctx.copy")));
    if (menu.exec(w->mapToGlobal(pos)) == copy) {
      const std::string t = text();
      // After the menu has closed.
      QTimer::singleShot(0, dp, [dp, t] {
        if (dp) dp->convo.do_copy("ctx-copy", t);
      });
    }
  });
}

// ------------------------------------------------------------------ Bubble

Bubble::Bubble(app::Desktop& d, QWidget* parent) : QWidget(parent), d_(d) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  setMinimumWidth(0);
}

// ------------------------------------------------------------------ ListBox

namespace {
// A column laid out at no less than its height at the width it is given
// (see ListBox): what does not fit runs past the box's bottom edge until
// the box is resized to its new height.
class UnsqueezedColumn : public QVBoxLayout {
 public:
  void setGeometry(const QRect& r) override {
    QRect at = r;
    if (hasHeightForWidth()) at.setHeight(std::max(r.height(), heightForWidth(r.width())));
    QVBoxLayout::setGeometry(at);
  }
};
}  // namespace

ListBox::ListBox(int gap) {
  auto* layout = new UnsqueezedColumn;
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(gap);
  setLayout(layout);
}

QSize ListBox::sizeHint() const {
  if (!testAttribute(Qt::WA_Resized) || !layout() || !layout()->hasHeightForWidth()) return ui::Box::sizeHint();
  const QMargins m = contentsMargins();
  return {layout()->sizeHint().width() + m.left() + m.right(), heightForWidth(width())};
}

// ------------------------------------------------------------------ Bubble

QSize Bubble::sizeHint() const {
  if (!testAttribute(Qt::WA_Resized) || !layout()) return QWidget::sizeHint();
  return {layout()->sizeHint().width(), heightForWidth(width())};
}

void Bubble::build() {
  auto* row = static_cast<QHBoxLayout*>(layout());
  while (auto* item = row->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  column_ = new ListBox(4);
  column_->setMaximumWidth(kMaxWidth);
  body_ = nullptr;
  markdown_ = nullptr;
  shown_ = {};
  think_ = nullptr;
  think_body_ = nullptr;
  think_scroll_ = nullptr;
  think_lines_ = nullptr;
  think_line_texts_.clear();
  scroll_.reset();
  copy_ = nullptr;
  if (m_.is_user) {
    row->addStretch(1);
    row->addWidget(column_);
    body_ = new ListBox(0);
    body_->background(ui::Fill(&theme::aqua_grad))->radius(12)->padding(8, kBodyPadH)->text_color(theme::Pair("#FFFFFF"));
    markdown_ = new MarkdownView(user_style());
    markdown_->set_wait_scale([&d = d_](std::chrono::milliseconds ms) { return d.time->scaled(ms); });
    markdown_->setObjectName("chat-umsg-" + QString::number(m_.index));
    // The column's width less the bubble's padding, said outright: the view
    // lays a long text out once, at the widest it is shown.
    markdown_->setMaximumWidth(kMaxWidth - 2 * kBodyPadH);
    // The user's bubble is as wide as its text.
    QSizePolicy p(QSizePolicy::Maximum, QSizePolicy::Preferred);
    p.setHeightForWidth(true);
    markdown_->setSizePolicy(p);
    body_->add(markdown_);
    column_->add(body_, 0, Qt::AlignRight);
    msg_context_menu(body_, d_, [this] { return text_; });
  } else {
    row->addWidget(column_, 1);
    row->addStretch(0);
    // The reasoning block is built when the answer first has reasoning.
    // Answer bubble.
    body_ = new ListBox(0);
    body_->background(theme::soft_fill())->radius(12)->padding(8, kBodyPadH)->text_color(theme::strong_text());
    markdown_ = new MarkdownView(answer_style());
    markdown_->set_wait_scale([&d = d_](std::chrono::milliseconds ms) { return d.time->scaled(ms); });
    markdown_->setObjectName("chat-md-" + QString::number(m_.index));
    body_->add(markdown_);
    column_->add(body_);
    msg_context_menu(body_, d_, [this] { return answer(); });
  }
  // The copy button.
  copy_ = ui::hbox(0);
  copy_->id(ui::qs(copy_key(m_.prefix, m_.index)));
  copy_->padding(2, 8)->radius(6)->clickable()->hover(ui::hover_primary_text());
  copy_label_ = copy_->add((new ui::Text)->px(12));
  connect(copy_, &ui::Box::clicked, this, [this] { d_.convo.do_copy(copy_key(m_.prefix, m_.index), answer()); });
  column_->add(copy_, 0, m_.is_user ? Qt::AlignRight : Qt::AlignLeft);
  built_ = true;
}

void Bubble::build_think() {
  think_ = ui::vbox(4);
  auto* hdr = ui::hbox(4);
  hdr->id(ui::qs("think-hdr-" + thinking_key(m_.prefix, m_.index)));
  hdr->padding(3, 8)->radius(8)->clickable()->hover(bubble_hover_style());
  chevron_ = (new ui::Text)->px(12)->color(theme::muted_text());
  hdr->add(chevron_);
  reasoning_label_ = hdr->add((new ui::Text)->px(12)->weight(QFont::Bold)->color(theme::secondary_text()));
  connect(hdr, &ui::Box::clicked, this, [this] { d_.convo.toggle_thinking(thinking_key(m_.prefix, m_.index)); });
  think_->add(hdr, 0, Qt::AlignLeft);
  think_body_ = ui::vbox(0);
  think_body_->id(ui::qs("think-body-" + thinking_key(m_.prefix, m_.index)));
  think_body_->padding(QMargins(12, kThinkPadV, 8, kThinkPadV))->border_sides(theme::accent(), QMargins(2, 0, 0, 0));
  think_body_->text_color(theme::muted_text());
  think_scroll_ = new CappedScroll(kThinkMaxHeight - 2 * kThinkPadV);
  think_lines_ = ui::vbox(8);
  think_scroll_->setWidget(think_lines_);
  think_lines_->setAutoFillBackground(false);  // setWidget turned it on
  think_body_->add(think_scroll_);
  msg_context_menu(think_body_, d_, [this] { return thinking(); });
  think_->add(think_body_);
  // Above the answer.
  column_->box_layout()->insertWidget(0, think_);
  // An open block's handle, if one came before the block, is tied to it next.
  scroll_.reset();
}

void Bubble::set_thinking_lines() {
  std::vector<QString> lines;
  for (const QString& l : ui::qs(thinking()).split('\n')) {
    if (!l.trimmed().isEmpty()) lines.push_back(l);
  }
  // Reuse the line widgets: while reasoning streams only the last one changes.
  while (think_line_texts_.size() > lines.size()) {
    delete think_line_texts_.back();
    think_line_texts_.pop_back();
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == think_line_texts_.size()) {
      auto* t = (new ui::Text)->px(12)->fit(ui::Fit::Wrap);
      think_lines_->add(t);
      t->show();
      think_line_texts_.push_back(t);
    }
    think_line_texts_[i]->set_text(lines[i]);
  }
  think_scroll_->updateGeometry();
}

void Bubble::set(const BubbleMeta& meta, std::string_view text, const std::shared_ptr<ui::ScrollHandle>& scroll) {
  const bool text_changed = !built_ || meta.is_user != m_.is_user || text != this->text();
  if (built_ && !text_changed && meta == m_ && scroll == scroll_.lock()) return;
  const bool rebuild = !built_ || meta.is_user != m_.is_user || meta.index != m_.index || meta.prefix != m_.prefix;
  m_ = meta;
  if (rebuild) {
    build();
    text_.clear();
    reply_ = {};
  }
  if (m_.is_user) {
    if (text_changed || rebuild) {
      text_.assign(text);
      show_in(markdown_, shown_, text_);
    }
  } else {
    if (text_changed || rebuild) {
      // A streamed delta of a plain answer is what the answer gained.
      const std::string thinking_before = reply_.thinking();
      if (const auto added = reply_.update(text)) {
        append_in(markdown_, shown_, *added);
      } else {
        show_in(markdown_, shown_, reply_.shown());
      }
      const bool thinking_changed = reply_.thinking() != thinking_before || rebuild;
      if (!think_ && !thinking().empty()) build_think();
      if (think_ && thinking_changed) set_thinking_lines();
    }
    if (think_) {
      think_->setVisible(!thinking().empty());
      think_body_->setVisible(m_.expanded);
      chevron_->set_text(m_.expanded ? "▾" : "▸");
      reasoning_label_->set_text(ui::qs(i18n::tr("cap.chat.reasoning")));
    }
    body_->setVisible(!answer().empty());
    // The open block's scroll position belongs to its handle.
    if (scroll != scroll_.lock()) {
      QObject::disconnect(scroll_conn_);
      scroll_ = scroll;
      if (think_scroll_) think_scroll_->verticalScrollBar()->setValue(0);
      if (scroll) {
        QPointer<CappedScroll> area(think_scroll_);
        scroll_conn_ = connect(scroll.get(), &ui::ScrollHandle::to_bottom, this, [area] {
          if (area) area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        });
      }
    }
  }
  copy_->setVisible(m_.show_copy && !answer().empty());
  copy_label_->set_text(ui::qs(i18n::tr(m_.copied ? "cap.btn.copied" : "cap.convo.copy_msg")));
  copy_->text_color(m_.copied ? theme::primary() : theme::muted_text());
}

}  // namespace tavorin_desktop::views::capability
