// The OCR work area: its derivations, and the whole window driven through the
// scripted file prompt against the stand-in engine.
#include "desktop/tests/client/standin_server.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include <memory>

#include "desktop/src/app/app.h"
#include "desktop/src/shell/root.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/platform/dialogs.h"
#include "desktop/src/views/ocr.h"
#include "desktop/tests/client/png_header.h"
#include "desktop/tests/ui/ui_support.h"
#include "testsupport/temp_home.h"
#include "testsupport/qt_wait.h"

namespace ocr_view_test {

using namespace tavorin_desktop;
using namespace std::chrono_literals;
using quorvex::testing::set_scenarios;
using quorvex::testing::StandinServer;
using quorvex::testing::TempHome;

namespace {

using quorvex::testing::png;

// Checks the OCR page at two levels. The derivation tests set fields of a bare Desktop by hand and
// compare what the views::ocr functions make of them. The window tests build a Window, which
// scripts the file prompt, marks one OCR model as installed and chosen, and then finds and clicks
// elements by their object names. Runs and redraws finish later than the click that causes them,
// so those tests poll with a time limit before they read the page. The expected texts are English,
// so the language is set before the Desktop or Window is made.
void ready_for_ocr(app::Desktop& d) {
  d.models.catalog = {quorvex::testing::catalog_model("ocr-small", data::Domain::Ocr, "0.9B")};
  d.models.installed_ids = {"ocr-small"};
  d.settings.model_overrides[std::string(data::Domain(data::Domain::Ocr).capability_key())] = "ocr-small";
}

TEST(OcrDerivations, BusyLineChosenLineAndCopy) {
  quorvex::testing::LookGuard look;
  i18n::set_english(true);
  app::Desktop d{app::Prefs{}};
  const std::string busy = "Recognizing… (first model load can be slow)";
  EXPECT_EQ(views::ocr::busy_line(d), std::nullopt);
  d.engine.ocr_busy = true;
  EXPECT_EQ(views::ocr::busy_line(d), busy);  // the prompt is open: no count yet
  // The count comes from d.time less the start and stays in seconds past a minute: 65 s reads
  // "65s".
  d.ocr.ocr_started = d.time->now() - 65s;
  EXPECT_EQ(views::ocr::busy_line(d), busy + " · 65s");
  // A start at this moment means zero elapsed seconds, and the line then leaves the count out
  // instead of showing "0s".
  d.ocr.ocr_started = d.time->now();
  EXPECT_EQ(views::ocr::busy_line(d), busy);

  // ocr_busy is still true here: the chosen line depends on the file name, and without one it is
  // empty.
  EXPECT_EQ(views::ocr::chosen_line(d), "");
  d.ocr.ocr_file_name = "scan.png";
  EXPECT_EQ(views::ocr::chosen_line(d), "Chosen · scan.png");

  // The first row meets all three conditions for Copy: not busy, some segment, markdown not empty.
  // Each later row breaks exactly one of them, so a dropped condition fails its own row.
  struct Case {
    bool busy;
    bool segments;
    const char* markdown;
    bool want;
  } cases[] = {{false, true, "md", true},
               {true, true, "md", false},
               {false, false, "md", false},
               {false, true, "", false}};
  for (const auto& c : cases) {
    d.engine.ocr_busy = c.busy;
    // The rows share one Desktop. Without this the segment pushed for an earlier row would still
    // be there for the row that wants none.
    d.ocr.ocr_segments.clear();
    if (c.segments) d.ocr.ocr_segments.push_back(serve::OcrSegment::Text{"t"});
    d.ocr.ocr_markdown = c.markdown;
    EXPECT_EQ(views::ocr::copy_shown(d), c.want) << c.busy << c.segments << c.markdown;
  }
}

TEST(OcrDerivations, OnlyCheckedTablesAreDrawnAsTables) {
  using views::ocr::BlockKind;
  const serve::OcrSegment text = serve::OcrSegment::Text{"<table><tr><td>a</td></tr></table>"};
  // The white space around the markup must not cost the block its place as a table.
  const serve::OcrSegment table = serve::OcrSegment::Table{"  <table><tr><td>a</td></tr></table>\n"};
  // A well-formed table too, but the link in its cell is enough to have it drawn as text.
  const serve::OcrSegment link =
      serve::OcrSegment::Table{"<table><tr><td><a href=\"https://example.com\">a</a></td></tr></table>"};
  EXPECT_EQ(views::ocr::block_kind(text), BlockKind::Text);  // a text block is never HTML
  EXPECT_EQ(views::ocr::block_kind(table), BlockKind::Table);
  EXPECT_EQ(views::ocr::block_kind(link), BlockKind::Text);
  // The view gets the text as received, white space included.
  EXPECT_EQ(views::ocr::block_text(table), "  <table><tr><td>a</td></tr></table>\n");
}

// The window with the OCR page shown, the file prompt scripted.
struct Window {
  TempHome home;
  std::shared_ptr<platform::ScriptedDialogs> dialogs = std::make_shared<platform::ScriptedDialogs>();
  app::Desktop d{app::Prefs{}};
  // Declared after d, to which it holds a reference, so it is also destroyed before d.
  std::unique_ptr<app::RootView> root;

