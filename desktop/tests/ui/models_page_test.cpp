// The models page in the window: a download from a Discover card against the
// stand-in (install, progress with Cancel, then Start) without rebuilding the
// card, the model reference chip's copy, the Mine list's tabs, rows, total,
// pager and empty state, and the frame's notices and toggle.
#include "desktop/tests/client/standin_server.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <cstdlib>
#include <set>

#include "desktop/src/app/app.h"
#include "desktop/src/shell/root.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/views/models/discover.h"
#include "desktop/src/views/models/models.h"
#include "desktop/src/views/models/my_models.h"
#include "desktop/tests/ui/ui_support.h"
#include "testsupport/temp_home.h"
#include "testsupport/qt_wait.h"

namespace models_page_test {

namespace {

namespace app = tavorin_desktop::app;
namespace data = tavorin_desktop::data;
namespace i18n = tavorin_desktop::i18n;
namespace ui = tavorin_desktop::ui;
namespace vm = tavorin_desktop::views::models;
using data::Domain;
using quorvex::testing::catalog_model;
using quorvex::testing::set_scenarios;
using quorvex::testing::settle_background;
using quorvex::testing::TempHome;

// Tests pass a longer limit where a whole download has to finish: 30000 ms instead of the default
// 15000.
bool wait(const std::function<bool()>& pred, int ms = 15000) { return quorvex::testing::wait_for(pred, ms); }

// Fixture with one Desktop and a RootView built over it. Tests change the models state through
// m(), or click a widget, then redraw and look widgets up by element id. A pointer taken before a
// redraw may belong to a widget that redraw replaced, so look it up again or hold it in a
// QPointer.
class ModelsPage : public ::testing::Test {
 protected:
  // The language, the assets and the views are set up before the Desktop and its root view exist,
  // and the account is signed in before the root view is built. A failed ASSERT here leaves this
  // function only, so a derived SetUp that goes on to use the page has to check HasFatalFailure
  // itself.
  void SetUp() override {
    tavorin_desktop::i18n::set_english(true);
    ui::init_assets();
    app::install_views();
    quorvex::testing::use_unused_port();
    d_ = std::make_unique<app::Desktop>(app::Prefs{});
    d_->time = std::make_shared<app::TimeSource>(0.05);
    d_->account.signed_in = true;
    root_ = std::make_unique<app::RootView>(*d_);
    // The window counts as shown and is laid out, so visibility and geometry checks work, but
    // nothing appears on the screen.
    root_->setAttribute(Qt::WA_DontShowOnScreen);
    root_->resize(1120, 760);
    root_->show();
    // Opening the page starts its refreshes; the tests set the lists themselves.
    d_->nav.page = app::Page::Models;
    // The page was written straight into the navigation state, so the view has to be told. The
    // page's widget then comes up while the wait below runs.
    d_->notify();
    ASSERT_TRUE(wait([&] { return page() != nullptr; }));
  }
  // Background work is settled while the desktop it may report to still exists. The view goes
  // before the desktop because it was built on a reference to it.
  void TearDown() override {
    settle_background();
    root_.reset();
    d_.reset();
  }

  // Null until the root view has a models page, and that is what SetUp waits on.
  vm::ModelsPage* page() const { return qobject_cast<vm::ModelsPage*>(root_->page_view(app::Page::Models)); }
  // A reference to the live state: a write takes effect at once, but the widgets show it after a
  // redraw.
  app::ModelsState& m() { return d_->models; }
  // A shown widget with this element id.
  template <class W = QWidget>
  W* shown(const QString& id) const {
    return quorvex::testing::shown_in<W>(root_.get(), id);
  }
  // Redraws now and runs the queued work.
  void redraw() {
    d_->notify();
    quorvex::testing::run_redraw();
  }
  // The click is delivered before this returns, so the state it changes can be checked on the next
  // line. The widget is dereferenced here and must not be null.
  static void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }
  // Joins the texts of hidden labels too, since findChildren does not look at visibility. Checks
  // that a text is absent therefore also catch one left behind in a hidden widget.
  static QString text_of(QWidget* box) {
    QStringList parts;
    for (auto* t : box->findChildren<ui::Text*>()) parts << t->text();
    return parts.join(" ");
  }

