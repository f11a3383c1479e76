// The conversation pages as a user drives them: typing in the input, the
// history drawer, the reasoning block, copy, stop and continue, against the
// stand-in engine and a private history store.
#include "desktop/tests/client/standin_server.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

#include "desktop/src/app/app.h"
#include "desktop/src/shell/root.h"
#include "desktop/src/rules/convo_text.h"
#include "desktop/src/system/history_rows.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/ui/theme.h"
#include "desktop/src/views/bubble.h"
#include "desktop/src/views/capability.h"
#include "desktop/src/views/convo.h"
#include "desktop/src/views/markdown_view.h"
#include "desktop/tests/ui/ui_support.h"
#include "testsupport/temp_home.h"
#include "testsupport/qt_wait.h"

namespace convo_view_test {

namespace {

namespace app = tavorin_desktop::app;
namespace fs = std::filesystem;
namespace data = tavorin_desktop::data;
namespace history = tavorin_desktop::history;
namespace i18n = tavorin_desktop::i18n;
namespace serve = tavorin_desktop::serve;
namespace theme = tavorin_desktop::theme;
namespace ui = tavorin_desktop::ui;
namespace cap = tavorin_desktop::views::capability;
using tavorin_desktop::views::MarkdownStyle;
using tavorin_desktop::views::MarkdownView;
using quorvex::testing::set_scenarios;
using quorvex::testing::StandinServer;
using quorvex::testing::TempHome;

// The whole window around the chat and code pages.
class ConvoView : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::set_english(true);
    ui::init_assets();
    app::install_views();
    d_ = std::make_unique<app::Desktop>(app::Prefs{});
    d_->account.signed_in = true;
    d_->models.catalog = {quorvex::testing::catalog_model("chat-7b", data::Domain::Chat), quorvex::testing::catalog_model("coder-3b", data::Domain::CodeAgent),
                   quorvex::testing::catalog_model("think-7b", data::Domain::Chat)};
    d_->models.installed_ids = {"chat-7b", "coder-3b", "think-7b"};
    d_->settings.model_overrides[std::string(data::Domain(data::Domain::Chat).capability_key())] = "chat-7b";
    d_->settings.model_overrides[std::string(data::Domain(data::Domain::CodeAgent).capability_key())] = "coder-3b";
    d_->nav.page = app::Page::capability(data::Domain::Chat);
    root_ = std::make_unique<app::RootView>(*d_);
    root_->setAttribute(Qt::WA_DontShowOnScreen);
    root_->resize(1120, 760);
    root_->show();
    settle();
  }
  void TearDown() override {
    root_.reset();
    d_.reset();
  }

  bool wait(const std::function<bool()>& pred, int ms = 10000) { return quorvex::testing::wait_for(pred, ms); }
  bool idle(int pane = 0) { return wait([&] { return !d_->convo.panes[pane].busy; }); }
  void settle() { quorvex::testing::flush_layouts(); }

  cap::ConvoView* convo() {
    auto* page = qobject_cast<cap::CapabilityPage*>(root_->current_page());
    return page ? page->convo() : nullptr;
  }
  template <class W = QWidget>
  W* find(const QString& id) {
    return root_->findChild<W*>(id);
  }
  bool shown(const QString& id) {
    QWidget* w = find(id);
    return w && w->isVisibleTo(root_.get());
  }
  // Clicks where `id` is drawn, through the window's own hit test, so a layer
  // above it (a dismiss layer) would take the click instead.
  void click(const QString& id) {
    QWidget* w = find(id);
    ASSERT_NE(w, nullptr) << id.toStdString();
    ASSERT_TRUE(w->isVisibleTo(root_.get())) << id.toStdString();
    const QPoint at = w->mapTo(root_.get(), w->rect().center());
    QWidget* hit = root_->childAt(at);
    ASSERT_NE(hit, nullptr) << id.toStdString();
    QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(root_.get(), at));
    settle();
  }
  ui::TextInput* input() { return find<ui::TextInput>("chat-input"); }
  std::vector<history::SessionSummary> stored() { return history::list("chat", 50); }

  TempHome home_;
  quorvex::testing::LookGuard flags_;
  std::unique_ptr<app::Desktop> d_;
  std::unique_ptr<app::RootView> root_;
};

// Rows of `img` holding ink (any painted pixel), as runs [first, last].
std::vector<std::pair<int, int>> ink_bands(const QImage& img) {
  std::vector<std::pair<int, int>> bands;
  for (int y = 0; y < img.height(); ++y) {
    bool ink = false;
    for (int x = 0; x < img.width() && !ink; ++x) ink = qAlpha(img.pixel(x, y)) > 40;
    if (!ink) continue;
    if (!bands.empty() && bands.back().second == y - 1) {
      bands.back().second = y;
    } else {
      bands.push_back({y, y});
    }
  }
  return bands;
}

// The rightmost column with ink in rows [top, bottom] of `img`.
int ink_right(const QImage& img, int top, int bottom) {
  int right = -1;
  for (int y = top; y <= bottom; ++y)
    for (int x = img.width() - 1; x > right; --x)
      if (qAlpha(img.pixel(x, y)) > 40) right = x;
  return right;
}

