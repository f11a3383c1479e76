#include "desktop/src/views/convo.h"

#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>

#include "desktop/src/app/app.h"
#include "desktop/src/app/view.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/ui/theme.h"
#include "desktop/src/rules/timings.h"
#include "desktop/src/views/bubble.h"
#include "history/src/error.h"

namespace tavorin_desktop::views::capability {

namespace {
constexpr int kDrawerWidth = 300;
constexpr int kDrawerMaxHeight = 320;
constexpr int kDrawerPad = 8;
constexpr int kDrawerDrop = 34;     // below the toolbar's top edge
constexpr int kShadowRoom = 40;     // around the drawer, for its shadow
constexpr int kTitleChars = 24;
constexpr int kNearEnd = 4;  // px from the end that still count as at the end

using ui::say;

ui::Box* toolbar_button(const char* id) {
  auto* b = ui::hbox(0);
  b->id(id);
  b->padding(5, 12)->radius(9)->border(theme::hairline())->background(theme::surface())->text_color(theme::strong_text());
  b->font(12, QFont::Bold)->clickable()->hover(ui::hover_accent_text());
  b->add(new ui::Text);
  return b;
}

ui::Box* action_button(const char* id) {
  return ui::cta(ui::button(id, {}, QMargins(20, 8, 20, 8), 11));
}

// The first `n` characters (Unicode scalar values) of a text.
QString first_chars(const QString& s, int n) {
  const auto u = s.toUcs4();
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(u.constData()), std::min<qsizetype>(u.size(), n));
}

// The message list's scroll area. Its size hint does not ask the list: the
// hint is not used (the area takes the height it is given and the view's
// width), and the list's hint would be a height at the list's hint width,
// laying every new paragraph of a long answer out at a width it is never
// shown at.
class MessageScroll : public QScrollArea {
 public:
  QSize sizeHint() const override { return QAbstractScrollArea::sizeHint(); }
};

// A transparent layer around the drawer that leaves room for its shadow; a
// press on it, outside the drawer, closes the drawer as a click anywhere else
// outside does.
class DrawerHost : public ui::Box {
 public:
  std::function<void()> on_outside;
  QWidget* drawer = nullptr;

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (drawer && !drawer->geometry().contains(e->position().toPoint())) {
      e->accept();
      if (on_outside) on_outside();
      return;
    }
    ui::Box::mousePressEvent(e);
  }
};
}  // namespace

std::string history_notice(const history::Health& h) {
  const std::string path = quorvex_history::error::display_path(h.db);
  switch (h.access) {
    case history::Health::Access::ReadOnly: return i18n::trf("cap.convo.history_readonly", {{"path", path}});
    case history::Health::Access::Unreadable: return i18n::trf("cap.convo.history_unreadable", {{"path", path}});
    default: return {};
  }
}