  // Members are destroyed in reverse order, so this home and the time scale below outlive the
  // desktop and its view.
  TempHome home_;
  // Slow enough that the download's progress shows for about a second.
  quorvex::testing::ScopedEnv scale_{"QUORVEX_STANDIN_TIME_SCALE", "0.5"};
  std::unique_ptr<app::Desktop> d_;
  std::unique_ptr<app::RootView> root_;
};

// A listing that fails keeps the list from before and says so, each with a
// retry that asks the engine again; a removal that fails offers its retry.
TEST_F(ModelsPage, FailedListingsKeepTheirListsAndOfferARetry) {
  m().refresh_catalog();
  ASSERT_TRUE(wait([&] { return !m().catalog.empty(); }));
  // A copy, so the comparison after the failed refresh is with the earlier contents and not with
  // the live list itself.
  const data::Catalog before = m().catalog;
  // The failures are switched on after a first good listing, so that there is a list to keep. The
  // three reasons come back word for word in the notices below.
  quorvex::testing::set_scenarios(home_, "list.fail=catalog offline\nimport.list.fail=store locked\n"
                                         "finetune.models.fail=store busy");
  m().refresh_catalog();
  m().ft_refresh_models();
  m().imported_refresh_models();
  // The three answers may come in any order, so the wait ends once the last of them has failed.
  ASSERT_TRUE(wait([&] { return m().catalog_error && m().ft_models_error && m().imported_models_error; }));
  EXPECT_EQ(m().catalog, before) << "the last list stays";
  redraw();
  struct Notice {
    const char* retry;
    const char* key;
    const char* reason;
  };
  // The order counts for the retry loop further down: it clears these from first to last and
  // expects the later ones to be still standing.
  const Notice notices[] = {
      {"lib-catalog-err-retry", "models.catalog_err", "catalog offline"},
      {"lib-ft-list-err-retry", "models.ft_list_err", "store busy"},
      {"lib-imported-list-err-retry", "models.imported_list_err", "store locked"},
  };
  QWidget* errors = shown("lib-list-errors");
  ASSERT_TRUE(errors);
  // The notice's own sentence follows the language while the engine's reason stays as it was sent.
  // The box is looked up again after each redraw because the earlier pointer may be stale.
  for (bool english : {true, false}) {
    tavorin_desktop::i18n::set_english(english);
    redraw();
    errors = shown("lib-list-errors");
    ASSERT_TRUE(errors);
    for (const auto& n : notices) {
      EXPECT_TRUE(shown(n.retry)) << n.retry;
      EXPECT_TRUE(text_of(errors).contains(ui::say(n.key))) << n.key << " " << english;
      EXPECT_TRUE(text_of(errors).contains(QString::fromUtf8(n.reason))) << n.reason;
    }
  }
  tavorin_desktop::i18n::set_english(true);
  redraw();
  // They stand below the page's scroll area, not among its cards.
  const QWidget* scroll = root_->findChild<QWidget*>("scroll-models");
  ASSERT_TRUE(scroll);
  EXPECT_FALSE(scroll->isAncestorOf(shown("lib-list-errors")));
  EXPECT_GE(shown("lib-list-errors")->mapTo(root_.get(), QPoint()).y(),
            scroll->mapTo(root_.get(), QPoint()).y() + scroll->height());

  // Each retry asks again; a listing that answers takes its notice away.
  quorvex::testing::set_scenarios(home_, "");
  // A retry must clear its own notice and no other. After the first one both others are still
  // checked, after the second one the last, and after the last there is nothing left to check.
  for (size_t i = 0; i < std::size(notices); ++i) {
    SCOPED_TRACE(notices[i].retry);
    click(shown(notices[i].retry));
    // The predicate redraws because the notice is a widget: a cleared error takes it away at the
    // next redraw.
    ASSERT_TRUE(wait([&] {
      redraw();
      return !shown(notices[i].retry);
    }));
    for (size_t j = i + 1; j < std::size(notices); ++j) EXPECT_TRUE(shown(notices[j].retry)) << notices[j].retry;
  }
  EXPECT_FALSE(m().catalog_error || m().ft_models_error || m().imported_models_error);
  EXPECT_FALSE(shown("lib-list-errors"));

  // A removal the engine refuses: its notice retries the same model.
  m().remove_model("lumo-32b");
  ASSERT_TRUE(wait([&] { return m().remove_error.has_value(); }));
  redraw();
  ASSERT_TRUE(shown("lib-rm-err-retry"));
  click(shown("lib-rm-err-retry"));
  // The click takes effect before any answer: the model is marked as being removed and the old
  // error is gone. That makes the error awaited below surely the second attempt's.
  EXPECT_EQ(m().removing_model_id, "lumo-32b");
  EXPECT_FALSE(m().remove_error);
  // Waiting for the id to clear as well as for the error means the retry has ended, not just
  // started.
  ASSERT_TRUE(wait([&] { return !m().removing_model_id && m().remove_error.has_value(); }));
  EXPECT_NE(m().remove_error->render().find("lumo-32b"), std::string::npos) << m().remove_error->render();
}

TEST_F(ModelsPage, InstallFromACardFollowsTheDownloadThenOffersStart) {
  m().refresh_catalog();
  ASSERT_TRUE(wait([&] { return !m().catalog.empty(); }));
  m().set_models_view(true);
  ASSERT_TRUE(wait([&] { return m().discover_loaded; }));
  ASSERT_FALSE(m().discover_error) << m().discover_error->render();
  const QString install = "dl-sub-chat-lumo-32b";
  // The card may stand on a later page.
  for (size_t p = 0; p < 10 && !shown(install); ++p) {
    // Turns one page at a time from the first and stops as soon as the button is in sight, ten
    // pages at most. If it is nowhere, the assertion below says so.
    m().go_to_page(app::ModelsState::PagerKind::Discover, p);
    redraw();
  }
  QWidget* button = shown(install);
  ASSERT_TRUE(button) << "no install button on any page";
  click(button);

  // The predicate does not redraw, so the page has to bring up the cancel pill by itself after the
  // click.
  ASSERT_TRUE(wait([&] { return shown("dlcancel-sub-lumo-32b") != nullptr; }));
  // A QPointer turns null when its widget is deleted, which is how the check further down tells a
  // kept pill from one built anew at the same place.
  QPointer<QWidget> cancel = shown("dlcancel-sub-lumo-32b");
  // Progress readings rewrite the busy text in place: the card stays.
  auto* busy = shown<ui::Text>("dlbusy-sub-lumo-32b");
  ASSERT_TRUE(busy);
  QPointer<ui::Text> busy_ptr = busy;
  // Ends as well when the download is over before a reading was seen. The checks on the text in
  // progress are then skipped, and the wait for the start button decides.
  ASSERT_TRUE(wait([&] { return m().download_progress.has_value() || !m().download_model; }));
  if (m().download_model) {
    redraw();
    EXPECT_EQ(page()->discover()->cards()->last_built(), 0u) << "a progress reading rebuilt a card";
    EXPECT_TRUE(cancel) << "the cancel pill was rebuilt";
    ASSERT_TRUE(busy_ptr);
    EXPECT_EQ(busy_ptr->text(), tavorin_desktop::views::models::busy_pill_text(m()));
    // The whole destination path would widen the page: its middle goes.
    ASSERT_TRUE(m().download_dest);
    // The full path must be missing while its tail, checked next, is still there: the end of the
    // path tells the user which model is being written.
    EXPECT_FALSE(busy_ptr->text().contains(QString::fromStdString(*m().download_dest)));
    EXPECT_TRUE(busy_ptr->text().endsWith(QStringLiteral("models/lumo-32b")));
  }

  ASSERT_TRUE(wait([&] { return shown("start-sub-chat-lumo-32b") != nullptr; }, 30000))
      << (m().download_error ? m().download_error->render() : std::string("still running"));
  // The test never refreshes the list after the click, so the finished download itself has to add
  // the id.
  EXPECT_TRUE(m().installed_ids.count("lumo-32b"));
  EXPECT_FALSE(shown("dlcancel-sub-lumo-32b"));
}

// ---- the Mine list, from set-up lists -------------------------------------------------

class MinePage : public ModelsPage {
 protected:
  // Puts four hand-made entries in place of the catalog. The order decides the tabs: the first
  // entry of a category stands for its capability, so lumo-8b is in use for chat, while echo-asr
  // comes after echo-big and counts as merely downloaded. lumo-1b is ready but not among the
  // installed ids.
  void SetUp() override {
    ModelsPage::SetUp();
    auto chat = catalog_model("lumo-8b", Domain::Chat);
    chat.family = "lumo";
    chat.tier = "8b";
    chat.variant = "Q4_K_M";
    chat.size_bytes = 1500000000;
    chat.installedAt = 5;
    chat.storageRoot = "builtin";
    chat.ready = true;
    auto asr = catalog_model("echo-asr", Domain::Asr);
    asr.size_bytes = 600000000;
    asr.ready = true;
    auto other_chat = catalog_model("lumo-1b", Domain::Chat);
    other_chat.family = "lumo";
    other_chat.tier = "1b";
    other_chat.variant = "Q4_K_M";
    other_chat.ready = true;
    // Not installed, and first of its category: the asr capability's model.
    auto asr_default = catalog_model("echo-big", Domain::Asr);
    m().catalog = {chat, asr_default, asr, other_chat};
    m().installed_ids = {"lumo-8b", "echo-asr"};
    // No choice stored: the chat capability uses the catalog's first chat model.
  }
};

// Walks from the In use tab to Downloaded and back, checking that a model in use is listed under
// one tab only and that the copy mark lives in the state, not in the chip.
TEST_F(MinePage, TabsRowsTotalAndTheCopyChip) {
  redraw();
  // lumo-8b is chat's model: only under In use, which is shown first.
  EXPECT_TRUE(shown("mine-tab-inuse"));
  EXPECT_TRUE(shown("inuse-mine-chat-lumo-8b"));
  EXPECT_FALSE(shown("mine-total")) << "no total on the In use tab";
  // The reference for lumo-8b is made of its family and variant, lumo:Q4_K_M, and not of its id.
  EXPECT_TRUE(shown("cap-mine-lumo:Q4_K_M"));

  click(shown("mine-tab-downloaded"));
  redraw();
  EXPECT_EQ(m().mine_tab, 1);
  EXPECT_TRUE(shown("start-mine-asr-echo-asr"));
  EXPECT_FALSE(shown("inuse-mine-chat-lumo-8b"));
  auto* total = shown<ui::Text>("mine-total");
  ASSERT_TRUE(total);
  // Just echo-asr's 600000000 bytes, in decimal units. The 1500000000 bytes of lumo-8b belong to
  // the In use tab and must not be added here.
  EXPECT_EQ(total->text().toStdString(), "This group uses 600MB of disk");

  // The chip keeps both marks and shows one.
  auto copied_shown = [&](const char* id) {
    QWidget* c = shown(id);
    if (!c) return false;
    // Both marks are children of the chip whichever one shows, so the text alone proves nothing:
    // the label must also be visible within the chip.
    for (auto* t : c->findChildren<ui::Text*>())
      if (t->isVisibleTo(c) && t->text().contains("Copied ✓")) return true;
    return false;
  };
  QWidget* chip = shown("idcopy-mine-echo-asr");
  ASSERT_TRUE(chip);
  EXPECT_FALSE(copied_shown("idcopy-mine-echo-asr"));
  click(chip);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "echo-asr");
  EXPECT_EQ(m().copied_model_ref, "mine-echo-asr");
  redraw();
  EXPECT_TRUE(copied_shown("idcopy-mine-echo-asr"));
  EXPECT_EQ(page()->mine()->rows()->last_built(), 0u) << "the mark changes in place, no row is built again";
  // The same pointer as before the click: the chip itself was kept, not replaced by an equal one.
  EXPECT_EQ(shown("idcopy-mine-echo-asr"), chip);
  // Another tab clears the mark.
  click(shown("mine-tab-inuse"));
  EXPECT_FALSE(m().copied_model_ref);
}