// A stored answer of two lines shows both, whole, in the answer bubble of the
// window, in both themes and after the window went narrower and back (where
// the second line wraps differently): two lines of glyphs, the
// second one as long as the wide bubble lets it be and ending above the view's
// bottom edge, and the bubble as tall as the view needs.
TEST_F(ConvoView, MultiLineAnswerIsPaintedWhole) {
  const QString first = "Here is the first line of the answer.";
  auto answer = [&](const QString& second) {
    d_->convo.panes[0].messages = {{true, "Two lines, please.", false}, {false, (first + "\n" + second).toStdString(), false}};
    d_->notify();
    settle();
  };
  answer("x");
  auto* md = find<MarkdownView>("chat-md-1");
  ASSERT_NE(md, nullptr);
  ASSERT_TRUE(md->isVisibleTo(root_.get()));
  const int wide = md->width();
  root_->resize(760, 600);
  settle();
  const int narrow = md->width();
  root_->resize(1120, 760);
  settle();
  ASSERT_LT(narrow + 8, wide);
  // A second line that fits the wide bubble and wraps a little past the narrow one.
  const QString words = "And this is the second line of the answer, which goes on and on until it fills the bubble";
  QString second;
  for (qsizetype n = 20; n <= words.size() && second.isEmpty(); ++n) {
    md->set_markdown(first + "\n" + words.left(n));
    if (md->heightForWidth(narrow + 6) > md->heightForWidth(wide)) second = words.left(n);
  }
  ASSERT_FALSE(second.isEmpty());

  for (bool light : {true, false}) {
    theme::LIGHT = light;
    theme::inject();
    answer(second);
    root_->resize(760, 600);
    settle();
    root_->resize(1120, 760);
    settle();
    md = find<MarkdownView>("chat-md-1");
    ASSERT_EQ(md->width(), wide);
    EXPECT_GE(md->height(), md->heightForWidth(md->width()));
    QImage img(md->size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    md->render(&img, {}, {}, QWidget::DrawChildren);
    const auto bands = ink_bands(img);
    ASSERT_EQ(bands.size(), 2u) << "light=" << light;
    EXPECT_GT(ink_right(img, bands[1].first, bands[1].second), narrow) << "the second line wrapped at the old width";
    EXPECT_LT(bands[1].second, md->height() - 1) << "the second line is cut off at the bottom";
    EXPECT_GE(bands[1].first - bands[0].first, md->fontMetrics().height() * 3 / 4);
    // The bubble around it is tall enough for both lines and its padding.
    EXPECT_GE(md->parentWidget()->height(), md->y() + md->height());
  }
}

TEST_F(ConvoView, EnterSendsAndShiftEnterBreaksTheLine) {
  StandinServer server;
  ASSERT_NE(convo(), nullptr);
  ui::TextInput* in = input();
  ASSERT_NE(in, nullptr);
  ASSERT_TRUE(in->isVisibleTo(root_.get()));
  in->setFocus();
  QTest::keyClicks(in, "first line");
  QTest::keyClick(in, Qt::Key_Return, Qt::ShiftModifier);
  QTest::keyClicks(in, "second line");
  EXPECT_EQ(d_->convo.chat_input.text(), "first line\nsecond line");
  EXPECT_TRUE(d_->convo.panes[0].messages.empty());

  // The answer waits at the stand-in's gate while the busy row is read.
  set_scenarios(home_, "chat.hold\n");
  QTest::keyClick(in, Qt::Key_Return);
  EXPECT_TRUE(d_->convo.chat_input.text().isEmpty());
  ASSERT_EQ(d_->convo.panes[0].messages.size(), 1u);
  EXPECT_EQ(d_->convo.panes[0].messages[0].text, "first line\nsecond line");
  // Busy: Stop instead of Send, and the placeholder until the first text.
  settle();
  EXPECT_TRUE(shown("btn-convo-stop"));
  EXPECT_FALSE(shown("btn-send"));
  set_scenarios(home_, "");

  ASSERT_TRUE(idle());
  settle();
  EXPECT_TRUE(shown("btn-send"));
  EXPECT_FALSE(shown("btn-convo-stop"));
  ASSERT_EQ(convo()->bubbles().size(), 2u);
  EXPECT_EQ(convo()->placeholder(), nullptr);
  auto* answer = find<MarkdownView>("chat-md-1");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->markdown().toStdString(), "Reply from chat-7b: you said \"first line\nsecond line\"");

  // Ctrl+Enter (Cmd on macOS) sends too.
  QTest::keyClicks(in, "with control");
  QTest::keyClick(in, Qt::Key_Return, Qt::ControlModifier);
  ASSERT_EQ(d_->convo.panes[0].messages.size(), 3u);
  EXPECT_EQ(d_->convo.panes[0].messages[2].text, "with control");
  ASSERT_TRUE(idle());
  settle();

  // A blank input sends nothing; the Send button sends like Enter.
  QTest::keyClicks(in, "   ");
  QTest::keyClick(in, Qt::Key_Return);
  EXPECT_EQ(d_->convo.panes[0].messages.size(), 4u);
  d_->convo.chat_input.set_text("by button");
  click("btn-send");
  ASSERT_GE(d_->convo.panes[0].messages.size(), 5u);
  EXPECT_EQ(d_->convo.panes[0].messages[4].text, "by button");
  ASSERT_TRUE(idle());
}

TEST_F(ConvoView, HistoryDrawerListsRestoresAndDeletes) {
  const auto a = history::record_chat_turn(std::nullopt, "chat", "m", "question A", "answer A");
  const auto b = history::record_chat_turn(std::nullopt, "chat", "m", "question B", "answer B");
  ASSERT_TRUE(a && b);
  const QString row_a = "hist-" + QString::number(*a), row_b = "hist-" + QString::number(*b);

  click("convo-history");
  ASSERT_TRUE(d_->convo.convo_history_open);
  ASSERT_TRUE(wait([&] { return shown(row_a) && shown(row_b); }));
  EXPECT_EQ(find<ui::Box>("convo-history")->findChild<ui::Text*>()->text(), "History (2)");

  // Restoring closes the drawer and shows the stored turns.
  click(row_a);
  EXPECT_FALSE(d_->convo.convo_history_open);
  ASSERT_TRUE(idle());
  settle();
  EXPECT_FALSE(shown("convo-history-panel"));
  ASSERT_EQ(d_->convo.panes[0].messages.size(), 2u);
  EXPECT_EQ(d_->convo.panes[0].messages[0].text, "question A");
  EXPECT_EQ(d_->convo.panes[0].session, a);
  ASSERT_NE(find<MarkdownView>("chat-md-1"), nullptr);
  EXPECT_EQ(find<MarkdownView>("chat-md-1")->markdown(), "answer A");

  // The ✕ deletes that session only: the one shown stays, nothing is restored.
  click("convo-history");
  ASSERT_TRUE(wait([&] { return shown(row_b); }));
  click("hist-del-" + QString::number(*b));
  ASSERT_TRUE(wait([&] { return stored().size() == 1 && d_->convo.panes[0].sessions.size() == 1; }));
  EXPECT_EQ(stored()[0].id, *a);
  EXPECT_EQ(d_->convo.panes[0].session, a);
  EXPECT_EQ(d_->convo.panes[0].messages[0].text, "question A");
  settle();
  EXPECT_FALSE(find(row_b));
  EXPECT_TRUE(shown(row_a));

  // A click outside the drawer closes it, and its rows go with it.
  click("chat-scroll");
  EXPECT_FALSE(d_->convo.convo_history_open);
  settle();
  EXPECT_FALSE(find(row_a));
}

// A damaged history (cut short, or random bytes, put in the database's place)
// is left as it is, and the page and the drawer say it cannot be read, where
// it is and that new turns are not saved; a history that can only be read
// says new turns are not saved.
TEST_F(ConvoView, AHistoryThatCannotBeReadOrWrittenIsNamedOnThePageAndInTheDrawer) {
  ASSERT_TRUE(history::record_chat_turn(std::nullopt, "chat", "m", "question A", "answer A"));
  const fs::path db = home_.product() / "profiles" / "default" / "quorvex.sqlite";
  const std::string whole = quorvex::testing::read_file(db);
  ASSERT_GT(whole.size(), 2048u);
  std::string junk(8192, '\0');
  uint32_t x = 11;
  for (auto& c : junk) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
  for (const std::string& bytes : {whole.substr(0, 2048), junk}) {
    const fs::path next = db.string() + ".next";
    quorvex::testing::write_file(next, bytes);
    fs::rename(next, db);
    d_->convo.history_health = {};
    d_->convo.preload_convo_sessions();
    ASSERT_TRUE(wait([&] { return d_->convo.history_health.access == history::Health::Access::Unreadable; }));
    settle();
    const std::string said = i18n::trf("cap.convo.history_unreadable", {{"path", db.string()}});
    EXPECT_TRUE(shown("convo-history-state"));
    EXPECT_EQ(quorvex::testing::text_in(root_.get(), "convo-history-state").toStdString(), said);
    click("convo-history");
    ASSERT_TRUE(wait([&] { return shown("convo-history-notice"); }));
    EXPECT_EQ(quorvex::testing::label_in(root_.get(), "convo-history-notice").toStdString(), said);
    d_->convo.close_convo_history();
    settle();
    EXPECT_EQ(quorvex::testing::read_file(db), bytes);
  }

  d_->convo.history_health = {history::Health::Access::ReadOnly, db};
  d_->notify();
  settle();
  EXPECT_EQ(quorvex::testing::text_in(root_.get(), "convo-history-state").toStdString(),
            i18n::trf("cap.convo.history_readonly", {{"path", db.string()}}));
  d_->convo.history_health = {history::Health::Access::Writable, db};
  d_->notify();
  settle();
  EXPECT_FALSE(shown("convo-history-state"));
}