  Window() {
    // The platform and this struct share the same prompt object, so a test can fill in its answers
    // after the window is built.
    platform::set_dialogs(dialogs);
    ui::init_assets();
    app::install_views();
    d.account.signed_in = true;
    d.engine.engine_status.running = true;
    ready_for_ocr(d);
    d.nav.show(app::Page::capability(data::Domain::Ocr));
    root = std::make_unique<app::RootView>(d);
    // Must come before show(): the widgets then count as visible and get a layout, yet no window
    // appears on the screen.
    root->setAttribute(Qt::WA_DontShowOnScreen);
    root->resize(1120, 760);
    root->show();
  }
  ~Window() {
    // The views go while the desktop and the scripted prompt still exist; after that the global
    // prompt is unset, so it does not carry over into the next test.
    root.reset();
    platform::set_dialogs(nullptr);
  }

  // Writes a 1240 by 1754 PNG into the temporary home and returns its path as a prompt answer. The
  // name and both numbers come back in the recognised text.
  QString image(const std::string& name) {
    const auto p = home.path() / name;
    quorvex::testing::write_file(p, png(1240, 1754));
    return QString::fromStdString(p.string());
  }
  // The shown element of that id (a replaced one may linger until its
  // deferred deletion).
  template <class W = QWidget>
  W* find(const QString& id) const {
    // Kept as the fallback: with no visible match the last hidden one is returned, and null means
    // that no element has the id. Callers that care about visibility have to check it themselves.
    W* any = nullptr;
    for (W* w : root->findChildren<W*>(id)) {
      if (w->isVisibleTo(root.get())) return w;
      any = w;
    }
    return any;
  }
  bool shown(const QString& id) const {
    auto* w = find(id);
    return w && w->isVisibleTo(root.get());
  }
  bool wait_shown(const QString& id) {
    return quorvex::testing::wait_for([&] { return shown(id); }, 10000);
  }
  // ASSERT macros need a function returning void, and a failure leaves click alone, not the
  // calling test.
  void click(const QString& id) {
    QWidget* w = find(id);
    ASSERT_NE(w, nullptr) << id.toStdString();
    ASSERT_TRUE(w->isVisibleTo(root.get())) << id.toStdString();
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
  }
  // A missing element reads as an empty string, so a wait can poll this before the element exists.
  QString text_of(const QString& id) const {
    auto* t = find<ui::Text>(id);
    return t ? t->text() : QString();
  }
};

// Looks at the direct children of the root frame, so a table nested in another table's cell is not
// found. Null if there is none.
QTextTable* first_table(QTextDocument* doc) {
  for (QTextFrame* f : doc->rootFrame()->childFrames())
    if (auto* t = qobject_cast<QTextTable*>(f)) return t;
  return nullptr;
}

TEST(OcrWindow, PickedImageShowsTextAndARealTableThenCopiesAndClears) {
  quorvex::testing::LookGuard look;
  i18n::set_english(true);
  Window w;
  // Made after the window, so it is destroyed first, while the temporary home still exists.
  StandinServer server;
  // The recognition waits at the stand-in's gate while the busy state is read.
  set_scenarios(w.home, "ocr.hold\n");
  ASSERT_TRUE(w.wait_shown("btn-ocr"));
  EXPECT_EQ(w.find("ocr-results")->findChildren<ui::Text*>().size(), 1u);

  w.dialogs->answers = {w.image("invoice.png")};
  w.click("btn-ocr");
  // Busy: Stop replaces the button, the busy line shows, Clear is disabled.
  ASSERT_TRUE(w.wait_shown("cancel-ocr"));
  EXPECT_FALSE(w.shown("btn-ocr"));
  ASSERT_TRUE(w.wait_shown("ocr-busy"));
  EXPECT_TRUE(w.text_of("ocr-busy").startsWith("Recognizing…"));
  EXPECT_FALSE(w.find<ui::Box>("transform-clear-ocr")->is_clickable());
  // Dropping ocr.hold lets the run go on. Done any earlier, the results could replace the busy
  // state before it was checked.
  set_scenarios(w.home, "");

  // Ids carry the block's index and its kind: block 0 is the text, block 1 the table.
  ASSERT_TRUE(w.wait_shown("ocr-table-1"));
  EXPECT_TRUE(w.shown("btn-ocr"));
  EXPECT_EQ(w.text_of("ocr-text-0"), "Image invoice.png is 1240x1754 pixels");
  EXPECT_EQ(w.text_of("ocr-chosen"), "Chosen · invoice.png");
  auto* view = w.find<views::ocr::TableView>("ocr-table-1");
  QTextTable* table = first_table(view->document());
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->rows(), 2);
  EXPECT_EQ(table->columns(), 2);
  // Selects the whole cell in the second row, first column; it holds the image's width, 1240.
  QTextCursor c = table->cellAt(1, 0).firstCursorPosition();
  c.setPosition(table->cellAt(1, 0).lastCursorPosition().position(), QTextCursor::KeepAnchor);
  EXPECT_EQ(c.selectedText(), "1240");
  // A table parsed correctly but squeezed to no height would pass the checks above.
  EXPECT_GT(view->height(), 20);