// Eleven ocr models, m10 to m20, join the set-up list. The first goes to In use, so Downloaded
// holds ten of them and echo-asr, which makes pages of 5, 5 and 1.
TEST_F(MinePage, PagerClampsAndTurnsTheMinePageOnly) {
  data::Catalog many;
  for (int i = 0; i < 11; ++i) {
    auto e = catalog_model("m" + std::to_string(10 + i), Domain::Ocr);
    e.ready = true;
    many.push_back(e);
    m().installed_ids.insert(e.id);
  }
    // The first ocr model is the capability's model: ten join echo-asr under Downloaded.
  m().catalog.insert(m().catalog.end(), many.begin(), many.end());
  m().select_tab(1);
  // Past the end on purpose: the last page has index 2. The view shows that page, and the step
  // back below leads to 1, so it counts from the page shown and not from the stored 5.
  m().mine_page = 5;
  redraw();
  EXPECT_TRUE(shown("mine-page-num-2"));
  EXPECT_EQ(page()->mine()->rows()->size(), 1u) << "11 entries: the third page holds the last one";
  click(shown("mine-page-prev"));
  EXPECT_EQ(m().mine_page, 1u);
  EXPECT_EQ(m().discover_page, 0u);
  redraw();
  EXPECT_EQ(page()->mine()->rows()->size(), 5u);
}

// With nothing installed the tabs give way to a button leading to Discover. The stored tab must
// survive the click, so a later return opens where the user was.
TEST_F(MinePage, EmptyStateLeadsToDiscover) {
  m().installed_ids.clear();
  m().mine_tab = 2;
  redraw();
  EXPECT_FALSE(shown("mine-tab-inuse"));
  QWidget* cta = shown("mine-empty-cta");
  ASSERT_TRUE(cta);
  click(cta);
  EXPECT_EQ(m().models_view, app::ModelsState::ModelsView::Discover);
  EXPECT_EQ(m().mine_tab, 2) << "the tab stays";
}

// Both kinds of custom model share the third tab. The base id lumo-8b is shown as lumo-8B, and
// 2000000 bytes as 2MB.
TEST_F(MinePage, CustomModelsUseButtonsAndSwitching) {
  m().ft_models = {{"ft1", "My tune", "lumo-8b", "chat", true, "/models/tune", 2000000}};
  m().imported_models = {{"im1", "Local file", "other-tool", "", true, "/models/x.gguf", 0}};
  m().select_tab(2);
  redraw();
  EXPECT_TRUE(shown("myft-use-ft1"));
  EXPECT_TRUE(shown("myimp-use-im1"));
  EXPECT_TRUE(text_of(page()->mine()).contains("Fine-tuned from lumo-8B"));
  EXPECT_TRUE(text_of(page()->mine()).contains("Built-in disk · 2MB"));
  // The switch is recorded by the model's path, not by its id ft1. The row with that path loses
  // its use button and says that it is switching.
  m().switching_model = "/models/tune";
  redraw();
  EXPECT_FALSE(shown("myft-use-ft1"));
  EXPECT_TRUE(text_of(page()->mine()).contains("Switching…"));
  // The value was set by hand with no switch running behind it, so the test clears it itself.
  m().switching_model.reset();
}

// Raises four notices at once and compares their order twice: as the view lists it, and as the
// widgets stand on the screen.
TEST_F(MinePage, NoticesInOrderAndTheirDismissals) {
  m().remove_error = i18n::Msg::lit("rm failed");
  m().download_error = i18n::Msg::lit("dl failed");
  // The pair is the model's id and the text of the warning. The id is what Download anyway starts
  // with.
  m().download_fit_warning = std::make_pair(std::string("lumo-1b"), std::string("Too big here"));
  m().switch_error = i18n::Msg::lit("switch failed");
  redraw();
  EXPECT_EQ(vm::notice_order(*d_), (std::vector<std::string>{"rm", "dl", "warn", "switch"}));
  std::vector<int> ys;
  for (const char* id : {"lib-rm-err-dismiss", "lib-dl-err-dismiss", "dl-warn-force", "lib-switch-err-dismiss"}) {
    QWidget* w = shown(id);
    ASSERT_TRUE(w) << id;
    // The notices may have different parents, so their positions are compared in the root view's
    // coordinates.
    ys.push_back(w->mapTo(root_.get(), QPoint()).y());
  }
  EXPECT_TRUE(std::is_sorted(ys.begin(), ys.end()));
  // All below the page's scroll area, which they leave in place.
  const QWidget* scroll = root_->findChild<QWidget*>("scroll-models");
  ASSERT_TRUE(scroll);
  EXPECT_GE(ys.front(), scroll->mapTo(root_.get(), QPoint()).y() + scroll->height());

  click(shown("dl-warn-cancel"));
  EXPECT_FALSE(m().download_fit_warning);
  click(shown("lib-switch-err-dismiss"));
  EXPECT_FALSE(m().switch_error);
  click(shown("lib-dl-err-dismiss"));
  EXPECT_FALSE(m().download_error);
  // This notice was not dismissed, so its error has to outlast the other three: a dismissal clears
  // its own state and nothing else.
  EXPECT_EQ(m().remove_error, "rm failed");
}