TEST_F(ConvoView, LongHistoryScrollsInsideTheDrawer) {
  for (int i = 0; i < 30; ++i) {
    history::SessionSummary s;
    s.id = i + 1;
    s.kind = "chat";
    s.title = i == 0 ? std::optional<std::string>() : "A conversation titled at some length " + std::to_string(i);
    d_->convo.panes[0].sessions.push_back(s);
  }
  d_->convo.convo_history_open = true;
  d_->notify();
  settle();
  auto* panel = find("convo-history-panel");
  auto* area = find<QScrollArea>("convo-history-scroll");
  ASSERT_TRUE(panel && area);
  ASSERT_TRUE(panel->isVisibleTo(root_.get()));
  EXPECT_LE(panel->height(), 320);
  EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
  // Titles are cut to 24 characters before the cell adds its ellipsis; a
  // missing title shows the empty-state text.
  auto* untitled = find<ui::Box>("hist-1")->findChild<ui::Text*>();
  EXPECT_EQ(untitled->text(), "On-device chat — say som");
  EXPECT_EQ(find<ui::Box>("hist-2")->findChild<ui::Text*>()->text(), "A conversation titled at");
  // The last entry can be scrolled to and clicked.
  area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
  settle();
  click("hist-30");
  EXPECT_FALSE(d_->convo.convo_history_open);
  ASSERT_TRUE(idle());
}

TEST_F(ConvoView, ReasoningBlockOpensScrollsAndCopiesTheAnswerOnly) {
  std::string thinking;
  for (int i = 0; i < 40; ++i) thinking += "step " + std::to_string(i) + " of the reasoning\n";
  const std::string answer = "The answer is **42**.";
  d_->convo.convo_streamer = [&](const std::string&, const std::vector<serve::ChatMessage>&,
                           const std::function<void(serve::StreamEvent)>& on_event, const quorvex_common::CancelToken&) {
    on_event(serve::StreamEvent::Delta{"<think>" + thinking});
    on_event(serve::StreamEvent::Delta{"</think>\n" + answer});
    on_event(serve::StreamEvent::Done{});
  };
  ASSERT_TRUE(d_->convo.submit_convo("why?"));
  ASSERT_TRUE(idle());
  settle();
  const QString key = "chat-think-1";
  ASSERT_TRUE(shown("think-hdr-" + key));
  EXPECT_FALSE(shown("think-body-" + key));

  click("think-hdr-" + key);
  EXPECT_TRUE(d_->convo.thinking_expanded.count(key.toStdString()));
  ASSERT_TRUE(shown("think-body-" + key));
  auto* body = find("think-body-" + key);
  EXPECT_LE(body->height(), 220);
  cap::Bubble* bubble = convo()->bubbles()[1];
  QScrollBar* bar = bubble->thinking_scroll()->verticalScrollBar();
  EXPECT_GT(bar->maximum(), 0);
  // The position belongs to the block's handle.
  d_->convo.thinking_scroll[key.toStdString()]->scroll_to_bottom();
  EXPECT_EQ(bar->value(), bar->maximum());
  // Closed and opened again: a new handle, back at the top.
  click("think-hdr-" + key);
  EXPECT_FALSE(shown("think-body-" + key));
  click("think-hdr-" + key);
  EXPECT_EQ(bar->value(), 0);

  // The copy button copies the answer without the reasoning.
  click("chat-msg-copy-1");
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), answer);
  EXPECT_EQ(d_->convo.copied_key, "chat-msg-copy-1");
  EXPECT_EQ(find<ui::Box>("chat-msg-copy-1")->findChild<ui::Text*>()->text(), "Copied");
  EXPECT_EQ(find<ui::Box>("chat-msg-copy-0")->findChild<ui::Text*>()->text(), "Copy");
}

// An answer without reasoning has no reasoning block; the block is built in
// the shown bubble when reasoning arrives, open at once when its key was
// opened before, and tied to that key's scroll handle.
TEST_F(ConvoView, ReasoningBlockIsBuiltWhenReasoningArrives) {
  auto& msgs = d_->convo.panes[0].messages;
  msgs = {{true, "why?", false}, {false, "just the answer", false}};
  d_->convo.panes[0].messages_changed();
  d_->notify();
  settle();
  const QString key = "chat-think-1";
  ASSERT_TRUE(shown("chat-md-1"));
  EXPECT_FALSE(find("think-hdr-" + key));
  EXPECT_EQ(convo()->bubbles()[1]->thinking_scroll(), nullptr);

  d_->convo.thinking_expanded.insert(key.toStdString());
  d_->convo.thinking_scroll[key.toStdString()] = std::make_shared<ui::ScrollHandle>();
  d_->notify();
  settle();
  std::string thinking;
  for (int i = 0; i < 40; ++i) thinking += "step " + std::to_string(i) + "\n";
  msgs[1].text = "<think>" + thinking + "</think>just the answer";
  d_->convo.panes[0].messages_changed();
  d_->notify();
  settle();
  ASSERT_TRUE(shown("think-hdr-" + key));
  ASSERT_TRUE(shown("think-body-" + key));
  EXPECT_EQ(find<MarkdownView>("chat-md-1")->markdown(), "just the answer");
  QScrollBar* bar = convo()->bubbles()[1]->thinking_scroll()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  d_->convo.thinking_scroll[key.toStdString()]->scroll_to_bottom();
  EXPECT_EQ(bar->value(), bar->maximum());
  // Above the answer.
  EXPECT_LT(find("think-hdr-" + key)->mapTo(root_.get(), QPoint()).y(), find("chat-md-1")->mapTo(root_.get(), QPoint()).y());
}