  ASSERT_TRUE(w.wait_shown("copy-ocr"));
  w.click("copy-ocr");
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), w.d.ocr.ocr_markdown);
  // The button is looked up anew on each poll, because a redraw may have replaced it.
  ASSERT_TRUE(quorvex::testing::wait_for([&] { return w.find<ui::Box>("copy-ocr") &&
                                           ui::button_label(w.find<ui::Box>("copy-ocr"))->text() == "Copied"; }));

  w.click("transform-clear-ocr");
  ASSERT_TRUE(quorvex::testing::wait_for([&] { return !w.shown("ocr-table-1"); }));
  EXPECT_FALSE(w.shown("copy-ocr"));
  EXPECT_FALSE(w.shown("ocr-chosen"));
}

TEST(OcrWindow, UncheckedTablesAndNoticesAreShownAsPlainText) {
  quorvex::testing::LookGuard look;
  i18n::set_english(true);
  Window w;
  StandinServer server;
  const std::string html = "<table><tr><td><img src=\"file:///etc/hostname\"><b>x</b></td></tr></table>";
  set_scenarios(w.home, "ocr.table=" + html + "\n");
  // One answer per click, in order. The PDF is never written to disk, so its refusal cannot come
  // from its content.
  w.dialogs->answers = {w.image("scan.png"), QString::fromStdString((w.home.path() / "scan.pdf").string())};
  ASSERT_TRUE(w.wait_shown("btn-ocr"));
  w.click("btn-ocr");
  ASSERT_TRUE(w.wait_shown("ocr-text-1"));
  EXPECT_EQ(w.text_of("ocr-text-1").toStdString(), html);
  EXPECT_EQ(w.find<views::ocr::TableView>("ocr-table-1"), nullptr);

  w.click("btn-ocr");
  // The first run already had an ocr-text-0, so the wait is for the new wording and not for the
  // id.
  ASSERT_TRUE(quorvex::testing::wait_for([&] { return w.text_of("ocr-text-0") == "Please choose an image (png / jpg / webp, etc.)"; }));
  EXPECT_FALSE(w.shown("ocr-text-1"));
  EXPECT_FALSE(w.shown("copy-ocr"));
  EXPECT_EQ(w.text_of("ocr-chosen"), "Chosen · scan.pdf");

  // The notice on screen is worded again after a switch of the language.
  w.d.settings.set_lang("en");  // the record may still say Chinese
  w.d.settings.set_lang("zh");
  // Looked up after the switch, so that tr gives the Chinese wording.
  const QString zh = QString::fromStdString(std::string(i18n::tr("cap.ocr.not_image")));
  ASSERT_TRUE(quorvex::testing::wait_for([&] { return w.text_of("ocr-text-0") == zh; }))
      << w.text_of("ocr-text-0").toStdString();
}