// Choosing a view starts it afresh: the Mine page goes back to 0 and the copy mark is dropped.
// Afterwards only the chosen view's list may be visible.
TEST_F(MinePage, ToggleStoresTheViewOnce) {
  m().mine_page = 3;
  m().copied_model_ref = "mine-x";
  redraw();
  click(shown("models-view-mine"));
  EXPECT_EQ(m().models_view, app::ModelsState::ModelsView::Mine);
  EXPECT_EQ(m().mine_page, 0u);
  EXPECT_FALSE(m().copied_model_ref);
  redraw();
  click(shown("models-view-discover"));
  EXPECT_EQ(m().models_view, app::ModelsState::ModelsView::Discover);
  redraw();
  EXPECT_TRUE(shown("discover-list"));
  EXPECT_FALSE(shown("mine-list"));
}

TEST_F(MinePage, ProgressReadingsRewriteOneLabelOnly) {
  // A download of a model shown on a card: readings change its label only.
  m().download_model = "lumo-1b";
  // State is written by hand, with no engine run behind it, so the readings below are exactly the
  // ones this test feeds in.
  m().discover_rows = m().catalog;
  m().discover_loaded = true;
  m().models_view = app::ModelsState::ModelsView::Discover;
  redraw();
  auto* label = shown<ui::Text>("dlbusy-sub-lumo-1b");
  ASSERT_TRUE(label);
  QPointer<ui::Text> kept = label;
  for (int pct = 1; pct <= 3; ++pct) {
    // A reading is a pair of strings with the percentage first, here 10, 20 and 30. After each one
    // the label must be the same widget with a new text, and no card may have been built.
    m().download_progress = std::make_pair(std::to_string(pct * 10), std::string("12.5"));
    redraw();
    EXPECT_EQ(page()->discover()->cards()->last_built(), 0u);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->text().toStdString(), app::download_busy_label(m()));
  }
  QWidget* cancel = shown("dlcancel-sub-lumo-1b");
  ASSERT_TRUE(cancel);
  click(cancel);
  // Cancelling clears the model at once, without waiting for an answer. The install button returns
  // with the next redraw.
  EXPECT_FALSE(m().download_model);
  redraw();
  EXPECT_TRUE(shown("dl-sub-chat-lumo-1b"));
}

}  // namespace

namespace {

// ---- the facet bar over the stand-in's catalog ------------------------------------

class DiscoverPage : public ModelsPage {
 protected:
  void SetUp() override {
    ModelsPage::SetUp();
    // A failed ASSERT in the base SetUp returns from that function only. Without this check the
    // code below would go on with a page that may not exist.
    if (HasFatalFailure()) return;
    m().refresh_catalog();
    ASSERT_TRUE(wait([&] { return !m().catalog.empty(); }));
    m().set_models_view(true);
    ASSERT_TRUE(wait([&] { return m().discover_loaded && shown("discover-chip-task-all"); }));
    ASSERT_FALSE(m().discover_error) << m().discover_error->render();
    // The set-up's own work has to end before the log is cleared, or a late query of it would be
    // counted as the test's.
    ASSERT_TRUE(settle_background());
    log_.clear();
  }
  // The Discover queries the engine was asked since set-up.
  std::vector<std::vector<std::string>> queries() const { return log_.runs_of({"list", "--view", "discover"}); }
  // Gives the argument after the flag, nothing if the flag is absent, and an empty string if it
  // comes last. For a switch without a value, such as --runnable, the result is whatever follows
  // it, so only its presence means anything.
  static std::optional<std::string> flag(const std::vector<std::string>& run, const std::string& name) {
    auto it = std::find(run.begin(), run.end(), name);
    if (it == run.end()) return std::nullopt;
    return std::next(it) == run.end() ? std::string() : *std::next(it);
  }
  // The element ids of the chips, left to right.
  QStringList chip_ids() const {
    QStringList ids;
    for (QWidget* w : page()->discover()->facets()->findChildren<QWidget*>())
      if (w->objectName().startsWith("discover-chip-") && w->isVisibleTo(root_.get())) ids << w->objectName();
    return ids;
  }
  // Waits for a good answer, then lets the remaining background work finish, so that queries()
  // sees the run in the log. The ASSERT ends this helper, not the test that called it.
  void settle_query() {
    ASSERT_TRUE(wait([&] { return !m().discover_error && m().discover_loaded; }));
    settle_background();
    redraw();
  }