TEST_F(ConvoView, RightClickMenuCopiesTheBubblesText) {
  d_->convo.panes[0].messages = {{true, "my *question*", false}, {false, "<think>hidden</think>the answer", false}};
  d_->convo.thinking_expanded.insert("chat-think-1");
  d_->convo.thinking_scroll["chat-think-1"] = std::make_shared<ui::ScrollHandle>();
  d_->notify();
  settle();
  struct Case {
    QString element;
    std::string copied;
  };
  // The user's bubble, the answer bubble (through its Markdown view) and the
  // reasoning body.
  const Case cases[] = {{"chat-umsg-0", "my *question*"}, {"chat-md-1", "the answer"}, {"think-body-chat-think-1", "hidden"}};
  for (const Case& c : cases) {
    QGuiApplication::clipboard()->clear();
    QWidget* w = find(c.element);
    ASSERT_TRUE(w && w->isVisibleTo(root_.get())) << c.element.toStdString();
    bool menu_seen = false;
    QTimer::singleShot(50, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return;
      menu_seen = menu->actions().size() == 1 && menu->actions()[0]->text() == "Copy";
      menu->setActiveAction(menu->actions()[0]);
      QTest::keyClick(menu, Qt::Key_Return);
    });
    QContextMenuEvent ev(QContextMenuEvent::Mouse, w->rect().center(), w->mapToGlobal(w->rect().center()));
    QApplication::sendEvent(w, &ev);
    ASSERT_TRUE(wait([&] { return QGuiApplication::clipboard()->text() == QString::fromStdString(c.copied); }, 2000))
        << c.element.toStdString();
    EXPECT_TRUE(menu_seen) << c.element.toStdString();
    EXPECT_EQ(d_->convo.copied_key, "ctx-copy");
  }
}

TEST_F(ConvoView, StopAbandonsTheTurnAndContinueFollowsACutAnswer) {
  StandinServer server;
  // The answer holds at the stand-in's gate once it has begun.
  set_scenarios(home_, "chat.hold-at=2\nchat.keep-alive\n");
  ASSERT_TRUE(d_->convo.submit_convo("a slow one"));
  ASSERT_TRUE(wait([&] { return d_->convo.panes[0].messages.size() == 2; }));
  settle();
  click("btn-convo-stop");
  EXPECT_FALSE(d_->convo.panes[0].busy);
  EXPECT_TRUE(shown("btn-send"));
  const std::string shown_text = d_->convo.panes[0].messages[1].text;
  // The stopped exchange ends; nothing more of it reaches the pane.
  ASSERT_TRUE(quorvex::testing::settle_background());
  EXPECT_EQ(d_->convo.panes[0].messages[1].text, shown_text);
  EXPECT_TRUE(stored().empty());

  set_scenarios(home_, "chat.length\n");
  d_->convo.new_convo();
  ASSERT_TRUE(d_->convo.submit_convo("a long one"));
  ASSERT_TRUE(idle());
  settle();
  ASSERT_TRUE(shown("convo-truncated"));
  set_scenarios(home_, "");
  click("btn-convo-continue");
  ASSERT_GE(d_->convo.panes[0].messages.size(), 3u);
  EXPECT_EQ(d_->convo.panes[0].messages[2].text, std::string(i18n::tr("cap.chat.continue_prompt")));
  settle();
  EXPECT_FALSE(shown("convo-truncated"));
  ASSERT_TRUE(idle());
}

TEST_F(ConvoView, ChatAndCodePagesKeepTheirOwnConversations) {
  d_->convo.panes[0].messages = {{true, "chat question", false}};
  d_->convo.panes[1].messages = {{true, "code question", false}, {false, "code answer", false}};
  d_->convo.panes[1].sessions.resize(3);
  d_->notify();
  settle();
  EXPECT_EQ(convo()->pane(), 0);
  EXPECT_EQ(convo()->bubbles().size(), 1u);
  d_->nav.page = app::Page::capability(data::Domain::CodeAgent);
  d_->notify();
  settle();
  ASSERT_NE(convo(), nullptr);
  EXPECT_EQ(convo()->pane(), 1);
  EXPECT_EQ(convo()->bubbles().size(), 2u);
  EXPECT_EQ(root_->current_page()->findChild<ui::Box*>("convo-history")->findChild<ui::Text*>()->text(), "History (3)");
  EXPECT_TRUE(root_->current_page()->findChild<QWidget*>("code-msg-copy-1"));
}

// Streaming grows the last bubble in place: no bubble is rebuilt and the
// answer's Markdown is parsed once per frame, not once per delta.
TEST_F(ConvoView, DeltasUpdateTheLastBubbleInPlace) {
  auto& msgs = d_->convo.panes[0].messages;
  for (int i = 0; i < 20; ++i) msgs.push_back({i % 2 == 0, "message " + std::to_string(i), false});
  msgs.push_back({false, "", false});
  d_->notify();
  settle();
  const std::vector<cap::Bubble*> before = convo()->bubbles();
  MarkdownView* last = before.back()->markdown();
  const int parses = last->parse_count();
  for (int i = 0; i < 50; ++i) {
    msgs.back().text += "word ";
    convo()->sync();
  }
  EXPECT_EQ(convo()->bubbles(), before);
  settle();
  EXPECT_LE(last->parse_count() - parses, 2);
  EXPECT_EQ(last->markdown().count("word"), 50);
}

// A conversation longer than a group of bubbles shows every message in
// order; a delta the controller vouches for updates the last bubble only,
// and any other change the controller makes (same count, an earlier text) is
// drawn too.
TEST_F(ConvoView, ALongConversationShowsEveryMessageInOrder) {
  auto& pane = d_->convo.panes[0];
  for (int i = 0; i < 150; ++i) pane.messages.push_back({i % 2 == 0, "message " + std::to_string(i), false});
  pane.messages_changed();
  d_->notify();
  settle();
  const auto& bubbles = convo()->bubbles();
  ASSERT_EQ(bubbles.size(), 150u);
  int last_y = -1;
  for (size_t i = 0; i < bubbles.size(); ++i) {
    EXPECT_EQ(bubbles[i]->text(), pane.messages[i].text) << i;
    const int y = bubbles[i]->mapTo(convo(), QPoint(0, 0)).y();
    EXPECT_GT(y, last_y) << i;
    last_y = y;
  }

  pane.messages.back().text += " and more";
  convo()->sync();
  EXPECT_EQ(bubbles.back()->text(), "message 149 and more");
  pane.messages[3].text = "changed";
  pane.messages_changed();
  convo()->sync();
  EXPECT_EQ(bubbles[3]->text(), "changed");

  pane.messages.resize(10);
  pane.messages_changed();
  d_->notify();
  settle();
  ASSERT_EQ(convo()->bubbles().size(), 10u);
  EXPECT_EQ(convo()->bubbles().back()->text(), "message 9");
}

