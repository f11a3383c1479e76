#include "desktop/src/views/bubble.h"

#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QVBoxLayout>

#include "desktop/src/app.h"
#include "desktop/src/convo_text.h"
#include "desktop/src/i18n.h"
#include "desktop/src/theme.h"

namespace tavorin_desktop::views::capability {

namespace {
constexpr int kMaxWidth = 560;

QLabel* markdown_label(const QString& id) {
  auto* l = new QLabel;
  l->setObjectName(id);
  l->setTextFormat(Qt::MarkdownText);
  l->setWordWrap(true);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
  l->setOpenExternalLinks(false);
  l->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  return l;
}

void paint_label(QLabel* l, const QColor& c, int px) {
  QFont f = l->font();
  f.setPixelSize(px);
  l->setFont(f);
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, c);
  p.setColor(QPalette::Text, c);
  l->setPalette(p);
}
}  // namespace

std::string copy_key(const std::string& prefix, size_t index) { return prefix + "-msg-copy-" + std::to_string(index); }
std::string thinking_key(const std::string& prefix, size_t index) { return prefix + "-think-" + std::to_string(index); }

void msg_context_menu(QWidget* w, app::Desktop& d, std::function<std::string()> text) {
  w->setContextMenuPolicy(Qt::CustomContextMenu);
  QPointer<app::Desktop> dp(&d);
  QObject::connect(w, &QWidget::customContextMenuRequested, w, [w, dp, text](const QPoint& pos) {
    QMenu menu(w);
    QAction* copy = menu.addAction(ui::qs(i18n::tr("cap.ctx.copy")));
    if (menu.exec(w->mapToGlobal(pos)) == copy) {
      const std::string t = text();
      // After the menu has closed.
      QTimer::singleShot(0, dp, [dp, t] {
        if (dp) dp->do_copy("ctx-copy", t);
      });
    }
  });
}

Bubble::Bubble(app::Desktop& d, QWidget* parent) : QWidget(parent), d_(d) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
}

void Bubble::build() {
  auto* row = static_cast<QHBoxLayout*>(layout());
  while (auto* item = row->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  column_ = ui::vbox(4);
  column_->setMaximumWidth(kMaxWidth);
  body_ = nullptr;
  markdown_ = nullptr;
  think_ = nullptr;
  think_body_ = nullptr;
  copy_ = nullptr;
  if (s_.is_user) {
    row->addStretch(1);
    row->addWidget(column_);
    body_ = ui::vbox(0);
    body_->background(ui::Fill(&theme::aqua_grad))->radius(12)->padding(8, 16);
    markdown_ = markdown_label("chat-umsg-" + QString::number(s_.index));
    body_->add(markdown_);
    column_->add(body_, 0, Qt::AlignRight);
    msg_context_menu(body_, d_, [this] { return s_.text; });
  } else {
    row->addWidget(column_, 1);
    row->addStretch(0);
    // Reasoning block.
    think_ = ui::vbox(4);
    auto* hdr = ui::hbox(4);
    hdr->id(ui::qs("think-hdr-" + thinking_key(s_.prefix, s_.index)));
    hdr->padding(3, 8)->radius(8)->clickable()->hover(ui::Hover{theme::surface(), {}, {}, 1.0});
    chevron_ = (new ui::Text)->px(12)->color(theme::muted_text());
    hdr->add(chevron_);
    hdr->add((new ui::Text(ui::qs(i18n::tr("cap.chat.reasoning"))))->px(12)->weight(QFont::Bold)->color(theme::secondary_text()));
    hdr->add_stretch();
    connect(hdr, &ui::Box::clicked, this, [this] { d_.toggle_thinking(thinking_key(s_.prefix, s_.index)); });
    think_->add(hdr, 0, Qt::AlignLeft);
    think_body_ = ui::vbox(8);
    think_body_->id(ui::qs("think-body-" + thinking_key(s_.prefix, s_.index)));
    think_body_->padding(QMargins(12, 4, 8, 4))->border_sides(theme::accent(), QMargins(2, 0, 0, 0));
    think_body_->setMaximumHeight(220);
    think_text_ = new QLabel;
    think_text_->setWordWrap(true);
    think_text_->setTextFormat(Qt::PlainText);
    think_body_->add(think_text_);
    msg_context_menu(think_body_, d_, [this] { return thinking_; });
    think_->add(think_body_);
    column_->add(think_);
    // Answer bubble.
    body_ = ui::vbox(0);
    body_->background(theme::soft_fill())->radius(12)->padding(8, 16)->text_color(theme::strong_text());
    markdown_ = markdown_label("chat-md-" + QString::number(s_.index));
    body_->add(markdown_);
    column_->add(body_);
    msg_context_menu(body_, d_, [this] { return answer_; });
  }
  copy_ = ui::hbox(0);
  copy_->id(ui::qs(copy_key(s_.prefix, s_.index)));
  copy_->padding(2, 8)->radius(6)->clickable()->hover(ui::hover_primary_text());
  copy_->add(new ui::Text);
  connect(copy_, &ui::Box::clicked, this, [this] {
    d_.do_copy(copy_key(s_.prefix, s_.index), s_.is_user ? s_.text : answer_);
  });
  column_->add(copy_, 0, s_.is_user ? Qt::AlignRight : Qt::AlignLeft);
  built_ = true;
}

void Bubble::set(const BubbleState& s) {
  if (built_ && s == s_) return;
  const bool rebuild = !built_ || s.is_user != s_.is_user || s.index != s_.index || s.prefix != s_.prefix;
  const bool text_changed = !built_ || s.text != s_.text;
  s_ = s;
  if (rebuild) build();
  if (s_.is_user) {
    if (text_changed) markdown_->setText(ui::qs(s_.text));
    paint_label(markdown_, QColor("#FFFFFF"), 14);
    answer_ = s_.text;
  } else {
    if (text_changed) {
      auto split = convo_text::split_think(s_.text);
      answer_ = std::move(split.answer);
      thinking_ = std::move(split.thinking);
      markdown_->setText(ui::qs(convo_text::rewrite_display_math(answer_)));
      QString lines;
      for (const QString& l : ui::qs(thinking_).split('\n')) {
        if (l.trimmed().isEmpty()) continue;
        if (!lines.isEmpty()) lines += "\n\n";
        lines += l;
      }
      think_text_->setText(lines);
    }
    paint_label(markdown_, theme::strong_text().now(), 14);
    paint_label(think_text_, theme::muted_text().now(), 12);
    think_->setVisible(!thinking_.empty());
    think_body_->setVisible(s_.expanded);
    chevron_->set_text(s_.expanded ? "▾" : "▸");
    body_->setVisible(!answer_.empty());
  }
  copy_->setVisible(s_.show_copy && !answer_.empty());
  auto* label = static_cast<ui::Text*>(copy_->findChild<ui::Text*>());
  label->set_text(ui::qs(i18n::tr(s_.copied ? "cap.btn.copied" : "cap.convo.copy_msg")));
  label->px(12)->color(s_.copied ? theme::primary() : theme::muted_text());
}

}  // namespace tavorin_desktop::views::capability