  quorvex::testing::StandinArgLog log_;
};

// The chips must be the "all" chip followed by the catalog's tasks, in the order facet_tasks gives
// them. The rest counts queries, both in the state and in the engine's log.
TEST_F(DiscoverPage, ChipsFollowTheCatalogTasksAndOneClickIsOneQuery) {
  QStringList want = {"discover-chip-task-all"};
  for (const std::string& t : tavorin_desktop::models_text::facet_tasks(m().catalog))
    want << "discover-chip-task-" + QString::fromStdString(t);
  ASSERT_GT(want.size(), 2);
  EXPECT_EQ(chip_ids(), want);

  // The generation goes up by one for each query started, so comparing it tells at once, before
  // any answer, whether a click asked the engine something.
  const uint64_t gen = m().discover_generation;
  const QString id = want[1];
  click(shown(id));
  redraw();
  click(shown(id));  // the same facet again: the query is unchanged
  EXPECT_EQ(m().discover_generation, gen + 1);
  // Cuts the task out of the chip's id, so the test does not depend on which task the catalog
  // lists first.
  const std::string task = id.mid(QString("discover-chip-task-").size()).toStdString();
  EXPECT_EQ(m().discover_query.task, task);
  settle_query();
  auto asked = queries();
  ASSERT_EQ(asked.size(), 1u) << "the engine was asked once for the same facet clicked twice";
  EXPECT_EQ(flag(asked[0], "--task"), task);
  EXPECT_EQ(flag(asked[0], "--sort"), "size");

  // The selected segment runs nothing either.
  click(shown("mat-seg-all"));
  // Still one more than at the start: neither the repeated chip nor the segment already selected
  // started a query.
  EXPECT_EQ(m().discover_generation, gen + 1);
  click(shown("discover-runnable"));
  EXPECT_TRUE(m().discover_query.runnable);
  EXPECT_EQ(m().discover_generation, gen + 2);
  settle_query();
  asked = queries();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(flag(asked[1], "--task"), task) << "the other facets keep their values";
  EXPECT_TRUE(flag(asked[1], "--runnable"));
}

TEST_F(DiscoverPage, WrappedChipsStayInsideTheBarAboveTheSecondRow) {
  // From one line of chips to several: every chip is drawn whole (not cut off
  // by its row), and the second row starts one gap below the lowest chip or
  // the search field.
  for (int width : {1280, 1000, 880}) {
    SCOPED_TRACE(width);
    root_->resize(width, 760);
    redraw();
    QWidget* seg = shown("discover-maturity");
    ASSERT_TRUE(seg);
    QWidget* field = shown("discover-search-box");
    // Starts at the bottom edge of the search field, and each lower chip pushes it down. With the
    // field ending at 150 and the lowest chip at 180, the second row would have to start at 192.
    int lowest = field->mapTo(root_.get(), QPoint(0, field->height())).y();
    for (const QString& id : chip_ids()) {
      QWidget* chip = shown(id);
      QWidget* row = chip->parentWidget();
      // A chip's geometry is given in its parent's coordinates, so the parent's own rectangle is
      // the right thing to compare it with.
      EXPECT_TRUE(row->rect().contains(chip->geometry())) << id.toStdString() << " is cut off";
      lowest = std::max(lowest, chip->mapTo(root_.get(), QPoint(0, chip->height())).y());
    }
    EXPECT_EQ(seg->mapTo(root_.get(), QPoint()).y() - lowest, 12);
  }
}

// Follows the dropdowns through a choice that only turns the order round, a dismissal, a filter
// and a new sort key, watching which of them reach the engine.
TEST_F(DiscoverPage, DropdownsOpenOverTheDismissLayerAndTheSortFlipsWithoutAQuery) {
  click(shown("discover-sort"));
  redraw();
  ASSERT_TRUE(shown("sort-opt-size"));
  EXPECT_TRUE(shown("models-popup-dismiss"));
  // A page other than the first, so that the return to page 0 after the choice can be seen.
  m().discover_page = 1;
  const uint64_t gen = m().discover_generation;
  // Size is already the sort key, as the first query's flags show in the test above. Choosing it
  // again reverses the rows at hand, returns to the first page and closes the panel, with no new
  // query.
  click(shown("sort-opt-size"));
  redraw();
  EXPECT_TRUE(m().discover_reversed);
  EXPECT_EQ(m().discover_page, 0u);
  EXPECT_EQ(m().discover_generation, gen);
  EXPECT_FALSE(shown("sort-opt-size"));
  EXPECT_TRUE(text_of(shown("discover-sort")).contains(QStringLiteral("\u2193")));
  // The background has to be quiet before the log is read, or a query still on its way would go
  // unnoticed.
  ASSERT_TRUE(settle_background());
  EXPECT_TRUE(queries().empty()) << "flipping the direction asks the engine nothing";

  // A click beside an open panel closes it and changes nothing.
  click(shown("discover-installed"));
  redraw();
  ASSERT_TRUE(shown("inst-opt-no"));
  click(shown("models-popup-dismiss"));
  redraw();
  EXPECT_FALSE(shown("inst-opt-no"));
  click(shown("discover-installed"));
  redraw();
  click(shown("inst-opt-no"));
  redraw();
  EXPECT_EQ(m().discover_query.installed, "no");
  // One more than before the sort was flipped: opening the panel and dismissing it cost no query,
  // only the choice did.
  EXPECT_EQ(m().discover_generation, gen + 1);
  EXPECT_FALSE(m().model_menu_open);
  settle_query();

  // Another key queries again, in the engine's order.
  m().discover_page = 1;
  click(shown("discover-sort"));
  redraw();
  click(shown("sort-opt-fit"));
  redraw();
  // A new key drops the reversal made for the old one, so the arrow points up again.
  EXPECT_FALSE(m().discover_reversed);
  EXPECT_EQ(m().discover_page, 0u);
  EXPECT_TRUE(text_of(shown("discover-sort")).contains(QStringLiteral("\u2191")));
  settle_query();
  const auto asked = queries();
  // The choice of "no" and the new sort key, and nothing for the steps between. The second query
  // still carries the installed filter.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(flag(asked[0], "--installed"), "no");
  EXPECT_EQ(flag(asked[1], "--sort"), "fit");
  EXPECT_EQ(flag(asked[1], "--installed"), "no");
}

TEST_F(DiscoverPage, AnOpenPanelFollowsItsTriggerWhenThePageScrolls) {
  // A low window, so that the page is taller than its scroll area and has something to scroll.
  root_->resize(1120, 460);
  redraw();
  QScrollArea* area = nullptr;
  // Climbs from the page through its parents to the nearest scroll area. If there is none, the
  // loop ends with a null pointer and the next assertion fails.
  for (QWidget* w = page(); w && !area; w = w->parentWidget()) area = qobject_cast<QScrollArea*>(w);
  ASSERT_TRUE(area);
  ASSERT_GT(area->verticalScrollBar()->maximum(), 80) << "the page must scroll for this test";
  click(shown("discover-sort"));
  redraw();
  QWidget* panel = page()->discover()->facets()->panel();
  ASSERT_TRUE(panel && panel->isVisible());
  // The distance from trigger to panel in the root view's coordinates. It stays the same only if
  // both move together, whatever their parents are.
  auto offset = [&] {
    QWidget* trigger = shown("discover-sort");
    return panel->mapTo(root_.get(), QPoint()) - trigger->mapTo(root_.get(), QPoint());
  };
  const QPoint at_rest = offset();
  EXPECT_EQ(at_rest.y(), 34);
  const int trigger_y = shown("discover-sort")->mapTo(root_.get(), QPoint()).y();

  // Scrolling down by 30 lifts the trigger by 30 pixels, and the panel has to make the same move.
  area->verticalScrollBar()->setValue(30);
  quorvex::testing::flush_layouts();
  EXPECT_EQ(shown("discover-sort")->mapTo(root_.get(), QPoint()).y(), trigger_y - 30);
  EXPECT_EQ(offset(), at_rest) << "the panel moved with its trigger";
  EXPECT_TRUE(panel->isVisible());

  // Scrolled out of sight, the panel goes with it; back in, it returns, still open.
  QWidget* trigger = shown("discover-sort");
  // One pixel beyond the trigger's bottom edge, measured in the page: for a trigger at 40 that is
  // 30 high, this is 71, which puts it wholly above the visible part.
  const int past = trigger->mapTo(page(), QPoint()).y() + trigger->height() + 1;
  ASSERT_LE(past, area->verticalScrollBar()->maximum());
  area->verticalScrollBar()->setValue(past);
  quorvex::testing::flush_layouts();
  EXPECT_FALSE(panel->isVisible());
  area->verticalScrollBar()->setValue(0);
  quorvex::testing::flush_layouts();
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(offset(), at_rest);
  // Hiding the panel did not close it: the state kept naming this menu, and that is why it came
  // back without a click.
  EXPECT_EQ(m().model_menu_open, "discover-sort");

  // A notice stands below the page: the trigger and its panel stay.
  m().download_error = i18n::Msg::lit("disk full");
  redraw();
  EXPECT_EQ(shown("discover-sort")->mapTo(root_.get(), QPoint()).y(), trigger_y);
  EXPECT_EQ(offset(), at_rest);
}

// The same model is asked for twice: first the ordinary way, which ends in the fit warning on this
// small machine, then through the warning's own button.
TEST_F(DiscoverPage, DownloadAnywayDownloadsWithoutTheEngineCheck) {
  set_scenarios(home_, "machine.memory-gb=8\n");
  m().download_model_inner("lumo-8b");
  // Stops as well if the download ends without a warning, so the assertion below can report the
  // error at once instead of waiting out the limit.
  ASSERT_TRUE(wait([&] { return m().download_fit_warning.has_value() || !m().download_model; }));
  ASSERT_TRUE(m().download_fit_warning) << (m().download_error ? m().download_error->render() : std::string("no warning"));
  redraw();
  QWidget* force = shown("dl-warn-force");
  ASSERT_TRUE(force);
  EXPECT_TRUE(shown("dl-warn-cancel"));
  click(force);
  EXPECT_FALSE(m().download_fit_warning);
  // The click both drops the warning and starts the download of the model it named, before
  // anything is redrawn.
  EXPECT_EQ(m().download_model, "lumo-8b");
  ASSERT_TRUE(wait([&] { return !m().download_model; }, 30000));
  EXPECT_FALSE(m().download_error) << m().download_error->render();
  // The log tells the two tries apart: the first run carries --check and the second does not.
  const auto runs = log_.runs_of({"download", "lumo-8b"});
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_NE(std::find(runs[0].begin(), runs[0].end(), "--check"), runs[0].end()) << "the first try asks first";
  EXPECT_EQ(std::find(runs[1].begin(), runs[1].end(), "--check"), runs[1].end()) << "Download anyway asks nothing";
  redraw();
  EXPECT_FALSE(shown("dl-warn-force")) << "the warning left with the start of the download";
}

// The search field has to stay the same widget through a query and a redraw, since a new one would
// lose the caret and the focus while the user types.
TEST_F(DiscoverPage, TypingWhileResultsArriveKeepsTextAndCaret) {
  ui::TextInput* box = page()->discover()->facets()->search();
  ASSERT_TRUE(box && box->isVisibleTo(root_.get()));
  // The field is 220 px wide and one line tall, like the controls beside it.
  QWidget* field = shown("discover-search-box");
  ASSERT_TRUE(field);
  EXPECT_EQ(field->width(), 220);
  // Less than two lines of text high, so the field cannot have grown to a second line.
  EXPECT_LT(field->height(), 2 * box->fontMetrics().lineSpacing());
  EXPECT_LE(field->height(), shown("discover-sort")->height() + 8);
  box->setFocus();
  QTest::keyClicks(box, "lu");
  m().set_discover_task("chat");  // an answer arrives while the user types
  QTest::keyClicks(box, "mo");
  ASSERT_TRUE(wait([&] { return m().discover_query.task == "chat" && !m().discover_error; }));
  settle_background();
  redraw();
  EXPECT_EQ(page()->discover()->facets()->search(), box);
  EXPECT_EQ(box->toPlainText(), "lumo");
  // The caret stands after the last of the four letters. It is then moved to 3, because a redraw
  // that wrote the text again could leave it at the end or at the start and would show up there.
  EXPECT_EQ(box->textCursor().position(), 4);
  QTest::keyClick(box, Qt::Key_Left);
  redraw();
  EXPECT_EQ(box->textCursor().position(), 3);
  EXPECT_EQ(m().models_search_input.text(), "lumo");
}

TEST_F(MinePage, DownloadAnywayStartsTheDownload) {
  m().download_fit_warning = std::make_pair(std::string("lumo-1b"), std::string("Too big here"));
  redraw();
  click(shown("dl-warn-force"));
  EXPECT_FALSE(m().download_fit_warning);
  EXPECT_EQ(m().download_model, "lumo-1b");
  // The download was really started by the click, so it is cancelled before the background is
  // settled instead of being waited for.
  m().cancel_download();
  settle_background();
}

// ---- the Discover list from set-up rows ---------------------------------------------

class DiscoverRows : public ModelsPage {
 protected:
  // Selects the Discover view directly in the state. The tests of this class then fill in the
  // rows, the error and the loaded flag themselves.
  void SetUp() override {
    ModelsPage::SetUp();
    if (HasFatalFailure()) return;
    m().models_view = app::ModelsState::ModelsView::Discover;
  }
  // Rows of `groups` families, one variant each.
  static std::vector<data::CatalogModel> rows(int groups) {
    // Each entry has a family of its own, so rows and cards match one to one: rows(2) gives
    // fam0-7b and fam1-7b.
    std::vector<data::CatalogModel> out;
    for (int i = 0; i < groups; ++i) {
      auto e = catalog_model("fam" + std::to_string(i) + "-7b", Domain::Chat);
      e.family = "fam" + std::to_string(i);
      e.tier = "7b";
      e.variant = "Q4_K_M";
      e.quant = "Q4_K_M";
      out.push_back(e);
    }
    return out;
  }
  QString list_text() const { return text_of(page()->discover()); }
};

TEST_F(DiscoverRows, LoadingErrorAndEmptyLines) {
  struct Case {
    const char* name;
    bool loaded;
    std::optional<std::string> error;
    int groups;
    const char* search;
    bool empty_line;  // "No matching models…" or "Loading…"
    const char* empty_text;
  } cases[] = {
      {"no answer yet", false, std::nullopt, 0, "", true, "Loading\u2026"},
      {"an answer without rows", true, std::nullopt, 0, "", true, "No matching models \u2014 try another filter"},
      {"a failure before any rows", true, "boom", 0, "", true, "No matching models \u2014 try another filter"},
      {"a failure keeps the last rows", true, "boom", 2, "", false, ""},
      {"every row filtered out", true, std::nullopt, 2, "zzz", true, "No matching models \u2014 try another filter"},
  };
  // Each case sets the flag, the error, the rows and the search text, so nothing carries over from
  // the case before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m().discover_loaded = c.loaded;
    m().discover_error = i18n::msg_from(c.error);
    m().discover_rows = rows(c.groups);
    m().models_search_input.set_text(c.search);
    redraw();
    auto* empty = shown<ui::Text>("discover-empty");
    EXPECT_EQ(empty != nullptr, c.empty_line);
    if (empty) {
      EXPECT_EQ(empty->text(), c.empty_text);
    }
    auto* error = shown<ui::Text>("discover-error");
    EXPECT_EQ(error != nullptr, c.error.has_value());
    if (error) {
      EXPECT_TRUE(error->text().startsWith("Query failed: boom (current filter not applied")) << error->text().toStdString();
      // The error must stand above whatever comes next, which is the empty line if there is one
      // and otherwise the cards.
      EXPECT_LT(error->mapTo(root_.get(), QPoint()).y(),
                (empty ? static_cast<QWidget*>(empty) : page()->discover()->cards())->mapTo(root_.get(), QPoint()).y())
          << "the error line stands above the list";
    }
    // The one case with a search text matches no family, so it expects no card although two rows
    // are loaded.
    EXPECT_EQ(page()->discover()->cards()->size(), size_t(c.search[0] ? 0 : c.groups));
  }
}