// An answer converted a delta at a time shows what the same text set whole
// shows: a character whose bytes come in two deltas, reasoning that closes,
// a display formula, a text replaced rather than grown (an error).
TEST_F(ConvoView, AGrowingAnswerShowsWhatTheWholeTextShows) {
  namespace ct = tavorin_desktop::convo_text;
  struct Case {
    const char* what;
    std::vector<std::string> texts;  // the answer after each delta
  };
  const std::vector<Case> cases = {
      {"split character", {"caf\xC3", "caf\xC3\xA9", "caf\xC3\xA9 au lait \xE2\x82", "caf\xC3\xA9 au lait \xE2\x82\xAC"}},
      {"reasoning", {"<think>hm", "<think>hm</think>", "<think>hm</think>Yes", "<think>hm</think>Yes, indeed"}},
      {"formula", {"See\n\n[", "See\n\n[\nx^2", "See\n\n[\nx^2\n]", "See\n\n[\nx^2\n]\nso"}},
      {"replaced", {"partial answer", "\xE2\x9A\xA0 the engine failed"}},
      {"user text grows", {"a", "ab", "ab\xF0\x9F", "ab\xF0\x9F\x98\x80"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool user = std::string(c.what) == "user text grows";
    auto& msgs = d_->convo.panes[0].messages;
    msgs = {{true, "question", false}, {false, "", false}};
    if (user) msgs = {{true, "", false}};
    for (const std::string& t : c.texts) {
      msgs.back().text = t;
      convo()->sync();
      const std::string answer = user ? t : ct::rewrite_display_math(ct::split_think(t).answer);
      EXPECT_EQ(convo()->bubbles().back()->markdown()->markdown(), QString::fromUtf8(answer)) << t;
    }
  }
}

// A paragraph of an answer, long enough to wrap onto several lines.
std::string answer_paragraph(int i) {
  std::string p = "Paragraph " + std::to_string(i) + ":";
  for (int w = 0; w < 40; ++w) p += " word";
  return p + ".\n\n";
}

// The answer growing at the end of a conversation of several groups of
// bubbles moves or resizes no other bubble, not even for a moment: not when
// its reasoning appears, nor its answer and copy button, nor a new line; and
// once laid out every bubble stands below the one before at its own height.
TEST_F(ConvoView, AGrowingAnswerLaysOutOnlyItsOwnBubble) {
  auto& pane = d_->convo.panes[0];
  for (int i = 0; i < 150; ++i) pane.messages.push_back({i % 2 == 0, answer_paragraph(i), false});
  pane.messages.push_back({true, "One more?", false});
  pane.messages.push_back({false, "", false});
  pane.messages_changed();
  pane.busy = true;
  d_->notify();
  settle();
  const std::vector<cap::Bubble*> bubbles = convo()->bubbles();
  ASSERT_EQ(bubbles.size(), 152u);
  struct Count : QObject {
    int moved = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Resize || e->type() == QEvent::Move) ++moved;
      return false;
    }
  } count;
  for (size_t i = 0; i + 1 < bubbles.size(); ++i) bubbles[i]->installEventFilter(&count);
  for (const char* delta : {"<think>", "Let me see", "</think>", "Yes", ", and", " here is more:\n\n- a list"}) {
    pane.messages.back().text += delta;
    d_->notify();
    settle();
    EXPECT_EQ(count.moved, 0) << "after " << delta;
  }
  QWidget* list = convo()->message_area()->widget();
  int below = -1;
  for (cap::Bubble* b : bubbles) {
    const QRect at(b->mapTo(list, QPoint(0, 0)), b->size());
    EXPECT_GT(at.top(), below);
    EXPECT_EQ(at.height(), b->heightForWidth(b->width()));
    below = at.bottom();
  }
}

// While an answer streams the list keeps to its end, until the reader scrolls
// up: then more text leaves the list where the reader put it, and so does the
// turn's end; scrolling back to the end follows again, and a new turn starts
// at the end whatever the reader did before.
TEST_F(ConvoView, AStreamingAnswerIsFollowedOnlyWhileTheReaderIsAtTheEnd) {
  auto& pane = d_->convo.panes[0];
  pane.messages = {{true, "Tell me a long story", false}, {false, "", false}};
  pane.busy = true;
  d_->notify();
  settle();
  QScrollBar* bar = convo()->message_area()->verticalScrollBar();
  auto grow = [&](int paragraphs) {
    for (int i = 0; i < paragraphs; ++i) {
      pane.messages.back().text += answer_paragraph(i);
      d_->notify();
      settle();
    }
  };
  grow(30);
  ASSERT_GT(bar->maximum(), 0) << "the answer is longer than the list's area";
  EXPECT_EQ(bar->value(), bar->maximum()) << "following the end";

  bar->triggerAction(QAbstractSlider::SliderPageStepSub);
  const int reading_at = bar->value();
  ASSERT_LT(reading_at, bar->maximum());
  EXPECT_FALSE(convo()->following());
  const int max_before = bar->maximum();
  grow(10);
  EXPECT_GT(bar->maximum(), max_before);
  EXPECT_EQ(bar->value(), reading_at) << "the reader's place is kept while the answer grows";

  bar->triggerAction(QAbstractSlider::SliderToMaximum);
  EXPECT_TRUE(convo()->following());
  grow(5);
  EXPECT_EQ(bar->value(), bar->maximum()) << "back at the end: following again";

  // The turn ends while the reader is up the list: they stay there.
  bar->triggerAction(QAbstractSlider::SliderPageStepSub);
  const int read_again = bar->value();
  pane.busy = false;
  d_->convo.convo_scroll.scroll_to_bottom();
  d_->notify();
  settle();
  EXPECT_EQ(bar->value(), read_again);

  // A new turn shows its question and answer at the end.
  pane.messages.push_back({true, "And then?", false});
  pane.messages.push_back({false, "", false});
  pane.busy = true;
  d_->notify();
  settle();
  grow(3);
  EXPECT_TRUE(convo()->following());
  EXPECT_EQ(bar->value(), bar->maximum());

  // Away from a stream, a restore or a page change asks for the end.
  bar->triggerAction(QAbstractSlider::SliderToMinimum);
  pane.busy = false;
  d_->notify();
  settle();
  d_->convo.convo_scroll.scroll_to_bottom();
  settle();
  EXPECT_EQ(bar->value(), bar->maximum());
}

// However long the answer, the message list scrolls in its own area: at the
// window's smallest size the page itself does not scroll, and the input row
// with Stop stays whole inside the window.
TEST_F(ConvoView, StopAndTheInputStayInViewWhateverTheAnswersLength) {
  root_->resize(880, 600);
  auto& pane = d_->convo.panes[0];
  pane.messages = {{true, "Tell me a long story", false}, {false, "", false}};
  pane.busy = true;
  for (int i = 0; i < 200; ++i) pane.messages.back().text += answer_paragraph(i);
  d_->notify();
  settle();
  for (const char* id : {"btn-convo-stop", "chat-input"}) {
    QWidget* w = find(id);
    ASSERT_NE(w, nullptr) << id;
    ASSERT_TRUE(w->isVisibleTo(root_.get())) << id;
    EXPECT_EQ(w->visibleRegion().boundingRect(), w->rect()) << id << " is cut by the window or a scroll area";
    const QRect in_root(w->mapTo(root_.get(), QPoint(0, 0)), w->size());
    EXPECT_TRUE(root_->rect().contains(in_root)) << id;
  }
  EXPECT_GT(convo()->message_area()->verticalScrollBar()->maximum(), 0);
}