ConvoView::ConvoView(app::Desktop& d, int pane, QWidget* parent) : app::WorkArea(parent), d_(d), pane_(pane) {
  setObjectName(pane == 1 ? "convo-code" : "convo-chat");
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(16, 16, 16, 16);
  root->setSpacing(12);

  toolbar_ = ui::hbox(8);
  new_btn_ = toolbar_button("convo-new");
  clear_btn_ = toolbar_button("convo-clear");
  auto* hist = toolbar_button("convo-history");
  history_label_ = hist->findChild<ui::Text*>();
  connect(new_btn_, &ui::Box::clicked, this, [this] { d_.convo.new_convo(); });
  connect(clear_btn_, &ui::Box::clicked, this, [this] { d_.convo.clear_convo(); });
  connect(hist, &ui::Box::clicked, this, [this] { d_.convo.toggle_convo_history(); });
  toolbar_->add(new_btn_);
  toolbar_->add(clear_btn_);
  toolbar_->add(hist);
  toolbar_->add_stretch();
  root->addWidget(toolbar_);

  // The drawer hangs below the toolbar, over the list.
  auto* host = new DrawerHost;
  host->shadow_host(true);
  host->setObjectName("convo-history-host");
  auto* host_layout = new QVBoxLayout(host);
  host_layout->setContentsMargins(kShadowRoom, kShadowRoom, kShadowRoom, kShadowRoom);
  drawer_ = ui::vbox(0);
  drawer_->id("convo-history-panel");
  drawer_->background(theme::surface())->border(theme::hairline())->radius(12)->padding(kDrawerPad, kDrawerPad);
  drawer_->shadow(ui::Shadow{theme::Pair("#1E1C281F", "#0806108A"), QPointF(0, 8), 28, 0});
  drawer_scroll_ = new CappedScroll(kDrawerMaxHeight - 2 * kDrawerPad);
  drawer_scroll_->setObjectName("convo-history-scroll");
  drawer_list_ = ui::vbox(1);
  drawer_scroll_->setWidget(drawer_list_);
  drawer_list_->setAutoFillBackground(false);  // setWidget turned it on
  drawer_->add(drawer_scroll_);
  drawer_->setFixedWidth(kDrawerWidth);
  host_layout->addWidget(drawer_);
  host->drawer = drawer_;
  host->on_outside = [this] { d_.convo.close_convo_history(); };
  host->setParent(this);
  host->hide();
  drawer_host_ = host;

  scroll_ = new MessageScroll;
  ui::use_kit_scroll_bars(scroll_);
  scroll_->setObjectName("chat-scroll");
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The area gives up its height to the input as it grows: its own minimum
  // (a scroll area asks for room for its bars) would make the page scroll
  // instead. A minimum height of 0 reads as none set, so the policy says it.
  QSizePolicy fill(QSizePolicy::Preferred, QSizePolicy::Ignored);
  scroll_->setSizePolicy(fill);
  list_ = new ListBox(12);
  empty_ = (new ui::Text)->px(14)->color(theme::muted_text())->fit(ui::Fit::Wrap);
  readout_ = (new ui::Text)->px(12)->color(theme::secondary_text())->fit(ui::Fit::Wrap);
  list_->add(empty_);
  list_->add(readout_);
  list_->add_stretch();
  scroll_->setWidget(list_);
  list_->setAutoFillBackground(false);  // setWidget turned it on
  scroll_->viewport()->setAutoFillBackground(false);
  root->addWidget(scroll_, 1);
  auto* bar = scroll_->verticalScrollBar();
  connect(&d_.convo.convo_scroll, &ui::ScrollHandle::to_bottom, this, [this, bar] {
    // The end of a turn asks for the end as well; a reader who scrolled up
    // while it streamed stays where they are.
    if (reading_ && synced_busy_) return;
    reading_ = false;
    follow_bottom_ = true;
    bar->setValue(bar->maximum());
  });
  connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int max) {
    if (d_.convo.panes[pane_].busy ? !reading_ : follow_bottom_) bar->setValue(max);
  });
  // Only the reader's own scrolling (wheel, keys, the bar) decides whether
  // the list follows; the slider already stands where the action puts it.
  connect(bar, &QScrollBar::actionTriggered, this, [this, bar] {
    follow_bottom_ = false;
    reading_ = bar->sliderPosition() < bar->maximum() - kNearEnd;
  });

  history_state_ = (new ui::Text)->px(12)->color(theme::Pair("#C2410C", "#E8804F"))->fit(ui::Fit::Wrap);
  history_state_->setObjectName("convo-history-state");
  history_state_->setMinimumWidth(0);
  history_state_->hide();
  root->addWidget(history_state_);

  notice_ = ui::hbox(12);
  notice_->setObjectName("convo-truncated");
  notice_text_ = (new ui::Text)->px(12)->color(theme::Pair("#C2410C", "#E8804F"))->fit(ui::Fit::Wrap);
  notice_text_->setMinimumWidth(0);
  notice_->add(notice_text_, 1, Qt::AlignVCenter);
  continue_ = action_button("btn-convo-continue");
  connect(continue_, &ui::Box::clicked, this, [this] { d_.convo.continue_convo(); });
  notice_->add(continue_, 0, Qt::AlignVCenter);
  root->addWidget(notice_);

  auto* input_row = ui::hbox(8);
  auto* input = new ui::TextInput(&d_.convo.chat_input);
  input->setObjectName("chat-input");
  input_row->add(input, 1);
  send_ = action_button("btn-send");
  stop_ = action_button("btn-convo-stop");
  connect(send_, &ui::Box::clicked, this, [this] { d_.convo.do_chat(); });
  connect(stop_, &ui::Box::clicked, this, [this] { d_.convo.stop_convo(); });
  input_row->add(send_, 0, Qt::AlignTop);
  input_row->add(stop_, 0, Qt::AlignTop);
  root->addWidget(input_row);
  labels_ = {{ui::button_label(send_), "cap.btn.send"},
             {ui::button_label(stop_), "cap.btn.stop"},
             {ui::button_label(continue_), "cap.chat.continue"},
             {new_btn_->findChild<ui::Text*>(), "cap.convo.new"},
             {clear_btn_->findChild<ui::Text*>(), "cap.convo.clear"},
             {notice_text_, "cap.chat.truncated"},
             {empty_, "cap.chat.empty"}};
  sync();
}

ConvoView::~ConvoView() {
  // The drawer floats in the root view while open; it goes with its view.
  if (drawer_host_ && drawer_host_->parentWidget() != this) delete drawer_host_.data();
}