// Twelve groups at five to a page make pages of 5, 5 and 2. The stored page 7 is shown as the last
// one, index 2, but is left as it is in the state.
TEST_F(DiscoverRows, PagesOfFiveClampToTheLastWithoutStoringIt) {
  m().discover_loaded = true;
  m().discover_rows = rows(12);
  m().discover_page = 7;
  redraw();
  EXPECT_EQ(page()->discover()->cards()->size(), 2u) << "the third page holds groups 11 and 12";
  EXPECT_TRUE(list_text().contains("fam10")) << list_text().toStdString();
  EXPECT_TRUE(list_text().contains("fam11"));
  EXPECT_FALSE(list_text().contains("fam9"));
  ASSERT_TRUE(shown("discover-page-num-2"));
  EXPECT_EQ(shown<ui::Box>("discover-page-num-2")->own_text_color(), tavorin_desktop::theme::primary().now())
      << "the third page is marked as current";
  EXPECT_FALSE(shown("discover-page-next")->isEnabled());
  EXPECT_EQ(m().discover_page, 7u) << "the view never writes the stored page";

  // Reversed and searched: the survivors only, last first, on one page.
  m().discover_reversed = true;
  // The spaces and the capitals are there on purpose: the search has to ignore both to find fam1,
  // fam10 and fam11.
  m().models_search_input.set_text("  FAM1");
  redraw();
  EXPECT_EQ(page()->discover()->cards()->size(), 3u);  // fam1, fam10, fam11
  EXPECT_FALSE(shown("discover-page-num-0")) << "one page has no pager";
  const QString text = list_text();
  EXPECT_LT(text.indexOf("fam11"), text.indexOf("fam10"));
  // The colon ends the family name in a reference such as fam1:Q4_K_M. Without it the search would
  // already hit fam10 or fam11.
  EXPECT_LT(text.indexOf("fam10"), text.indexOf("fam1:"));

  // Six groups make two pages; five make one.
  m().discover_reversed = false;
  m().models_search_input.set_text("");
  for (auto [groups, pager] : {std::pair{6, true}, std::pair{5, false}}) {
    m().discover_rows = rows(groups);
    m().discover_page = 0;
    redraw();
    EXPECT_EQ(shown("discover-page-num-1") != nullptr, pager) << groups;
  }
}