// An input grown to its six lines takes its height from the message area,
// never from the window: at the smallest window and a large one, with a long
// answer and without, no area around the page scrolls, and the input, Send
// and the area's end stay whole in the window.
TEST_F(ConvoView, AGrownInputShrinksTheMessageAreaNotThePage) {
  theme::inject();  // the window's own fonts: their line height decides what fits
  struct Case {
    QSize window;
    int paragraphs;
    bool english;
  };
  for (const Case& c : std::vector<Case>{{{880, 600}, 0, false},
                                         {{880, 600}, 60, false},
                                         {{880, 600}, 0, true},
                                         {{1400, 900}, 60, false}}) {
    SCOPED_TRACE(std::to_string(c.window.width()) + "x" + std::to_string(c.window.height()) + ", " +
                 std::to_string(c.paragraphs) + " paragraphs" + (c.english ? ", en" : ", zh"));
    i18n::set_english(c.english);
    root_->resize(c.window);
    auto& pane = d_->convo.panes[0];
    pane.messages = {{true, "Tell me a long story", false}, {false, "", false}};
    for (int i = 0; i < c.paragraphs; ++i) pane.messages.back().text += answer_paragraph(i);
    d_->convo.chat_input.set_text(QString());
    d_->notify();
    settle();
    const int area_before = convo()->message_area()->height();
    d_->convo.chat_input.set_text(QString::fromUtf8("一\n二\nthree\n四\nfive\n六\nseven\n八"));
    d_->notify();
    settle();
    for (QScrollArea* s : root_->findChildren<QScrollArea*>()) {
      if (!s->isVisibleTo(root_.get()) || !s->isAncestorOf(convo())) continue;
      EXPECT_EQ(s->verticalScrollBar()->maximum(), 0) << s->objectName().toStdString() << " scrolls";
      EXPECT_EQ(s->verticalScrollBar()->value(), 0) << s->objectName().toStdString() << " scrolled";
    }
    EXPECT_GT(input()->height(), 5 * input()->fontMetrics().lineSpacing()) << "the input did not grow";
    EXPECT_LT(convo()->message_area()->height(), area_before) << "the message area kept its height";
    for (const char* id : {"chat-input", "btn-send", "chat-scroll"}) {
      QWidget* w = find(id);
      ASSERT_NE(w, nullptr) << id;
      ASSERT_TRUE(w->isVisibleTo(root_.get())) << id;
      EXPECT_EQ(w->visibleRegion().boundingRect(), w->rect()) << id << " is cut by the window or a scroll area";
      const QRect in_root(w->mapTo(root_.get(), QPoint(0, 0)), w->size());
      EXPECT_TRUE(root_->rect().contains(in_root)) << id;
    }
  }
}

// The visual lines that hold text of a Markdown view laid out at `width`, in
// order, each without the break that ends it.
std::vector<std::string> visual_lines(MarkdownView& v, int width) {
  std::vector<std::string> out;
  v.heightForWidth(width);  // lays the documents out at that width
  for (QTextDocument* doc : v.documents()) {
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
      QTextLayout* l = b.layout();
      for (int i = 0; i < l->lineCount(); ++i) {
        QString t = b.text().mid(l->lineAt(i).textStart(), l->lineAt(i).textLength());
        t.remove(QChar::LineSeparator);
        while (!t.isEmpty() && t.back().isSpace()) t.chop(1);  // where a wrapped line broke
        if (!t.isEmpty()) out.push_back(t.toStdString());
      }
    }
  }
  return out;
}

// Every line of a text shows as a line of its own: plain line breaks and hard
// breaks inside a paragraph, paragraphs, and the blocks a line may start
// (lists, headings, code, tables), while a line's last characters keep their
// meaning (fences, rules, links).
TEST(MarkdownViewTest, EveryLineIsLaidOut) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a\nb", {"a", "b"}},
      {"a  \nb", {"a", "b"}},
      {"a\\\nb", {"a", "b"}},
      {"a\r\nb", {"a", "b"}},
      {"a\n\nb", {"a", "b"}},
      {"a\nb\nc\n\nd", {"a", "b", "c", "d"}},
      {"Intro\n- x\n- y", {"Intro", "x", "y"}},
      {"- a\n  more\n- b", {"a", "more", "b"}},
      {"> q1\n> q2", {"q1", "q2"}},
      {"## Title\ntext", {"Title", "text"}},
      {"Title\n---\nafter", {"Title", "after"}},
      {"a\n***\nb", {"a", "b"}},
      // Lines whose last mark makes their block: none gets a break mark.
      {"a\n - _ -\nb", {"a", "_ -", "b"}},
      {"a\n_ _  _ \nb", {"a", "b"}},
      {"a\n**\nb", {"a", "**", "b"}},
      {"Title\n  ===  \nafter", {"Title", "after"}},
      {"Title\n= =\nafter", {"Title", "= =", "after"}},
      {"   ###### Six\ntext", {"Six", "text"}},
      {"####### seven\ntext", {"####### seven", "text"}},
      {"#\ntext", {"text"}},
      {"#hash\ntext", {"#hash", "text"}},
      {"[d]: https://example.com/\nsee [it][d]", {"see it"}},
      {"[]: x\nnext", {"[]: x", "next"}},
      {"**bold\nstill bold** end", {"bold", "still bold end"}},
      {"```\ncode\nmore\n```\nafter", {"code", "more", "after"}},
      {"1. one\n    ```\n    code\n    ```\n2. two", {"one", "code", "two"}},
      {"| a | b |\n|---|---|\n| 1 | 2 |", {"a", "b", "1", "2"}},
      {"x | y\nz", {"x | y", "z"}},
      {"ends with a backslash \\\\\nnext", {"ends with a backslash \\", "next"}},
  };
  for (const Case& c : cases) {
    MarkdownView v{MarkdownStyle{}};
    v.set_markdown(QString::fromUtf8(c.text));
    EXPECT_EQ(visual_lines(v, 400), c.lines) << c.text;
    for (QTextDocument* doc : v.documents()) EXPECT_FALSE(doc->toPlainText().contains(QChar(0xFDEF))) << c.text;
  }
  // A line break stays inside its paragraph: no paragraph gap.
  for (const char* text : {"a\nb", "a  \nb", "a\\\nb"}) {
    MarkdownView v{MarkdownStyle{}};
    v.set_markdown(text);
    ASSERT_EQ(v.documents().size(), 1u);
    EXPECT_EQ(v.documents()[0]->blockCount(), 1) << text;
  }
  // A web address at the end of a line links to itself, not to the break.
  MarkdownView v{MarkdownStyle{}};
  v.set_markdown("see https://example.com/a\nand www.example.org\nnext");
  EXPECT_EQ(visual_lines(v, 400), (std::vector<std::string>{"see https://example.com/a", "and www.example.org", "next"}));
  QStringList hrefs;
  for (QTextBlock b = v.documents()[0]->begin(); b.isValid(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      if (it.fragment().charFormat().isAnchor()) hrefs << it.fragment().charFormat().anchorHref();
    }
  }
  EXPECT_EQ(hrefs, (QStringList{"https://example.com/a", "http://www.example.org"}));
}