void ConvoView::place_drawer() {
  if (!drawer_host_) return;
  app::PopupHost* root = app::PopupHost::of(this);
  QWidget* parent = root ? static_cast<QWidget*>(root) : this;
  if (drawer_host_->parentWidget() != parent) {
    if (root) {
      root->show_popup(drawer_host_);
    } else {
      drawer_host_->setParent(this);
    }
  }
  const int h = 2 * kDrawerPad + drawer_scroll_->heightForWidth(kDrawerWidth - 2 * kDrawerPad);
  drawer_->setFixedHeight(h);
  const QPoint at = toolbar_->mapTo(parent, QPoint(0, kDrawerDrop)) - QPoint(kShadowRoom, kShadowRoom);
  drawer_host_->setGeometry(QRect(at, QSize(kDrawerWidth + 2 * kShadowRoom, h + 2 * kShadowRoom)));
  drawer_host_->show();
  drawer_host_->raise();
}

void ConvoView::sync_drawer() {
  // The rows exist only while the drawer is open: each holds a few widgets
  // and their style, so a long history kept built behind a closed drawer
  // grew with every saved conversation and was rebuilt after each one.
  if (!d_.convo.convo_history_open || !isVisible()) {
    if (drawer_host_) drawer_host_->hide();
    if (drawer_built_) {
      drawer_built_ = false;
      drawer_ids_.clear();
      drawer_titles_.clear();
      drawer_history_note_.clear();
      while (auto* item = drawer_list_->layout()->takeAt(0)) {
        delete item->widget();
        delete item;
      }
    }
    return;
  }
  const auto& sessions = d_.convo.panes[pane_].sessions;
  std::vector<int64_t> ids;
  std::vector<std::string> titles;
  for (const auto& s : sessions) {
    ids.push_back(s.id);
    titles.push_back(s.title.value_or(std::string()));
  }
  const bool english = i18n::english();
  std::string note = history_notice(d_.convo.history_health);
  if (!drawer_built_ || ids != drawer_ids_ || titles != drawer_titles_ || english != drawer_english_ ||
      note != drawer_history_note_) {
    drawer_built_ = true;
    drawer_ids_ = std::move(ids);
    drawer_titles_ = std::move(titles);
    drawer_english_ = english;
    drawer_history_note_ = std::move(note);
    while (auto* item = drawer_list_->layout()->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    if (!drawer_history_note_.empty()) {
      auto* e = ui::hbox(0);
      e->id("convo-history-notice");
      e->padding(8, 12);
      auto* t = (new ui::Text(ui::qs(drawer_history_note_)))->px(12)->color(theme::Pair("#C2410C", "#E8804F"));
      t->fit(ui::Fit::Wrap);
      t->setMinimumWidth(0);
      e->add(t, 1);
      drawer_list_->add(e);
      e->show();
    }
    if (sessions.empty()) {
      auto* e = ui::hbox(0);
      e->padding(8, 12);
      e->add((new ui::Text(say("cap.convo.history_empty")))->px(12)->color(theme::muted_text()));
      drawer_list_->add(e);
      e->show();
    }
    for (const auto& s : sessions) {
      auto* row = ui::hbox(8);
      row->id("hist-" + QString::number(s.id));
      row->padding(8, 12)->radius(7)->clickable()->hover(ui::hover_soft_fill())->text_color(theme::strong_text());
      const QString title = ui::qs(s.title.value_or(std::string(i18n::tr("cap.chat.empty"))));
      row->add(ui::trunc_cell(first_chars(title, kTitleChars))->px(14), 1, Qt::AlignVCenter);
      auto* del = ui::hbox(0);
      del->id("hist-del-" + QString::number(s.id));
      del->padding(QMargins(4, 0, 4, 0))->clickable()->text_color(theme::muted_text());
      del->hover(ui::Hover{{}, {}, theme::Pair("#C2410C", "#E8804F"), 1.0});
      del->add((new ui::Text("✕"))->px(12));
      del->setToolTip(say("cap.convo.tip_delete"));
      del->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
      const int64_t id = s.id;
      // The ✕ takes its own click: the row underneath does not restore.
      connect(del, &ui::Box::clicked, this, [this, id] { d_.convo.delete_convo_session(id); });
      connect(row, &ui::Box::clicked, this, [this, id] { d_.convo.restore_convo(id); });
      row->add(del, 0, Qt::AlignVCenter);
      drawer_list_->add(row);
      // Shown now, so the drawer's height counts it while the drawer is hidden.
      row->show();
    }
    drawer_list_->adjustSize();
  }
  place_drawer();
}

void ConvoView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (drawer_host_ && drawer_host_->isVisible()) place_drawer();
}

void ConvoView::hideEvent(QHideEvent* e) {
  // Another page is shown: the drawer must not stay above it.
  if (drawer_host_) drawer_host_->hide();
  QWidget::hideEvent(e);
}