// A page turn, a search and its clearing write other groups into the same
// card widgets: none is built, only what is shown carries element ids and
// texts, a click acts on the group a card shows now, and a card that showed
// the download no longer takes its readings.
TEST_F(DiscoverRows, PagesAndSearchesBindTheCardsInPlace) {
  m().discover_loaded = true;
  // Twelve families plus duo, added below, make thirteen groups: two pages of five and a last one
  // with fam10, fam11 and duo.
  std::vector<data::CatalogModel> all = rows(12);
  // One family of two variants: a card of the other shape.
  for (const char* q : {"Q4_K_M", "Q8_0"}) {
    auto e = catalog_model(std::string("duo-7b-") + q, Domain::Chat);
    e.family = "duo";
    e.tier = "7b";
    e.variant = q;
    e.quant = q;
    all.push_back(e);
  }
  for (auto& e : all) e.ready = true;
  m().catalog = all;
  m().discover_rows = all;
  redraw();
  vm::DiscoverCards* cards = page()->discover()->cards();
  ASSERT_EQ(cards->size(), 5u);
  // Collects the cards themselves, hidden ones included, and not the widgets inside them.
  // Comparing the set before and after a step shows both a card built and a card dropped.
  auto card_widgets = [&] {
    std::set<QWidget*> out;
    for (QWidget* w : cards->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) out.insert(w);
    return out;
  };
  const std::set<QWidget*> built = card_widgets();
  auto chip = [](int fam) { return QStringLiteral("idcopy-sub-fam%1:Q4_K_M").arg(fam); };
  // Unlike shown(), this also finds hidden widgets, so it reveals an idle card that still carries
  // its old element id.
  auto with_id = [&](const QString& id) { return root_->findChild<QWidget*>(id); };

  struct Step {
    const char* name;
    size_t page;
    const char* search;
    std::vector<int> shown;  // the families on the cards, in order
  } steps[] = {
      {"the second page", 1, "", {5, 6, 7, 8, 9}},
      {"a search of three", 0, "fam1", {1, 10, 11}},
      {"the search cleared", 0, "", {0, 1, 2, 3, 4}},
  };
  // The search leaves three cards in use and two idle, and clearing it needs all five again. The
  // set of widgets must be the same throughout.
  for (const Step& st : steps) {
    SCOPED_TRACE(st.name);
    m().discover_page = st.page;
    m().models_search_input.set_text(st.search);
    redraw();
    EXPECT_EQ(cards->size(), st.shown.size());
    EXPECT_EQ(cards->last_built(), 0u);
    EXPECT_TRUE(cards->updatesEnabled()) << "the paints held while the cards were written were never let go";
    EXPECT_EQ(card_widgets(), built) << "a card was built or dropped";
    const QString text = list_text();
    for (int fam = 0; fam < 12; ++fam) {
      const bool on = std::find(st.shown.begin(), st.shown.end(), fam) != st.shown.end();
      EXPECT_EQ(shown(chip(fam)) != nullptr, on) << fam;
      EXPECT_EQ(with_id(chip(fam)) != nullptr, on) << fam << ": an idle card keeps an element id";
      // The colon keeps fam1 from being found in the text of fam10 or fam11.
      EXPECT_EQ(text.contains(QStringLiteral("fam%1:").arg(fam)), on) << fam << ": an idle card keeps its texts";
    }
  }
  // The chip of a card bound to another group copies that group.
  click(shown(chip(3)));
  EXPECT_EQ(m().copied_model_ref, "sub-fam3:Q4_K_M");
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "fam3:Q4_K_M");

  // The download's card is bound to another group: the readings stop there.
  m().download_model = "fam1-7b";
  redraw();
  ASSERT_TRUE(shown("dlbusy-sub-fam1-7b"));
  m().discover_page = 1;
  // The cards now show fam5 to fam9, so the one that held the download has been given to another
  // family before the next reading arrives.
  redraw();
  m().download_progress = std::make_pair(std::string("40"), std::string("9.5"));
  redraw();
  const QString busy = vm::busy_pill_text(m());
  // Hidden labels are searched as well, since an idle or rebound card could keep the text without
  // showing it.
  for (auto* t : cards->findChildren<ui::Text*>()) EXPECT_NE(t->text(), busy) << t->objectName().toStdString();
  EXPECT_FALSE(with_id("dlbusy-sub-fam1-7b"));
  m().download_model.reset();
  m().download_progress.reset();

  // The page with the two-variant family needs a card of that shape once.
  m().discover_page = 2;
  redraw();
  EXPECT_EQ(cards->size(), 3u);
  // Either variant may give the card its reference, so both ids are accepted.
  EXPECT_TRUE(shown("more-exp-duo:Q4_K_M") || shown("more-exp-duo:Q8_0")) << list_text().toStdString();
  m().discover_page = 0;
  redraw();
  m().discover_page = 2;
  redraw();
  EXPECT_EQ(cards->last_built(), 0u) << "the card of the other shape is kept too";
}