// A layout asks for heights at several widths before it settles on one; the
// view paints at the width it ends up with, not at the last one asked about
// (text laid out narrower than painted loses its last lines below the edge).
TEST(MarkdownViewTest, PaintsAtItsOwnWidthAfterOtherWidthsWereAsked) {
  MarkdownStyle style;
  style.text = theme::Pair("#000000");
  const QString text = "Short first line.\nA second line that is long enough to wrap when the view is narrow.";
  struct Case {
    int probe, width;
  };
  for (const Case c : {Case{160, 640}, Case{640, 160}}) {
    MarkdownView v(style);
    v.set_markdown(text);
    const size_t lines = visual_lines(v, c.width).size();
    v.heightForWidth(c.width);
    v.heightForWidth(c.probe);
    v.resize(c.width, v.heightForWidth(c.width));
    QImage img(v.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    v.render(&img, {}, {}, QWidget::DrawChildren);
    const auto bands = ink_bands(img);
    EXPECT_EQ(bands.size(), lines) << c.width;
    ASSERT_FALSE(bands.empty());
    EXPECT_LT(bands.back().second, v.height() - 1) << c.width;
  }
}

// Code in both themes takes the colours of the theme shown, including after a
// switch; the panel behind code blocks is painted from the same pairs.
TEST(MarkdownViewTest, CodeColoursFollowTheTheme) {
  quorvex::testing::LookGuard flags;
  MarkdownStyle style;
  style.text = theme::Pair("#FFFFFF");
  style.code_text = theme::Pair("#1B1A17", "#ECEBE6");
  style.inline_text = theme::Pair("#FFFFFF");
  style.inline_fill = theme::Pair("#FFFFFF2E");
  MarkdownView v(style);
  v.set_markdown("Use `x`:\n\n```\nint x = 1;\n```\n");
  struct Run {
    QString text;
    QColor fg, bg;
  };
  auto code_runs = [&] {
    std::vector<Run> out;
    for (QTextDocument* doc : v.documents()) {
      for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
          const QTextCharFormat f = it.fragment().charFormat();
          if (f.fontFixedPitch()) out.push_back({it.fragment().text(), f.foreground().color(), f.background().color()});
        }
      }
    }
    return out;
  };
  for (bool light : {true, false}) {
    theme::LIGHT = light;
    auto got = code_runs();
    ASSERT_EQ(got.size(), 2u) << light;
    // Inline code keeps the bubble's text on a faint white tint (alpha is the
    // last pair of digits, not the first).
    EXPECT_EQ(got[0].text, "x");
    EXPECT_EQ(got[0].fg, QColor("#FFFFFF"));
    EXPECT_EQ(got[0].bg, QColor(255, 255, 255, 0x2E));
    // Block code takes the theme's pair, also after a switch.
    EXPECT_EQ(got[1].text, "int x = 1;");
    EXPECT_EQ(got[1].fg, light ? QColor("#1B1A17") : QColor("#ECEBE6")) << "light=" << light;
  }
}