void ConvoView::sync() {
  const auto& msgs = d_.convo.panes[pane_].messages;
  const bool busy = d_.convo.panes[pane_].busy;
  const std::string prefix = pane_ == 1 ? "code" : "chat";
  const bool english = i18n::english();

  for (const auto& [label, key] : labels_) label->set_text(say(key));
  history_label_->set_text(say("cap.convo.history") + " (" + QString::number(d_.convo.panes[pane_].sessions.size()) + ")");
  const std::string history_note = history_notice(d_.convo.history_health);
  history_state_->set_text(ui::qs(history_note));
  history_state_->setVisible(!history_note.empty());
  sync_drawer();

  // Bubbles are kept and updated in place; only the ones past the end are
  // added or removed.
  auto* lay = list_->box_layout();
  while (bubbles_.size() > msgs.size()) {
    delete bubbles_.back();
    bubbles_.pop_back();
    if (bubbles_.size() % kGroup == 0) {
      delete groups_.back();
      groups_.pop_back();
    }
  }
  BubbleMeta meta;
  meta.prefix = prefix;
  meta.english = english;
  // Only the last message can have changed when the controller vouches for
  // the rest and nothing else a bubble shows moved: a streamed delta must
  // not cost a walk over a long conversation.
  const auto& convo = d_.convo;
  const uint64_t rev = d_.convo.panes[pane_].messages_rev;
  const bool tail_only = rev != 0 && rev == drawn_.messages_rev && msgs.size() == bubbles_.size() &&
                         english == drawn_.english && convo.copied_key == drawn_.copied_key &&
                         convo.thinking_expanded == drawn_.thinking_expanded &&
                         convo.thinking_scroll == drawn_.thinking_scroll;
  if (!tail_only) drawn_ = {rev, english, convo.copied_key, convo.thinking_expanded, convo.thinking_scroll};
  for (size_t i = tail_only && !msgs.empty() ? msgs.size() - 1 : 0; i < msgs.size(); ++i) {
    if (i == bubbles_.size()) {
      if (i % kGroup == 0) {
        auto* group = new ListBox(12);
        lay->insertWidget(int(groups_.size()), group);
        groups_.push_back(group);
      }
      auto* b = new Bubble(d_);
      groups_.back()->box_layout()->addWidget(b);
      bubbles_.push_back(b);
    }
    meta.index = i;
    meta.is_user = msgs[i].is_user;
    meta.show_copy = true;
    meta.copied = d_.convo.copied_key && *d_.convo.copied_key == copy_key(prefix, i);
    std::shared_ptr<ui::ScrollHandle> handle;
    meta.expanded = false;
    if (!msgs[i].is_user && !d_.convo.thinking_expanded.empty()) {
      const std::string tkey = thinking_key(prefix, i);
      meta.expanded = d_.convo.thinking_expanded.count(tkey) > 0;
      if (auto it = d_.convo.thinking_scroll.find(tkey); it != d_.convo.thinking_scroll.end()) handle = it->second;
    }
    bubbles_[i]->set(meta, msgs[i].failure ? msgs[i].failure->render() : msgs[i].text, handle);
  }
  const bool thinking = busy && !msgs.empty() && msgs.back().is_user;
  if (thinking && !placeholder_) {
    placeholder_ = new Bubble(d_);
    placeholder_->setObjectName("convo-placeholder");
    lay->insertWidget(int(groups_.size()), placeholder_);
  } else if (!thinking && placeholder_) {
    delete placeholder_;
    placeholder_ = nullptr;
  }
  if (placeholder_) {
    // Its place follows the list.
    if (lay->indexOf(placeholder_) != int(groups_.size())) {
      lay->removeWidget(placeholder_);
      lay->insertWidget(int(groups_.size()), placeholder_);
    }
    meta.index = msgs.size();
    meta.is_user = false;
    meta.show_copy = false;
    meta.copied = false;
    meta.expanded = false;
    placeholder_->set(meta, i18n::tr("cap.chat.thinking"));
  }
  empty_->setVisible(msgs.empty() && !busy);
  std::optional<std::string> line;
  if (!busy && d_.convo.panes[pane_].timings) line = timings::Timings::readout_line(*d_.convo.panes[pane_].timings, false);
  readout_->setVisible(line.has_value());
  if (line) readout_->set_text(ui::qs(*line));
  notice_->setVisible(!msgs.empty() && !busy && d_.convo.panes[pane_].can_continue && !msgs.back().is_user);
  send_->setVisible(!busy);
  stop_->setVisible(busy);
  if (busy && !synced_busy_) {
    // A new turn: its question and answer are read from the end.
    reading_ = false;
    scroll_->verticalScrollBar()->setValue(scroll_->verticalScrollBar()->maximum());
  }
  synced_busy_ = busy;
}

}  // namespace tavorin_desktop::views::capability
