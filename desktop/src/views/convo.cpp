#include "desktop/src/views/convo.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include "desktop/src/app.h"
#include "desktop/src/i18n.h"
#include "desktop/src/theme.h"
#include "desktop/src/timings.h"
#include "desktop/src/views/bubble.h"

namespace tavorin_desktop::views::capability {

namespace {
ui::Box* toolbar_button(const char* id, const QString& label) {
  auto* b = ui::hbox(0);
  b->id(id);
  b->padding(5, 12)->radius(9)->border(theme::hairline())->background(theme::surface())->text_color(theme::strong_text());
  b->font(12, QFont::Bold)->clickable()->hover(ui::hover_accent_text());
  b->add(new ui::Text(label));
  return b;
}

// The first `n` characters (Unicode scalar values) of a text.
QString first_chars(const QString& s, int n) {
  const auto u = s.toUcs4();
  return QString::fromUcs4(u.constData(), std::min<qsizetype>(u.size(), n));
}
}  // namespace

ConvoView::ConvoView(app::Desktop& d, int pane, QWidget* parent) : QWidget(parent), d_(d), pane_(pane) {
  setObjectName(pane == 1 ? "convo-code" : "convo-chat");
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(16, 16, 16, 16);
  root->setSpacing(12);

  auto* bar = ui::hbox(8);
  auto* nw = toolbar_button("convo-new", ui::qs(i18n::tr("cap.convo.new")));
  auto* clear = toolbar_button("convo-clear", ui::qs(i18n::tr("cap.convo.clear")));
  auto* hist = toolbar_button("convo-history", {});
  history_label_ = hist->findChild<ui::Text*>();
  connect(nw, &ui::Box::clicked, this, [this] { d_.new_convo(); });
  connect(clear, &ui::Box::clicked, this, [this] { d_.clear_convo(); });
  connect(hist, &ui::Box::clicked, this, [this] { d_.toggle_convo_history(); });
  bar->add(nw);
  bar->add(clear);
  bar->add(hist);
  bar->add_stretch();
  root->addWidget(bar);

  // The drawer hangs over the list, 34 px below the toolbar's top edge.
  drawer_ = ui::vbox(0, this);
  drawer_->id("convo-history-panel");
  drawer_->background(theme::surface())->border(theme::hairline())->radius(12)->padding(8, 8);
  drawer_->shadow(ui::Shadow{theme::Pair("#1E1C281F", "#0806108A"), QPointF(0, 8), 28, 0});
  drawer_list_ = ui::vbox(1);
  drawer_->add(drawer_list_);
  drawer_->setFixedWidth(300);
  drawer_->hide();

  scroll_ = new QScrollArea;
  scroll_->setObjectName("chat-scroll");
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_ = ui::vbox(12);
  list_->setAutoFillBackground(false);
  empty_ = (new ui::Text(ui::qs(i18n::tr("cap.chat.empty"))))->px(14)->color(theme::muted_text());
  readout_ = (new ui::Text)->px(12)->color(theme::muted_text());
  list_->add(empty_);
  list_->add(readout_);
  list_->add_stretch();
  scroll_->setWidget(list_);
  scroll_->viewport()->setAutoFillBackground(false);
  root->addWidget(scroll_, 1);
  connect(&d_.convo_scroll, &ui::ScrollHandle::to_bottom, this, [this] {
    QTimer::singleShot(0, scroll_, [this] { scroll_->verticalScrollBar()->setValue(scroll_->verticalScrollBar()->maximum()); });
  });

  notice_ = ui::hbox(12);
  auto* cut = (new ui::Text(ui::qs(i18n::tr("cap.chat.truncated"))))->px(12)->color(theme::Pair("#C2410C", "#E8804F"));
  notice_->add(cut, 1);
  auto* cont = ui::cta(ui::button("btn-convo-continue", ui::qs(i18n::tr("cap.chat.continue")), {8, 20, 8, 20}, 11));
  connect(cont, &ui::Box::clicked, this, [this] { d_.continue_convo(); });
  notice_->add(cont);
  root->addWidget(notice_);

  auto* input_row = ui::hbox(8);
  input_row->add(new ui::TextInput(&d_.chat_input), 1);
  send_ = ui::cta(ui::button("btn-send", ui::qs(i18n::tr("cap.btn.send")), {8, 20, 8, 20}, 11));
  stop_ = ui::cta(ui::button("btn-convo-stop", ui::qs(i18n::tr("cap.btn.stop")), {8, 20, 8, 20}, 11));
  connect(send_, &ui::Box::clicked, this, [this] { d_.do_chat(); });
  connect(stop_, &ui::Box::clicked, this, [this] { d_.stop_convo(); });
  input_row->add(send_, 0, Qt::AlignTop);
  input_row->add(stop_, 0, Qt::AlignTop);
  root->addWidget(input_row);
  connect(&d_, &app::Desktop::changed, this, [this] { sync(); });
  sync();
}

void ConvoView::sync_drawer() {
  const auto& sessions = d_.convo_sessions[pane_];
  std::vector<int64_t> ids;
  for (const auto& s : sessions) ids.push_back(s.id);
  drawer_->setVisible(d_.convo_history_open);
  if (d_.convo_history_open) {
    drawer_->move(16, 16 + 34);
    drawer_->raise();
  }
  if (ids == drawer_ids_ && drawer_list_->layout()->count() > 0) return;
  drawer_ids_ = ids;
  while (auto* item = drawer_list_->layout()->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  if (sessions.empty()) {
    auto* e = ui::hbox(0);
    e->padding(8, 12);
    e->add((new ui::Text(ui::qs(i18n::tr("cap.convo.history_empty"))))->px(12)->color(theme::muted_text()));
    drawer_list_->add(e);
  }
  for (const auto& s : sessions) {
    auto* row = ui::hbox(8);
    row->id("hist-" + QString::number(s.id));
    row->padding(8, 12)->radius(7)->clickable()->hover(ui::hover_soft_fill())->text_color(theme::strong_text());
    const QString title = ui::qs(s.title.value_or(std::string(i18n::tr("cap.chat.empty"))));
    row->add(ui::trunc_cell(first_chars(title, 24))->px(14), 1);
    auto* del = ui::hbox(0);
    del->id("hist-del-" + QString::number(s.id));
    del->padding(QMargins(4, 0, 4, 0))->clickable()->text_color(theme::muted_text())
        ->hover(ui::Hover{{}, {}, theme::Pair("#C2410C", "#E8804F"), 1.0});
    del->add((new ui::Text("✕"))->px(12));
    del->setToolTip(ui::qs(i18n::tr("cap.convo.tip_delete")));
    const int64_t id = s.id;
    connect(del, &ui::Box::clicked, this, [this, id] { d_.delete_convo_session(id); });
    connect(row, &ui::Box::clicked, this, [this, id] { d_.restore_convo(id); });
    row->add(del);
    drawer_list_->add(row);
  }
  drawer_->adjustSize();
  drawer_->setMaximumHeight(320);
}

void ConvoView::sync() {
  const auto& msgs = d_.convo_messages[pane_];
  const bool busy = d_.convo_busy[pane_];
  const std::string prefix = pane_ == 1 ? "code" : "chat";
  history_label_->set_text(ui::qs(i18n::tr("cap.convo.history")) + " (" +
                           QString::number(d_.convo_sessions[pane_].size()) + ")");
  sync_drawer();

  auto* lay = list_->box_layout();
  while (bubbles_.size() > msgs.size()) {
    delete bubbles_.back();
    bubbles_.pop_back();
  }
  for (size_t i = 0; i < msgs.size(); ++i) {
    if (i == bubbles_.size()) {
      auto* b = new Bubble(d_);
      lay->insertWidget(int(i), b);
      bubbles_.push_back(b);
    }
    BubbleState st;
    st.prefix = prefix;
    st.index = i;
    st.is_user = msgs[i].is_user;
    st.text = msgs[i].text;
    st.copied = d_.copied_key == copy_key(prefix, i);
    st.expanded = d_.thinking_expanded.count(thinking_key(prefix, i)) > 0;
    bubbles_[i]->set(st);
  }
  const bool thinking = busy && !msgs.empty() && msgs.back().is_user;
  if (thinking && !placeholder_) {
    placeholder_ = new Bubble(d_);
    lay->insertWidget(int(bubbles_.size()), placeholder_);
  } else if (!thinking && placeholder_) {
    delete placeholder_;
    placeholder_ = nullptr;
  }
  if (placeholder_) {
    BubbleState st;
    st.prefix = prefix;
    st.index = msgs.size();
    st.is_user = false;
    st.text = std::string(i18n::tr("cap.chat.thinking"));
    st.show_copy = false;
    placeholder_->set(st);
  }
  empty_->setVisible(msgs.empty() && !busy);
  std::optional<std::string> line;
  if (!busy && d_.convo_timings[pane_]) line = timings::Timings::readout_line(*d_.convo_timings[pane_], false);
  readout_->setVisible(line.has_value());
  if (line) readout_->set_text(ui::qs(*line));
  notice_->setVisible(!msgs.empty() && !busy && d_.convo_continue[pane_] && !msgs.back().is_user);
  send_->setVisible(!busy);
  stop_->setVisible(busy);
  if (busy) d_.convo_scroll.scroll_to_bottom();
}

}  // namespace tavorin_desktop::views::capability