// A code block sits on its panel: a 1 px outline in the edge colour over the
// fill, the fill inside it, in either theme.
TEST(MarkdownViewTest, ACodePanelIsItsFillInsideAnOutline) {
  quorvex::testing::LookGuard flags;
  MarkdownStyle style;
  style.code_fill = theme::Pair("#FFFFFF", "#201F25");
  style.code_border = theme::Pair("#0000001A", "#FFFFFF1F");
  MarkdownView v(style);
  v.set_markdown("```\nint x = 1;\nint y = 2;\nint z = 3;\n```\n");
  v.resize(300, v.heightForWidth(300));
  for (const bool light : {true, false}) {
    SCOPED_TRACE(light ? "light" : "dark");
    theme::LIGHT = light;
    QImage img(v.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    v.render(&img);
    // The panel's rows, where its left edge is painted.
    std::vector<int> rows;
    for (int y = 0; y < img.height(); ++y)
      if (qAlpha(img.pixel(0, y)) > 0) rows.push_back(y);
    ASSERT_GT(rows.size(), 30u);
    const int y = rows[rows.size() / 2];
    const QColor fill = style.code_fill.now(), edge = style.code_border.now();
    const double a = edge.alphaF();
    auto near = [](QColor got, int r, int g, int b) {
      return std::abs(got.red() - r) <= 2 && std::abs(got.green() - g) <= 2 && std::abs(got.blue() - b) <= 2 &&
             got.alpha() == 255;
    };
    const QColor ring = img.pixelColor(0, y), inside = img.pixelColor(1, y), right = img.pixelColor(img.width() - 1, y);
    for (const QColor& c : {ring, right})
      EXPECT_TRUE(near(c, int(std::lround(edge.red() * a + fill.red() * (1 - a))),
                       int(std::lround(edge.green() * a + fill.green() * (1 - a))),
                       int(std::lround(edge.blue() * a + fill.blue() * (1 - a)))))
          << c.name(QColor::HexArgb).toStdString();
    EXPECT_TRUE(near(inside, fill.red(), fill.green(), fill.blue())) << inside.name(QColor::HexArgb).toStdString();
  }
}

// Pieces are cut only where the rest renders the same on its own.
TEST(MarkdownViewTest, PiecesAreCutBetweenIndependentBlocks) {
  struct Case {
    const char* text;
    std::vector<QString> pieces;
  };
  const Case cases[] = {
      {"", {""}},
      {"one\n\ntwo", {"one", "two"}},
      {"# Head\n\ntext\n\n\n\nend", {"# Head", "text", "end"}},
      // A list stays whole, with the paragraph it follows.
      {"intro\n\n- a\n\n- b\n\nafter", {"intro\n\n- a\n\n- b", "after"}},
      {"1. one\n\n2. two", {"1. one\n\n2. two"}},
      // Indented lines continue the block above.
      {"para\n\n    more", {"para\n\n    more"}},
      // Blank lines inside fenced code do not cut.
      {"```\ncode\n\nmore\n```\n\nafter", {"```\ncode\n\nmore\n```", "after"}},
      {"~~~~\n```\n\nx\n~~~~\n\ny", {"~~~~\n```\n\nx\n~~~~", "y"}},
      // A link reference definition serves every paragraph: no cut at all.
      {"see [the docs][d]\n\nmore\n\n[d]: https://example.com", {"see [the docs][d]\n\nmore\n\n[d]: https://example.com"}},
      // An unclosed fence (still streaming) takes the rest.
      {"a\n\n```\nx\n\ny", {"a", "```\nx\n\ny"}},
      // A run of blank lines (spaces and tabs count as blank) cuts once or
      // joins the piece whole: at the end, at the start, before a list item.
      {"a\n \n\t\n\nb", {"a", "b"}},
      {"text\n\n\n\n", {"text\n\n\n\n"}},
      {"\n\n\nlead\n\n\nnext", {"\n\n\nlead", "next"}},
      {"a\n\n\n\n- item\n\n\n\nb", {"a\n\n\n\n- item", "b"}},
      // What a list item opens with: a marker, or one to nine digits and a
      // dot or parenthesis, then white space or the line's end.
      {"a\n\n*\tstar\n\n+\n\n9) nine\n\n123456789. big", {"a\n\n*\tstar\n\n+\n\n9) nine\n\n123456789. big"}},
      {"a\n\n1234567890. too long", {"a", "1234567890. too long"}},
      {"a\n\n-dash\n\n1.5 kg\n\n#. no", {"a", "-dash", "1.5 kg", "#. no"}},
      // A reference definition after up to three spaces, on any line; one
      // indented deeper is code, and a label cannot be empty.
      {"a\n\nb\n   [r]: https://example.com", {"a\n\nb\n   [r]: https://example.com"}},
      {"a\n\nb\n    [r]: x\n\nc", {"a", "b\n    [r]: x", "c"}},
      {"a\n\n[]: x", {"a", "[]: x"}},
      {"a\n\n[r] : x", {"a", "[r] : x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(tavorin_desktop::views::markdown_pieces(c.text), c.pieces) << c.text;
}

// A text that grows piece by piece ends up as if it had been set at once,
// also where a growing first line turns out to be a list item.
// A long text set whole (a question of a few hundred KB) is parsed a few
// pieces per turn of the event loop for its layout, not all within one
// frame; it finishes by itself and then measures as one parsed at once.
TEST(MarkdownViewTest, ALongTextSetWholeIsParsedOverSeveralTurns) {
  std::string md;
  for (int i = 0; i < 60; ++i) md += "Paragraph " + std::to_string(i) + " with *some* words in it.\n\n";
  MarkdownStyle style;
  style.px = 14;
  MarkdownView spread(style), whole(style);
  spread.set_markdown(QString::fromStdString(md));
  whole.set_markdown(QString::fromStdString(md));
  ASSERT_EQ(whole.documents().size(), 60u);  // all parsed now, for reading
  EXPECT_GT(spread.heightForWidth(400), 0);
  EXPECT_EQ(spread.parse_count(), MarkdownView::kParseBudget);
  EXPECT_EQ(spread.pending_pieces(), 60u - MarkdownView::kParseBudget);
  ASSERT_TRUE(quorvex::testing::wait_for([&] { return spread.pending_pieces() == 0; }, 5000));
  EXPECT_EQ(spread.parse_count(), 60) << "each piece parsed once";
  EXPECT_EQ(spread.heightForWidth(400), whole.heightForWidth(400));
  // A streamed growth at the end is parsed at once.
  spread.set_markdown(QString::fromStdString(md + "More"));
  spread.heightForWidth(400);
  EXPECT_EQ(spread.pending_pieces(), 0u);
}

// A streamed answer is appended a few characters at a time and laid out
// between the appends, as frames do; it then measures exactly as the whole
// text set at once, at any width, wrapped or as wide as its text. A bubble as
// wide as its text answers heights at widths beyond its longest line without
// a layout: those equal the height a layout at that width gives.
TEST(MarkdownViewTest, AnAppendedTextMeasuresAsTheWholeTextSetAnew) {
  const QString texts[] = {
      "Intro line\nand a second one.\n\n## Part\n\nSome text that goes on for a while, long enough to wrap at the "
      "narrow widths below.\n\n- one\n- two\n\n```\ncode\n\nmore code\n```\n\nend",
      // A reference definition arriving late joins everything into one piece.
      "see [docs][d]\n\none\n\ntwo\n\n[d]: https://example.com/",
      "| a | b |\n|---|---|\n| 1 | 2 |\n\nafter the table",
      // A growing first line that turns out to be a list item joins the piece before.
      "Intro\n\n1\n\n1. item\n\n2. item\n\nend",
      QString::fromUtf8("中文的段落，足够长以便在较窄的宽度下换行。😀 继续写下去。\n\n第二段。"),
  };
  for (const bool shrink : {false, true}) {
    MarkdownStyle style;
    style.shrink_to_text = shrink;
    for (const QString& full : texts) {
      SCOPED_TRACE(full.toStdString() + (shrink ? " (as wide as its text)" : ""));
      MarkdownView grown(style);
      for (qsizetype at = 0; at < full.size(); at += 5) {
        grown.append_markdown(full.mid(at, 5));
        grown.heightForWidth(240);
        grown.sizeHint();
      }
      ASSERT_EQ(grown.markdown(), full);
      MarkdownView whole(style);
      whole.set_markdown(full);
      const auto a = grown.documents(), b = whole.documents();
      ASSERT_EQ(a.size(), b.size());
      for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i]->toPlainText(), b[i]->toPlainText()) << i;
      for (const int width : {90, 240, 600, 4000}) EXPECT_EQ(grown.heightForWidth(width), whole.heightForWidth(width)) << width;
      EXPECT_EQ(grown.sizeHint(), whole.sizeHint());
      if (!shrink) continue;
      // Up to its longest line and past it: the heights of a view that wraps.
      MarkdownView wrapped{MarkdownStyle{}};
      wrapped.set_markdown(full);
      const int natural = whole.sizeHint().width();
      for (const int width : {90, 240, natural - 1, natural, natural + 1, 4000})
        EXPECT_EQ(whole.heightForWidth(width), wrapped.heightForWidth(width)) << width << " of " << natural;
      // With a widest width (the bubble's), laid out there first: as wide as
      // its text up to that width, and measured as a wrapping view there.
      for (const int cap : {150, 300}) {
        MarkdownView capped(style);
        capped.setMaximumWidth(cap);
        capped.set_markdown(full);
        EXPECT_EQ(capped.sizeHint().width(), std::min(natural, cap)) << cap;
        for (const int width : {90, 240, cap, 4000})
          EXPECT_EQ(capped.heightForWidth(width), wrapped.heightForWidth(std::min(width, cap))) << width << " up to " << cap;
      }
    }
  }
}

TEST(MarkdownViewTest, GrowingTextMatchesTheWholeText) {
  const QString texts[] = {
      "Intro\n\n## Part\n\nSome text.\n\n1\n\n1. item\n\n2. item\n\n```\ncode\n\nx\n```\n\nend",
      // A reference definition arriving late joins everything into one piece.
      "see [docs][d]\n\none\n\ntwo\n\nthree\n\n[d]: https://example.com/",
      // Runs of blank lines before text, a fence, a list item and the end.
      "\n\n\nlead\n\n\n\n  \n\none\n\n\n```\nx\n\n\n```\n\n\n\n- a\n\n\n\n- b\n\n\n\n",
  };
  for (const QString& full : texts) {
    MarkdownView grown{MarkdownStyle{}};
    for (qsizetype n = 1; n <= full.size(); ++n) {
      grown.set_markdown(full.left(n));
      if (n % 7 == 0) grown.documents();  // parse now and then, as frames do
    }
    MarkdownView whole{MarkdownStyle{}};
    whole.set_markdown(full);
    const auto a = grown.documents(), b = whole.documents();
    ASSERT_EQ(a.size(), b.size()) << full.toStdString();
    for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i]->toPlainText(), b[i]->toPlainText()) << i;
  }
}

}  // namespace

}  // namespace convo_view_test