// Checks the plain, undeferred column: a key that stays keeps its widget, a new key builds one,
// and a key that is gone loses its widget at once.
TEST(KeyedColumn, KeepsWidgetsByKeyAndToldApartRepeats) {
  vm::KeyedColumn col(4);
  int made = 0;
  auto items = [&](std::initializer_list<const char*> keys) {
    std::vector<vm::KeyedColumn::Item> out;
    // The factory counts its calls, so a widget built needlessly shows up in the total even if it
    // was thrown away again.
    for (const char* k : keys)
      out.push_back({k, [&made, k] {
                       ++made;
                       auto* w = new QWidget;
                       w->setObjectName(k);
                       return w;
                     }});
    return out;
  };
  // Reads the direct children and not the layout, so a widget taken out of the layout but still
  // waiting to be deleted would be seen.
  auto shown = [&] {
    std::string out;
    for (QWidget* w : col.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
      out += w->objectName().toStdString();
    return out;
  };
  col.set(items({"a", "b"}));
  QPointer<QWidget> a = col.findChild<QWidget*>("a");
  col.set(items({"b", "a", "c"}));
  // Only c is new here: a and b were already built and merely change places.
  EXPECT_EQ(col.last_built(), 1u);
  EXPECT_TRUE(a) << "a kept its widget";
  EXPECT_EQ(col.box_layout()->itemAt(1)->widget(), a.data()) << "in the new order";
  col.set(items({"c", "c"}));
  EXPECT_EQ(col.size(), 2u);
  EXPECT_EQ(shown(), "cc") << "a repeated key is a second widget; a and b left the tree at once";
  col.set(items({"c"}));
  EXPECT_EQ(shown(), "c");
  // The first set builds a and b, the second c, the third another c for the repeated key, and the
  // last set needs none: 2 + 1 + 1 + 0.
  EXPECT_EQ(made, 4);
}

}  // namespace

// A deferring column builds in order, as much as its budget allows (with
// none, one widget a set), keeps the waiting items' places, and asks for
// the next sync, where it goes on with that sync's items; a newer set drops
// what waited for an older one; a hidden column asks for nothing until it is
// set again.
TEST(KeyedColumn, DeferredBuildsGoOnInLaterTurnsInOrder) {
  // The window owns the column and stands in for the page around it: showing and hiding it decides
  // whether the column may go on building.
  QWidget window;
  window.setAttribute(Qt::WA_DontShowOnScreen);
  auto* col = new vm::KeyedColumn(4, &window);
  std::vector<std::string> made;
  std::vector<const char*> wanted;
  int resumes = 0;
  auto items = [&] {
    std::vector<vm::KeyedColumn::Item> out;
    for (const char* k : wanted)
      out.push_back({k, [&made, k] {
                       made.push_back(k);
                       auto* w = new QWidget;
                       w->setObjectName(k);
                       return w;
                     }});
    return out;
  };
  // With a budget of zero each set builds a single missing widget. The callback passes the list as
  // it is when the turn comes, because items() reads wanted at that moment, so a resumed build
  // never works from an old list.
  col->defer_builds([&] { ++resumes, col->set(items()); }, std::chrono::microseconds(0));
  window.show();
  // Follows the layout and not the child list, so it shows that a late widget lands in its proper
  // place. Layout items without a widget are skipped.
  auto order = [&] {
    std::string out;
    for (int i = 0; i < col->box_layout()->count(); ++i)
      if (QWidget* w = col->box_layout()->itemAt(i)->widget()) out += w->objectName().toStdString();
    return out;
  };
  auto turn = [] { QCoreApplication::processEvents(); };

  wanted = {"a", "b", "c"};
  // Builds a and leaves b and c waiting. The column's size already counts all three, while
  // pending() counts the two not yet built.
  col->set(items());
  EXPECT_EQ(order(), "a");
  EXPECT_EQ(col->size(), 3u);
  EXPECT_EQ(col->pending(), 2u);
  EXPECT_EQ(ui::PendingBuilds::everywhere(), 2u);
  turn();
  EXPECT_EQ(order(), "ab");
  EXPECT_EQ(resumes, 1);

  // A newer list before c was built: c keeps its turn, b goes, d waits.
  wanted = {"d", "c", "a"};
  // a still has its widget, so the one build of this set goes to d, the first missing item. b is
  // dropped although it was built, and c goes on waiting in its new place.
  col->set(items());
  EXPECT_EQ(order(), "da") << "d built first, c waits for the next turn";
  turn();
  EXPECT_EQ(order(), "dca");
  EXPECT_EQ(col->pending(), 0u);
  // Further turns give a stray request the chance to run, so the count of two below proves that
  // the column has stopped asking.
  for (int i = 0; i < 3; ++i) turn();
  EXPECT_EQ(made, (std::vector<std::string>{"a", "b", "d", "c"})) << "each built once, when its turn came";
  EXPECT_EQ(resumes, 2) << "no more syncs asked for once everything is built";

  // Hidden, the column waits; set again once shown, it goes on.
  wanted = {"e", "f"};
  col->set(items());
  // Hidden before the next turn, so f is still waiting. The turns below must neither build it nor
  // call the callback.
  window.hide();
  for (int i = 0; i < 3; ++i) turn();
  EXPECT_EQ(order(), "e");
  EXPECT_EQ(resumes, 2);
  window.show();
  // Showing the window is followed by a set, as a hidden column does not pick up by itself. This
  // set finds e in place and builds f, and no build is left waiting anywhere.
  col->set(items());
  EXPECT_EQ(order(), "ef");
  EXPECT_EQ(ui::PendingBuilds::everywhere(), 0u);
}

}  // namespace models_page_test
