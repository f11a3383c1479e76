// The import window and the Models page's button, offscreen: what each state
// of the model store shows (groups, folds, texts, the footer's one action),
// the derivations behind them, and which clicks reach the controller.
// First: it declares a member named `emit`, which Qt's headers would rename.
#include "desktop/tests/client/standin_server.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "desktop/src/app/app.h"
#include "desktop/src/shell/root.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/views/models/import_panel.h"
#include "desktop/tests/ui/ui_support.h"
#include "testsupport/temp_home.h"
#include "testsupport/qt_wait.h"

namespace import_panel_test {

namespace {

namespace app = tavorin_desktop::app;
namespace ip = tavorin_desktop::views::models::import_panel;
namespace serve = tavorin_desktop::serve;
namespace ui = tavorin_desktop::ui;
using quorvex::testing::click_in;
using quorvex::testing::run_redraw;
using quorvex::testing::shown_in;
using quorvex::testing::text_in;
using quorvex::testing::settle_background;
using quorvex::testing::TempHome;

// Lets a case compare against the translation table by key, so rewording that text does not break
// the case.
std::string tr(const char* key) { return std::string(tavorin_desktop::i18n::tr(key)); }

// The defaults give a pending candidate: importable, not yet imported, not dismissed, with no size
// and no quant. The path doubles as the candidate's identity, since selections and the row ids in
// the window tests are built from it.
serve::ImportCandidate cand(const std::string& path, bool importable = true, bool imported = false,
                            bool ignored = false, uint64_t size = 0, const std::string& quant = "") {
  serve::ImportCandidate c;
  c.source = "ollama";
  // Drops the leading slash, so "/new" is displayed as "new". The path must not be empty, because
  // substr(1) throws on an empty string.
  c.displayName = path.substr(1);
  c.ggufPath = path;
  c.importable = importable;
  c.alreadyImported = imported;
  c.ignored = ignored;
  c.sizeBytes = size;
  c.quant = quant;
  return c;
}

// ---- derivations -----------------------------------------------------------------------------

class ImportText : public ::testing::Test {
 protected:
  // The expected texts below are English literals, so the language has to be fixed before any of
  // them is derived.
  void SetUp() override { tavorin_desktop::i18n::set_english(true); }
  // Declared before d_, so the temporary home exists before the desktop is built and outlives it.
  TempHome home_;
  app::Desktop d_{app::Prefs{}};
  app::ModelsState& m() { return d_.models; }
};

TEST_F(ImportText, GroupsPendingAndTheEffectiveSelection) {
  // One candidate per combination that matters, plus a second pending one at the end to show that
  // list order is kept.
  m().import_candidates = {cand("/new"), cand("/done", true, true), cand("/later", true, false, true),
                           cand("/bad", false), cand("/bad-later", false, false, true), cand("/new2")};
  const ip::Groups g = ip::groups(m().import_candidates);
  // The groups hold pointers, not copies, so the candidates they point to must stay alive and in
  // place while g is in use.
  auto paths = [](const std::vector<const serve::ImportCandidate*>& v) {
    std::vector<std::string> out;
    for (auto* c : v) out.push_back(c->ggufPath);
    return out;
  };
  // An imported candidate stays in the main group. Being unimportable outranks being dismissed,
  // which is why "/bad-later" lands with the rejected and not with the dismissed.
  EXPECT_EQ(paths(g.main), (std::vector<std::string>{"/new", "/done", "/new2"}));
  EXPECT_EQ(paths(g.dismissed), (std::vector<std::string>{"/later"}));
  EXPECT_EQ(paths(g.rejected), (std::vector<std::string>{"/bad", "/bad-later"}));
  // Pending is narrower than the main group: "/done" is listed there but no longer waits for a
  // decision.
  EXPECT_EQ(ip::pending_count(m()), 2u);
  EXPECT_EQ(ip::pending_paths(m()), (std::vector<std::string>{"/new", "/new2"}));
  // Paths left over from earlier scans tick nothing and count for nothing.
  m().import_selected = {"/new", "/done", "/gone", "/later"};
  // "/gone" is dropped because no candidate has that path, and "/done" because it is already
  // imported. A dismissed candidate still counts when ticked. The result comes in path order, not
  // list order, so "/later" precedes "/new".
  EXPECT_EQ(m().import_effective_selection(), (std::vector<std::string>{"/later", "/new"}));
}

TEST_F(ImportText, SizesSpecLinesAndTheConfirmation) {
  struct Case {
    uint64_t bytes;
    const char* quant;
    const char* line;
  };
  // Units are decimal, and whole KB and MB are cut, not rounded: 999999 bytes gives 999KB and
  // 999999999 gives 999MB. Below 1000 bytes the cut would give 0, yet 1KB is shown. Zero means no
  // size at all, and the separator appears only when both quant and size are present.
  const Case cases[] = {
      {0, "", ""},           {0, "Q4_K_M", "Q4_K_M"},     {999, "", "1KB"},
      {999999, "", "999KB"}, {1000000, "F16", "F16 · 1MB"}, {999999999, "", "999MB"},
      {1000000000, "", "1.0GB"}, {1500000000, "Q8_0", "Q8_0 · 1.5GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(ip::spec_line(cand("/x", true, false, false, c.bytes, c.quant)), c.line);

  m().import_candidates = {cand("/a", true, false, false, 1000000000), cand("/b", true, false, false, 500000000),
                           cand("/c", true, true, false, 7000000000)};
  m().import_selected = {"/a", "/b", "/c"};
  // 1000000000 + 500000000 = 1500000000; the 7000000000 of "/c" stays out although its path is
  // ticked.
  EXPECT_EQ(ip::selected_total(m()), 1500000000u) << "the imported one is not counted";
  EXPECT_EQ(ip::move_confirm_text(m()), "") << "not asked for";
  m().import_move_confirm = true;
  EXPECT_EQ(ip::move_confirm_text(m()),
            "2 source file(s) (~1.5GB total) will be deleted after import. The quorvex copies are independent. "
            "Delete sources?");
  // The selection still names "/a", "/b" and "/c", but now only two candidates exist and both have
  // size 0, so the text is produced with an empty size.
  m().import_candidates = {cand("/a"), cand("/b")};
  EXPECT_NE(ip::move_confirm_text(m()).find("(~ total)"), std::string::npos) << "0 bytes: an empty size";
  // The confirmation flag is still set here, so the empty text comes from the selection alone.
  m().import_selected = {"/gone"};
  EXPECT_EQ(ip::move_confirm_text(m()), "") << "nothing effective is selected";
}

TEST_F(ImportText, TheFootersOneActionAndTheProgressText) {
  // Each step below adds state without clearing the previous one, which pins the precedence: a
  // file step beats busy, busy beats a selection, and a selection beats nothing.
  EXPECT_EQ(ip::footer(m()), ip::Footer::Nothing);
  m().import_candidates = {cand("/a")};
  m().import_selected = {"/a"};
  EXPECT_EQ(ip::footer(m()), ip::Footer::Import);
  m().import_busy = true;
  EXPECT_EQ(ip::footer(m()), ip::Footer::Busy);
  EXPECT_EQ(ip::progress_text(m()), "");
  // The pair is the current file and the number of files, shown as "2/3". Without it there is no
  // progress text, even while busy.
  m().import_file_step = std::make_pair(size_t(2), size_t(3));
  EXPECT_EQ(ip::footer(m()), ip::Footer::Progress);
  struct Case {
    bool copying;
    // Percentage and speed arrive as ready-made strings and appear unchanged; while they are
    // absent the text says "starting…".
    std::optional<std::pair<std::string, std::string>> rate;
    const char* text;
  };
  const Case cases[] = {
      {false, std::nullopt, "Importing 2/3 · starting…"},
      {true, std::nullopt, "Copying 2/3 · starting…"},
      {false, std::make_pair("37", "81.5"), "Importing 2/3 · 37% · 81.5 MB/s"},
      {true, std::make_pair("37", "81.5"), "Copying 2/3 · 37% · 81.5 MB/s"},
  };
  for (const auto& c : cases) {
    m().import_copying = c.copying;
    m().import_progress = c.rate;
    EXPECT_EQ(ip::progress_text(m()), c.text);
  }
}

TEST_F(ImportText, TheButtonsLabelAndBadge) {
  // Only "/a" and "/b" are pending; the imported and the unimportable candidate must not raise a
  // badge by themselves.
  m().import_candidates = {cand("/a"), cand("/b"), cand("/c", true, true), cand("/d", false)};
  struct Case {
    bool open, busy;
    const char* label;
    bool badge;
  };
  // The scanning label needs both flags, while the badge ignores busy and depends on the window
  // being closed with something pending.
  const Case cases[] = {
      {false, false, "+ Import", true},
      {false, true, "+ Import", true},
      {true, false, "+ Import", false},
      {true, true, "+ Scanning…", false},
  };
  for (const auto& c : cases) {
    m().import_panel_open = c.open;
    m().import_busy = c.busy;
    EXPECT_EQ(ip::button_label(m()), c.label);
    EXPECT_EQ(ip::shows_badge(m()), c.badge);
  }
  m().import_panel_open = false;
  m().import_candidates = {cand("/c", true, true)};
  EXPECT_FALSE(ip::shows_badge(m())) << "nothing pending";
}

// ---- the window -------------------------------------------------------------------------------

class ImportWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    tavorin_desktop::i18n::set_english(true);
    quorvex::testing::use_unused_port();
    app::install_views();
    // The root view is built on a reference to this desktop, so the desktop has to be created
    // first and destroyed last.
    d_ = std::make_unique<app::Desktop>(app::Prefs{});
    d_->account.signed_in = true;
    root_ = std::make_unique<app::RootView>(*d_);
    root_->resize(1120, 760);
    root_->show();
  }
  // Background work is settled while the view and the desktop both still exist; only then is the
  // view dropped, followed by the desktop it refers to.
  void TearDown() override {
    settle_background();
    root_.reset();
    d_.reset();
  }
  void redraw() { run_redraw(); }
  // The cases read a null result as "not on screen", so EXPECT_FALSE(shown(...)) is the check for
  // an absent widget.
  QWidget* shown(const QString& id) { return shown_in(root_.get(), id); }
  // A click that does not land is silent and skips the redraw, so a case has to check the
  // resulting state or widgets to notice it.
  void click(const QString& id) {
    if (click_in(root_.get(), id, QPoint(4, 4))) redraw();
  }
  QString text_of(const QString& id) { return text_in(root_.get(), id); }
  // The window open on `list`, idle: set directly, as a scan would leave it.
  void open(std::vector<serve::ImportCandidate> list) {
    // Only the list and the open flag change; a selection or an unfolded group from earlier in the
    // same case carries over. Widgets can be queried after the notify and redraw.
    m().import_candidates = std::move(list);
    m().import_panel_open = true;
    d_->notify();
    redraw();
  }
  app::ModelsState& m() { return d_->models; }

  TempHome home_;
  std::unique_ptr<app::Desktop> d_;
  std::unique_ptr<app::RootView> root_;
};

TEST_F(ImportWindow, GroupsFoldAndEachRowShowsWhatItsCandidateAllows) {
  auto bad = cand("/split", false, false, false, 3000000000, "Q4_0");
  bad.rejectReason = "split models cannot be imported";
  open({cand("/new", true, false, false, 4000000000, "Q4_K_M"), cand("/done", true, true), cand("/later", true, false, true),
        bad, cand("/bad-later", false, false, true)});
  EXPECT_TRUE(shown("import-cb-/new"));
  EXPECT_TRUE(shown("import-later-/new"));
  EXPECT_FALSE(shown("import-cb-/done")) << "an imported candidate has no box";
  EXPECT_FALSE(shown("import-later-/done"));
  EXPECT_TRUE(shown("import-row-/done"));
  EXPECT_FALSE(shown("import-row-/later")) << "folded";
  EXPECT_FALSE(shown("import-row-/split"));
  EXPECT_TRUE(shown("import-fold-ignored"));
  EXPECT_TRUE(shown("import-fold-rejected"));
  EXPECT_TRUE(shown("import-ignore-all"));

  // The fold's state lives in the model, so the click is checked there as well as through the row
  // it reveals.
  click("import-fold-ignored");
  EXPECT_TRUE(m().import_ignored_open);
  EXPECT_TRUE(shown("import-restore-/later"));
  EXPECT_FALSE(shown("import-cb-/later"));
  click("import-fold-rejected");
  EXPECT_TRUE(shown("import-row-/split"));
  EXPECT_TRUE(shown("import-row-/bad-later")) << "listed with the rejected, dismissed or not";
  EXPECT_FALSE(shown("import-cb-/split"));
  EXPECT_FALSE(shown("import-later-/split"));
  QWidget* split = shown("import-row-/split");
  ASSERT_TRUE(split);
  auto* reason = split->findChild<ui::Text*>("import-reject");
  ASSERT_TRUE(reason);
  EXPECT_EQ(reason->text(), "split models cannot be imported");
  auto* spec = shown("import-row-/new")->findChild<ui::Text*>("import-spec");
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->text(), "Q4_K_M · 4.0GB");
  EXPECT_FALSE(shown("import-row-/done")->findChild<ui::Text*>("import-spec")) << "no quant, no size: no line";
  EXPECT_FALSE(shown("import-candidates-scroll") == nullptr);
}

TEST_F(ImportWindow, EmptyListsScanningAndAllDismissed) {
  open({});
  EXPECT_EQ(text_of("import-empty"), QString::fromStdString(tr("models.import.none")));
  EXPECT_FALSE(shown("import-candidates-scroll"));
  EXPECT_TRUE(shown("import-rescan"));
  EXPECT_TRUE(shown("import-do-muted"));
  // Busy without a file step is a scan: the empty text changes, rescan disappears and browse is
  // swapped for its inert form.
  m().import_busy = true;
  d_->notify();
  redraw();
  EXPECT_EQ(text_of("import-empty"), "Scanning…");
  EXPECT_FALSE(shown("import-rescan"));
  EXPECT_FALSE(shown("import-browse"));
  EXPECT_TRUE(shown("import-browse-inert"));
  EXPECT_TRUE(shown("import-importing"));
  // No notify is needed here, because open() sends one right after.
  m().import_busy = false;

  // The list is not empty although nothing is pending, so the folded group replaces the empty text
  // and the import button stays muted.
  open({cand("/a", true, false, true), cand("/b", true, false, true)});
  EXPECT_FALSE(shown("import-empty"));
  EXPECT_TRUE(shown("import-fold-ignored"));
  EXPECT_FALSE(shown("import-ignore-all")) << "nothing pending";
  EXPECT_TRUE(shown("import-do-muted"));
  EXPECT_FALSE(shown("import-do"));
}

TEST_F(ImportWindow, ConfirmationProgressAndCancel) {
  open({cand("/a", true, false, false, 1000000000), cand("/b", true, false, false, 500000000)});
  click("import-cb-/a");
  click("import-cb-/b");
  ASSERT_TRUE(shown("import-do"));
  click("import-del-src");
  EXPECT_TRUE(m().import_delete_source);
  // With source deletion on, the first click only raises the confirmation.
  click("import-do");
  EXPECT_FALSE(m().import_busy) << "nothing imported yet";
  ASSERT_TRUE(shown("import-move-confirm"));
  EXPECT_NE(text_of("import-move-text").toStdString().find("2 source file(s) (~1.5GB total)"), std::string::npos);
  click("import-move-no");
  EXPECT_FALSE(m().import_move_confirm);
  EXPECT_FALSE(shown("import-move-confirm"));
  // Declining kept both the ticks and the deletion option, so the same button asks again.
  click("import-do");
  ASSERT_TRUE(shown("import-move-confirm"));
  click("import-del-src");
  EXPECT_FALSE(shown("import-move-confirm")) << "turning the option off closes it";

  // A run's footer: its progress text and Cancel, nothing else; the rows dim.
  auto opacity = [&](const char* id) {
    auto* row = qobject_cast<ui::Box*>(shown(id));
    return row ? row->own_opacity() : -1.0;
  };
  EXPECT_DOUBLE_EQ(opacity("import-row-/a"), 1.0);
  // The run is faked by setting the model directly, so the footer can be checked without importing
  // anything.
  m().import_busy = true;
  m().import_file_step = std::make_pair(size_t(1), size_t(2));
  m().import_copying = true;
  d_->notify();
  redraw();
  EXPECT_DOUBLE_EQ(opacity("import-row-/a"), 0.6);
  EXPECT_EQ(text_of("import-progress"), "Copying 1/2 · starting…");
  EXPECT_FALSE(shown("import-ignore-all"));
  EXPECT_FALSE(shown("import-do"));
  m().import_progress = std::make_pair(std::string("42"), std::string("90.0"));
  d_->notify();
  redraw();
  EXPECT_EQ(text_of("import-progress"), "Copying 1/2 · 42% · 90.0 MB/s");
  // The rescan waits at the stand-in's gate, so the footer can be seen meanwhile.
  quorvex::testing::set_scenarios(home_, "import.scan.hold");
  // Cancelling clears the file step and starts a rescan, which leaves the window busy. The hold is
  // set before the click, since otherwise the scan could end before the footer is checked.
  click("import-cancel");
  EXPECT_FALSE(m().import_file_step);
  EXPECT_TRUE(shown("import-importing")) << "the rescan after the cancel";
  quorvex::testing::set_scenarios(home_, "");
  settle_background();
}

TEST_F(ImportWindow, TheScrimClosesTheCardKeepsAndTheBadgeShowsOnlyWhileClosed) {
  d_->navigate(app::Page::Models);
  redraw();
  // The first visit's scan finds nothing in the fresh home; no badge then.
  ASSERT_TRUE(quorvex::testing::wait_for([&] { return !m().import_busy; }, 15000));
  // Whatever the first scan left running is finished before the list is set by hand, so a late
  // result cannot replace it.
  settle_background();
  redraw();
  ASSERT_TRUE(shown("import-open"));
  EXPECT_FALSE(shown("import-badge"));
  // Set without open(), which would also open the window and so hide the badge under test.
  m().import_candidates = {cand("/a"), cand("/b")};
  d_->notify();
  redraw();
  auto* badge = qobject_cast<ui::Pill*>(shown("import-badge"));
  ASSERT_TRUE(badge);
  EXPECT_EQ(badge->label()->text(), "2");
  EXPECT_EQ(text_of("import-open-label"), "+ Import");

  m().import_panel_open = true;
  d_->notify();
  redraw();
  EXPECT_FALSE(shown("import-badge"));
  ASSERT_TRUE(shown("import-modal-card"));
  // Blank space inside the card, then a control-free label: the window stays.
  QTest::mouseClick(shown("import-modal-card"), Qt::LeftButton, {}, QPoint(300, 8));
  redraw();
  EXPECT_TRUE(m().import_panel_open);
  // Qt hands a mouse event that a widget ignores to its parent, so a click on a plain label is
  // tried separately from one on the card itself.
  QTest::mouseClick(shown("import-hint"), Qt::LeftButton, {}, QPoint(4, 4));
  redraw();
  EXPECT_TRUE(m().import_panel_open);
  // The dark layer outside the card closes it.
  QTest::mouseClick(shown("import-scrim"), Qt::LeftButton, {}, QPoint(5, 5));
  redraw();
  // Closing leaves the two candidates pending, which is why the badge returns.
  EXPECT_FALSE(m().import_panel_open);
  EXPECT_FALSE(shown("import-modal-card"));
  EXPECT_TRUE(shown("import-badge"));
}

}  // namespace

}  // namespace import_panel_test