TEST(OcrWindow, StopReturnsTheButtonAndShowsNothingOfTheRun) {
  quorvex::testing::LookGuard look;
  i18n::set_english(true);
  Window w;
  StandinServer server;
  set_scenarios(w.home, "ocr.slow=20000\n");
  w.dialogs->answers = {w.image("slow.png")};
  ASSERT_TRUE(w.wait_shown("btn-ocr"));
  w.click("btn-ocr");
  ASSERT_TRUE(w.wait_shown("cancel-ocr"));
  // Stop can show while no run has started yet, so this waits for the start time; the click then
  // stops a real run.
  ASSERT_TRUE(quorvex::testing::wait_for([&] { return w.d.ocr.ocr_started.has_value(); }));
  w.click("cancel-ocr");
  ASSERT_TRUE(w.wait_shown("btn-ocr"));
  EXPECT_FALSE(w.d.ocr.busy());
  EXPECT_FALSE(w.shown("ocr-busy"));
  EXPECT_TRUE(w.find<ui::Box>("transform-clear-ocr")->is_clickable());
}

}  // namespace

namespace {

TEST(OcrWindow, SchedulerNoteShowsWhileTheEngineServesAnotherTask) {
  quorvex::testing::LookGuard look;
  i18n::set_english(true);
  Window w;
  ASSERT_TRUE(w.wait_shown("btn-ocr"));
  auto note_shown = [&](const QString& text) {
    for (auto* t : w.find("ocr-area")->findChildren<ui::Text*>())
      if (t->text() == text && t->isVisibleTo(w.root.get())) return true;
    return false;
  };
  data::SchedSnapshot busy_elsewhere;
  busy_elsewhere.running = true;
  busy_elsewhere.ability = "asr";
  busy_elsewhere.queue_len = 2;
  w.d.engine.sched_snapshot = busy_elsewhere;
  // The snapshot is written by hand, without a server, so the window has to be told to redraw.
  // Ability "asr" becomes "transcription" and queue_len 2 becomes "#2 in queue".
  w.d.notify();
  const QString line = "Engine busy with transcription; queued… · #2 in queue";
  ASSERT_TRUE(quorvex::testing::wait_for([&] { return note_shown(line); }));
  // The page's own task is not announced as another's.
  busy_elsewhere.ability = "ocr";
  w.d.engine.sched_snapshot = busy_elsewhere;
  w.d.notify();
  ASSERT_TRUE(quorvex::testing::wait_for([&] { return !note_shown(line); }));
}

}  // namespace

}  // namespace ocr_view_test
