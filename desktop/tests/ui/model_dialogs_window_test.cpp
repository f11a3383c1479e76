// The models page's "⋯" menus and the parameter dialog in the window,
// offscreen, against the stand-in engine: opening and closing a menu, Remove
// with Confirm and Cancel, the entries' actions, and the dialog's Save
// button, backdrop, thinking pills, reset links and transcription rows.
#include "desktop/tests/client/standin_server.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <mutex>

#include "desktop/src/app/app.h"
#include "desktop/src/shell/root.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/platform/os.h"
#include "desktop/src/views/models/params.h"
#include "desktop/tests/ui/ui_support.h"
#include "testsupport/temp_home.h"
#include "testsupport/qt_wait.h"

namespace model_dialogs_window_test {

namespace {

namespace app = tavorin_desktop::app;
namespace data = tavorin_desktop::data;
namespace os = tavorin_desktop::os;
namespace ui = tavorin_desktop::ui;
namespace vp = tavorin_desktop::views::models::params;
using data::Domain;
using quorvex::testing::catalog_model;
using quorvex::testing::click_in;
using quorvex::testing::label_in;
using quorvex::testing::run_redraw;
using quorvex::testing::shown_in;
using quorvex::testing::settle_background;
using quorvex::testing::StandinArgLog;
using quorvex::testing::set_scenarios;
using quorvex::testing::TempHome;
using Args = std::vector<std::string>;

class ModelDialogs : public ::testing::Test {
 protected:
  // Language, assets and views are set up before the root view is built, and the models are in
  // place before the first redraw, so the page starts out complete.
  void SetUp() override {
    tavorin_desktop::i18n::set_english(true);
    ui::init_assets();
    app::install_views();
    quorvex::testing::use_unused_port();
    d_ = std::make_unique<app::Desktop>(app::Prefs{});
    // The factor matches the one put in the environment by scale_ below.
    d_->time = std::make_shared<app::TimeSource>(0.05);
    d_->account.signed_in = true;
    d_->settings.prefs_writer = [](const app::Prefs&) {};
    data::CatalogModel chat = catalog_model("lumo-1.5b", Domain::Chat);
    chat.family = "lumo";
    chat.variant = "1.5b";
    data::CatalogModel asr = catalog_model("echo-asr-small", Domain::Asr);
    asr.family = "echo";
    asr.diarization = asr.punctuation = asr.biasing = true;
    // The aligner is in the catalog but not installed, so turning on word timestamps brings up the
    // hint about it. Its 360,000,000 bytes are what the hint shows as 360MB.
    data::CatalogModel aligner = catalog_model("echo-align-base", Domain::Asr);
    aligner.family = "echo-align";
    aligner.companion = aligner.ready = true;
    aligner.enhances = {"echo"};
    aligner.size_bytes = 360'000'000;
    d_->models.catalog = {chat, asr, aligner};
    d_->models.installed_ids = {"lumo-1.5b", "echo-asr-small"};
    d_->models.mine_tab = 0;
    d_->settings.models_dir_effective = folder_.path().string() + "/";
    // Replaces opening a folder with recording its path. The lambda holds this fixture's address,
    // so TearDown must take it out again before the fixture goes.
    os::set_folder_opener([this](const std::filesystem::path& p) {
      std::lock_guard lock(mu_);
      revealed_.push_back(p.string());
    });
    root_ = std::make_unique<app::RootView>(*d_);
    // Qt treats the window as shown and lays it out, but does not put it on the screen.
    root_->setAttribute(Qt::WA_DontShowOnScreen);
    root_->resize(1120, 760);
    root_->show();
    d_->nav.page = app::Page::Models;
    redraw();
  }
  // Order matters: the download is cancelled and background work ends first, since it may still
  // use the desktop. Then the root view goes before the desktop it refers to.
  void TearDown() override {
    d_->models.cancel_download();
    settle_background();
    root_.reset();
    d_.reset();
    os::set_folder_opener(nullptr);
  }
  // Notifies the desktop and runs the redraw twice, so that what the first pass leaves queued gets
  // its turn before a test looks at the widgets.
  void redraw() {
    d_->notify();
    run_redraw();
    run_redraw();
  }
  // Redraws before each look at the predicate, so a predicate may search for widgets as well as
  // read state. A redraw can replace widgets, so look them up again after waiting.
  bool wait(const std::function<bool()>& pred, int ms = 15000) {
    return quorvex::testing::wait_for([&] {
      redraw();
      return pred();
    }, ms);
  }
  QWidget* shown(const QString& id) const { return shown_in(root_.get(), id); }
  // Redraws when the click was delivered and does nothing more otherwise. Tests therefore wait
  // until a widget is shown before they click it.
  void click(const QString& id) {
    if (click_in(root_.get(), id)) redraw();
  }
  QString label_of(const QString& id) const { return label_in(root_.get(), id); }
  // A pill counts as active when its box has a background. A pill that is missing also gives
  // false, so a negative check alone does not prove that it is there.
  bool active(const QString& pill) const {
    auto* b = qobject_cast<ui::Box*>(shown(pill));
    return b && !b->look().background.empty();
  }
  // Returns the logged commands that start with the prefix, with "--json" removed, so expectations
  // list just the arguments that matter. The log grows through the whole test and is not cleared
  // between steps.
  std::vector<Args> runs(const Args& prefix) {
    std::vector<Args> out;
    for (Args r : log_.runs_of(prefix)) {
      std::erase(r, "--json");
      out.push_back(std::move(r));
    }
    return out;
  }
  // The id doubles as the label. The Save button appears once the first load is over, so waiting
  // for it means the dialog can be used. A timeout leaves this helper, not the calling test.
  void open_dialog(const std::string& id, const std::string& category) {
    d_->params.open_model_params(id, id, category);
    ASSERT_TRUE(wait([&] { return shown("params-save") != nullptr; }));
  }

  // Members are destroyed in reverse order, so the home directory, the environment and the log
  // outlive the desktop, and the desktop outlives the root view. Keep the last two at the end.
  TempHome home_;
  quorvex::testing::TempDir folder_;
  quorvex::testing::ScopedEnv scale_{"QUORVEX_STANDIN_TIME_SCALE", "0.05"};
  StandinArgLog log_;
  std::mutex mu_;
  std::vector<std::string> revealed_;
  std::unique_ptr<app::Desktop> d_;
  std::unique_ptr<app::RootView> root_;
};

TEST_F(ModelDialogs, MenuOpensClosesAndRemovesOnlyOnConfirm) {
  // One menu goes by related names: "more-btn-" starts its trigger's id, "more-" the key held in
  // the state and "menu-more-" the panel's id.
  const QString trigger = "more-btn-mine-chat-lumo-1.5b";
  ASSERT_TRUE(wait([&] { return shown(trigger) != nullptr; }));
  EXPECT_EQ(label_of(trigger), QStringLiteral("⋯"));
  click(trigger);
  EXPECT_EQ(d_->models.model_menu_open, "more-mine-chat-lumo-1.5b");
  ASSERT_TRUE(wait([&] { return shown("mdl-rm-chat-lumo-1.5b") != nullptr; }));
  QWidget* panel = shown("menu-more-mine-chat-lumo-1.5b");
  ASSERT_TRUE(panel);
  const QRect t(shown(trigger)->mapTo(root_.get(), QPoint(0, 0)), shown(trigger)->size());
  // The panel's geometry is relative to its own parent, while the anchor is mapped to the root
  // view. The two compare directly because the panel's parent starts at the root's origin. An
  // anchor whose top is at 100 puts the panel's top at 140.
  const QRect pr = panel->geometry();
  QWidget* anchor = shown(trigger)->parentWidget();
  const QRect a(anchor->mapTo(root_.get(), QPoint(0, 0)), anchor->size());
  EXPECT_EQ(pr.right(), a.right()) << "right-aligned with its container";
  EXPECT_EQ(pr.top(), a.top() + 40) << "an installed-list menu opens downward";
  (void)t;

  // Remove arms the confirmation in place; Cancel restores Remove; nothing is removed.
  click("mdl-rm-chat-lumo-1.5b");
  ASSERT_TRUE(wait([&] { return shown("mdl-rm-yes-chat-lumo-1.5b") && shown("mdl-rm-no-chat-lumo-1.5b"); }));
  EXPECT_EQ(label_of("mdl-rm-yes-chat-lumo-1.5b"), "Confirm");
  click("mdl-rm-no-chat-lumo-1.5b");
  ASSERT_TRUE(wait([&] { return shown("mdl-rm-chat-lumo-1.5b") != nullptr; }));
  EXPECT_TRUE(d_->models.model_menu_open) << "Cancel keeps the menu open";
  // The command log is the proof that no removal was asked for; the state alone would not show a
  // command already sent.
  EXPECT_TRUE(runs({"rm"}).empty());

  // A click outside closes the menu and drops a pending confirmation.
  click("mdl-rm-chat-lumo-1.5b");
  ASSERT_TRUE(d_->models.model_remove_confirm);
  click("models-popup-dismiss");
  EXPECT_FALSE(d_->models.model_menu_open);
  EXPECT_FALSE(d_->models.model_remove_confirm);
  ASSERT_TRUE(wait([&] { return !shown("menu-more-mine-chat-lumo-1.5b"); }));
  EXPECT_TRUE(runs({"rm"}).empty());

  // Remove, Confirm: the engine removes the model and the menu closes.
  click(trigger);
  ASSERT_TRUE(wait([&] { return shown("mdl-rm-chat-lumo-1.5b") != nullptr; }));
  click("mdl-rm-chat-lumo-1.5b");
  ASSERT_TRUE(wait([&] { return shown("mdl-rm-yes-chat-lumo-1.5b") != nullptr; }));
  click("mdl-rm-yes-chat-lumo-1.5b");
  // The menu closes with the click, before the engine has answered. The id of the model being
  // removed stays set until the removal ends, which is what the next line waits for.
  EXPECT_FALSE(d_->models.model_menu_open);
  ASSERT_TRUE(wait([&] { return !d_->models.removing_model_id; }));
  EXPECT_EQ(runs({"rm"}), (std::vector<Args>{{"rm", "lumo-1.5b"}}));
  // The desktop's own set of installed models must follow the removal, not just the engine's.
  EXPECT_FALSE(d_->models.installed_ids.count("lumo-1.5b"));
}

TEST_F(ModelDialogs, MenuEntriesOpenTheFolderTheDialogAndSwitchMenus) {
  ASSERT_TRUE(wait([&] { return shown("more-btn-mine-chat-lumo-1.5b") != nullptr; }));
  click("more-btn-mine-chat-lumo-1.5b");
  ASSERT_TRUE(wait([&] { return shown("mdl-open-chat-lumo-1.5b") != nullptr; }));
  // The folder has to exist, because canonical below throws for a missing path.
  std::filesystem::create_directories(folder_.path() / "lumo-1.5b");
  click("mdl-open-chat-lumo-1.5b");
  EXPECT_FALSE(d_->models.model_menu_open);
  {
    // The opener takes the same mutex, so the lock is held in its own block and released before
    // anything else can open a folder.
    std::lock_guard lock(mu_);
    ASSERT_EQ(revealed_.size(), 1u);
    // Compared in canonical form, since the temporary directory may be reached through a link.
    EXPECT_EQ(revealed_[0], std::filesystem::canonical(folder_.path() / "lumo-1.5b").string());
  }

  // Opening another menu closes the one open (one popup in the window); the
  // confirmation is held by model and shows in each of its menus.
  d_->models.toggle_model_popup("more-mine-chat-lumo-1.5b");
  d_->models.arm_remove("lumo-1.5b");
  d_->models.toggle_model_popup("more-mine-asr-echo-asr-small");
  redraw();
  EXPECT_FALSE(shown("menu-more-mine-chat-lumo-1.5b"));
  EXPECT_TRUE(d_->models.model_remove_confirm);
  d_->models.toggle_model_popup("more-mine-chat-lumo-1.5b");
  // Coming back to the first menu shows Confirm at once, without another click on Remove, because
  // the pending confirmation survived the switch.
  ASSERT_TRUE(wait([&] { return shown("mdl-rm-yes-chat-lumo-1.5b") != nullptr; }));

  click("mdl-params-chat-lumo-1.5b");
  EXPECT_FALSE(d_->models.model_menu_open);
  ASSERT_TRUE(d_->params.model_params);
  // The menu entry passes on the model's id, and the title checked below is built from the label
  // held by the dialog.
  EXPECT_EQ(d_->params.model_params->model_id, "lumo-1.5b");
  ASSERT_TRUE(wait([&] { return shown("params-save") != nullptr; }));
  EXPECT_EQ(label_of("params-title"), QString::fromStdString("Parameters · " + d_->params.model_params->label));
}

TEST_F(ModelDialogs, ImportedAndTunedMenusEditTheCapabilityRemoveAndTest) {
  // The fourth field, the category, is empty here. The row is still treated as chat, which is why
  // the ids below contain "imp-chat".
  d_->models.imported_models = {data::ImportedModel{"imp-1", "Mine", "", "", true, "/imp/mine.gguf", 0}};
  d_->models.ft_models = {data::FtModel{"ft-1", "Tuned", "lumo-1.5b", "chat", true, "/ft/tuned.gguf", 0}};
  d_->models.mine_tab = 2;
  ASSERT_TRUE(wait([&] { return shown("more-btn-imp-chat-imp-1") && shown("more-btn-my-chat-ft-1"); }));

  // The capability editor replaces the entries and Back restores them.
  click("more-btn-imp-chat-imp-1");
  ASSERT_TRUE(wait([&] { return shown("imp-capedit-chat-imp-1") != nullptr; }));
  EXPECT_TRUE(shown("imp-setdefault-chat-imp-1"));
  click("imp-capedit-chat-imp-1");
  ASSERT_TRUE(wait([&] { return shown("cap-back-imp-1") != nullptr; }));
  // The editor takes the place of the ordinary entries inside the same menu, so they must be gone
  // while it is open.
  EXPECT_FALSE(shown("imp-capedit-chat-imp-1"));
  EXPECT_TRUE(label_of("cap-chat-imp-1").contains(QStringLiteral("✓"))) << "an empty category is chat";
  EXPECT_FALSE(label_of("cap-asr-imp-1").contains(QStringLiteral("✓")));
  click("cap-back-imp-1");
  ASSERT_TRUE(wait([&] { return shown("imp-capedit-chat-imp-1") != nullptr; }));
  click("imp-capedit-chat-imp-1");
  ASSERT_TRUE(wait([&] { return shown("cap-asr-imp-1") != nullptr; }));
  click("cap-asr-imp-1");
  EXPECT_FALSE(d_->models.model_menu_open);
  // Choosing a capability closes both the menu and the editor, so the next opening starts with the
  // ordinary entries.
  EXPECT_FALSE(d_->models.cap_picker_open);
  ASSERT_TRUE(wait([&] { return !runs({"import", "set-capability"}).empty(); }));
  // The capability is set by file path, while the removal further down uses the record's id.
  EXPECT_EQ(runs({"import", "set-capability"}), (std::vector<Args>{{"import", "set-capability", "/imp/mine.gguf", "asr"}}));

  // Confirm in the imported menu closes it and removes by the record's id.
  ASSERT_TRUE(settle_background());
  // The row is put back after background work has ended; a list arriving late from the engine
  // could otherwise replace it.
  d_->models.imported_models = {data::ImportedModel{"imp-1", "Mine", "", "", true, "/imp/mine.gguf", 0}};
  click("more-btn-imp-chat-imp-1");
  ASSERT_TRUE(wait([&] { return shown("imp-rm-chat-imp-1") != nullptr; }));
  click("imp-rm-chat-imp-1");
  ASSERT_TRUE(wait([&] { return shown("imp-rm-yes-chat-imp-1") != nullptr; }));
  click("imp-rm-yes-chat-imp-1");
  EXPECT_FALSE(d_->models.model_menu_open);
  EXPECT_FALSE(d_->models.model_remove_confirm);
  ASSERT_TRUE(wait([&] { return !d_->models.removing_model_id; }));
  EXPECT_EQ(runs({"rm"}), (std::vector<Args>{{"rm", "imp-1"}}));

  // Confirm while another removal runs: this one is refused, and the menu
  // and its confirmation stay as they were.
  ASSERT_TRUE(settle_background());
  d_->models.imported_models = {data::ImportedModel{"imp-1", "Mine", "", "", true, "/imp/mine.gguf", 0}};
  d_->models.dismiss_remove_error();
  ASSERT_TRUE(wait([&] { return shown("more-btn-imp-chat-imp-1") != nullptr; }));
  click("more-btn-imp-chat-imp-1");
  ASSERT_TRUE(wait([&] { return shown("imp-rm-chat-imp-1") != nullptr; }));
  click("imp-rm-chat-imp-1");
  ASSERT_TRUE(wait([&] { return shown("imp-rm-yes-chat-imp-1") != nullptr; }));
  d_->models.removing_model_id = "lumo-8b";  // held by the test: no redraw of its own
  click("imp-rm-yes-chat-imp-1");
  // Delivers what the click may have queued, so a removal that was started after all would show up
  // in the checks below.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_TRUE(d_->models.model_menu_open);
  EXPECT_TRUE(d_->models.model_remove_confirm);
  EXPECT_TRUE(shown("imp-rm-yes-chat-imp-1")) << "the confirmation is still on the screen";
  // The single entry is the completed removal of "imp-1" from the step before, as the log still
  // holds it.
  EXPECT_EQ(runs({"rm"}).size(), 1u) << "no second removal while one runs";
  // No real removal is running that could clear the id set by the test, and the refused click left
  // the menu and confirmation open. All three are reset by hand before the next step.
  d_->models.removing_model_id.reset();
  d_->models.model_menu_open.reset();
  d_->models.model_remove_confirm.reset();
  d_->notify();

  // The tuned model's Confirm deletes the tuned model; Cancel first does nothing.
  ASSERT_TRUE(settle_background());
  d_->models.dismiss_remove_error();
  ASSERT_TRUE(wait([&] { return shown("more-btn-my-chat-ft-1") != nullptr; }));
  click("more-btn-my-chat-ft-1");
  ASSERT_TRUE(wait([&] { return shown("my-rm-chat-ft-1") != nullptr; }));
  click("my-rm-chat-ft-1");
  ASSERT_TRUE(wait([&] { return shown("my-rm-no-chat-ft-1") != nullptr; }));
  click("my-rm-no-chat-ft-1");
  ASSERT_TRUE(wait([&] { return shown("my-rm-chat-ft-1") != nullptr; }));
  // Tuned models are removed with a different command, so the log is searched for "finetune rm"
  // and not for "rm".
  EXPECT_TRUE(runs({"finetune", "rm"}).empty());
  click("my-rm-chat-ft-1");
  ASSERT_TRUE(wait([&] { return shown("my-rm-yes-chat-ft-1") != nullptr; }));
  click("my-rm-yes-chat-ft-1");
  EXPECT_FALSE(d_->models.model_menu_open);
  ASSERT_TRUE(wait([&] { return !runs({"finetune", "rm"}).empty(); }));
  EXPECT_EQ(runs({"finetune", "rm"}), (std::vector<Args>{{"finetune", "rm", "ft-1"}}));

  // The speed test closes the menu and tests the record's id (the row is
  // put back: the engine's list no longer has it).
  ASSERT_TRUE(settle_background());
  d_->models.ft_models = {data::FtModel{"ft-1", "Tuned", "lumo-1.5b", "chat", true, "/ft/tuned.gguf", 0}};
  ASSERT_TRUE(wait([&] { return shown("more-btn-my-chat-ft-1") != nullptr; }));
  // With a chat model of a memory tier in the catalog, the tuned row's menu
  // opens upward: its bottom 40 px above the container's bottom.
  d_->models.catalog[0].memoryTier = data::MemoryTier::Entry;
  click("more-btn-my-chat-ft-1");
  ASSERT_TRUE(wait([&] { return shown("my-chat-bench-ft-1") != nullptr; }));
  {
    // The container is again the trigger's parent, as for the downward menu. Both bottoms come
    // from QRect and are counted the same way, so a container bottom at 300 means a panel bottom
    // at 260.
    QWidget* anchor = shown("more-btn-my-chat-ft-1")->parentWidget();
    const QRect a(anchor->mapTo(root_.get(), QPoint(0, 0)), anchor->size());
    const QRect pr = shown("menu-more-my-chat-ft-1")->geometry();
    EXPECT_EQ(pr.bottom(), a.bottom() - 40);
    EXPECT_EQ(pr.right(), a.right());
  }
  click("my-chat-bench-ft-1");
  EXPECT_FALSE(d_->models.model_menu_open);
  EXPECT_EQ(d_->bench.bench_model, "ft-1");
  // Closes the speed test so that it does not stay open into TearDown.
  d_->bench.close_bench();
}

TEST_F(ModelDialogs, AValueThatDoesNotFitIsRefusedInlineAndKeptForCorrection) {
  open_dialog("lumo-1.5b", "chat");
  ASSERT_TRUE(wait([&] { return !d_->params.model_params->busy; }));
  // The rows cover text that is no number, a value below the minimum, one above the maximum and a
  // fraction where a whole number is needed. "0,7" shows that a comma is not taken as a decimal
  // point, and "1.1x" that the whole text must be a number, not just its start.
  struct Case {
    const char* key;
    const char* typed;
    const char* en;
  };
  const Case cases[] = {
      {"n-ctx", "abc", "Context window: \"abc\" won't do — enter a whole number of 1 or more"},
      {"n-ctx", "0", "Context window: \"0\" won't do — enter a whole number of 1 or more"},
      {"top-k", "2.5", "Top-k: \"2.5\" won't do — enter a whole number of 0 or more"},
      {"top-p", "1.5", "Top-p: \"1.5\" won't do — enter a number from 0 to 1"},
      {"temperature", "0,7", "Temperature: \"0,7\" won't do — enter a number of 0 or more"},
      {"repeat-penalty", "1.1x", "Repeat penalty: \"1.1x\" won't do — enter a number"},
  };
  for (const Case& c : cases) {
    ui::TextModel* in = d_->params.model_params->input(c.key);
    ASSERT_TRUE(in) << c.key;
    // The listed text is put back at the end of each round, so just one field is wrong at a time
    // and the message belongs to the key under test.
    const QString listed = in->text();
    in->set_text(QString::fromUtf8(c.typed));
    click("params-save");
    EXPECT_EQ(label_of("params-invalid"), QString::fromUtf8(c.en)) << c.key;
    EXPECT_EQ(in->text(), QString::fromUtf8(c.typed)) << "the typed value stays to be corrected";
    // The refusal happens within the click, so nothing needs to be waited for: the dialog is not
    // busy and no command was logged.
    EXPECT_FALSE(d_->params.model_params->busy);
    EXPECT_TRUE(runs({"config", "model", "set"}).empty()) << "nothing reached the engine: " << c.key;
    in->set_text(listed);
  }
  // The message is in the UI language.
  d_->params.model_params->input("n-ctx")->set_text("abc");
  click("params-save");
  tavorin_desktop::i18n::set_english(false);
  // A redraw without a second Save is enough to change the message's language, so the message must
  // not be stored as finished text.
  redraw();
  EXPECT_EQ(label_of("params-invalid"), QString::fromUtf8("上下文窗口：「abc」不是有效值，请填 1 或更大的整数"));
  tavorin_desktop::i18n::set_english(true);
  // Corrected, it is sent and the message goes.
  d_->params.model_params->input("n-ctx")->set_text(" 8192 ");
  click("params-save");
  ASSERT_TRUE(wait([&] { return label_of("params-save") == QString::fromUtf8("Saved ✓"); }));
  EXPECT_FALSE(shown("params-invalid"));
  // One command is logged although the dialog has many fields, so Save sends just those that
  // differ from the listing.
  EXPECT_EQ(runs({"config", "model", "set"}), (std::vector<Args>{{"config", "model", "set", "lumo-1.5b", "n-ctx", "8192"}}));
}

TEST_F(ModelDialogs, SaveCyclesItsLabelAndTheBackdropKeepsTheDialog) {
  open_dialog("lumo-1.5b", "chat");
  EXPECT_EQ(label_of("params-save"), "Save");
  QWidget* input = shown("param-temperature");
  ASSERT_TRUE(input);
  root_->activateWindow();
  input->setFocus();
  // The key is added to the listed "0.7", which gives the "0.75" awaited below.
  QTest::keyClicks(input, "5");
  ASSERT_TRUE(wait([&] { return d_->params.model_params->input("temperature")->text() == "0.75"; }));
  // Input keeps its text and focus across syncs.
  redraw();
  // The same widget must still be there after a redraw. A rebuilt one would lose the cursor and
  // the focus while the user types.
  EXPECT_EQ(shown("param-temperature"), input);
  // A window that is not on the screen may get no focus at all, so having no focused widget is
  // accepted as well.
  EXPECT_TRUE(input->hasFocus() || !QApplication::focusWidget()) << "no other input took the focus";

  // The engine's write waits at the stand-in's gate while the label is read.
  set_scenarios(home_, "config.model.set.hold\n");
  click("params-save");
  // Syncs the view directly instead of waiting, since the label has to be read while the write is
  // still held.
  root_->sync();
  EXPECT_EQ(label_of("params-save"), QString::fromUtf8("Saving…"));
  // Clearing the scenarios opens the gate, so the held write can finish and the label can move on
  // to "Saved".
  set_scenarios(home_, "");
  ASSERT_TRUE(wait([&] { return label_of("params-save") == QString::fromUtf8("Saved ✓"); }));
  EXPECT_EQ(runs({"config", "model", "set"}), (std::vector<Args>{{"config", "model", "set", "lumo-1.5b", "temperature", "0.75"}}));
  EXPECT_EQ(label_of("params-body").contains("Custom"), true) << "the source tag follows the listing";

  QWidget* scrim = shown("params-scrim");
  ASSERT_TRUE(scrim);
  // The point lies near the corner of the backdrop, clear of the dialog, so the click lands on the
  // backdrop itself.
  QTest::mouseClick(scrim, Qt::LeftButton, {}, QPoint(5, 5));
  redraw();
  EXPECT_TRUE(d_->params.model_params) << "a click on the backdrop keeps the dialog";
  click("params-close");
  EXPECT_FALSE(d_->params.model_params);
  ASSERT_TRUE(wait([&] { return !shown("params-scrim"); }));
}

TEST_F(ModelDialogs, AFailedFirstLoadShowsEmptyInputsTheErrorAndTheFooter) {
  d_->params.open_model_params("no-such-model", "x", "chat");
  // The sync draws the state right after opening, before the engine's answer has been handled,
  // which is when the loading text is on show.
  root_->sync();
  EXPECT_TRUE(shown("params-loading"));
  EXPECT_FALSE(shown("params-save")) << "no footer while the first load runs";
  ASSERT_TRUE(wait([&] { return shown("params-save") != nullptr; }));
  EXPECT_FALSE(shown("params-loading"));
  EXPECT_EQ(label_of("params-error"), "Failed: Can't reach the on-device engine");
  // The inputs exist even though nothing was listed, so the dialog stays usable with empty fields.
  EXPECT_EQ(d_->params.model_params->input("temperature")->text(), "");
  EXPECT_TRUE(shown("rst-temperature")) << "a key the engine did not list keeps its reset link";
  EXPECT_FALSE(label_of("params-body").contains("Factory")) << "... and has no source tag";
  EXPECT_TRUE(active("th-def")) << "no thinking row: Default";
}

// The pills and reset links act at once, without Save. On and Off each write a value, while
// Default sends a reset, which is why the log shows two sets and one reset for them.
TEST_F(ModelDialogs, ThinkingPillsAndResetLinks) {
  open_dialog("lumo-1.5b", "chat");
  EXPECT_TRUE(active("th-off")) << "the listed value false";
  click("th-on");
  // Waits for the pill and for the end of the write, so the next click does not arrive while the
  // dialog is busy.
  ASSERT_TRUE(wait([&] { return active("th-on") && !d_->params.model_params->busy; }));
  EXPECT_FALSE(active("th-off"));
  click("th-off");
  ASSERT_TRUE(wait([&] { return active("th-off") && !d_->params.model_params->busy; }));
  click("th-def");
  // Looks at the log as well as at the busy flag, because a dialog that is not busy does not by
  // itself prove that the reset was sent.
  ASSERT_TRUE(wait([&] { return !d_->params.model_params->busy && runs({"config", "model", "reset"}).size() == 1; }));
  EXPECT_EQ(runs({"config", "model", "set"}), (std::vector<Args>{{"config", "model", "set", "lumo-1.5b", "thinking", "true"},
                                                                  {"config", "model", "set", "lumo-1.5b", "thinking", "false"}}));
  EXPECT_EQ(runs({"config", "model", "reset"}), (std::vector<Args>{{"config", "model", "reset", "lumo-1.5b", "thinking"}}));

  // Sets a value other than the default, so that the reset below has a visible effect: the input
  // goes from "44" to "20".
  d_->params.model_params_set_one("top-k", std::string("44"));
  ASSERT_TRUE(wait([&] { return !d_->params.model_params->busy; }));
  EXPECT_EQ(d_->params.model_params->input("top-k")->text(), "44");
  click("rst-top-k");
  ASSERT_TRUE(wait([&] { return !d_->params.model_params->busy && d_->params.model_params->input("top-k")->text() == "20"; }));
  // The log already holds the reset of "thinking", so the last entry is the one to compare.
  EXPECT_EQ(runs({"config", "model", "reset"}).back(), (Args{"config", "model", "reset", "lumo-1.5b", "top-k"}));
  EXPECT_TRUE(shown("rst-n-ctx") && shown("rst-max-output-tokens")) << "every spec row has its reset link";
}

TEST_F(ModelDialogs, TranscriptionRowsPillsHintAndHotWords) {
  open_dialog("echo-asr-small", "asr");
  EXPECT_FALSE(shown("th-on"));
  // The ids combine the switch, the model and the choice. SetUp gives this model diarization,
  // punctuation and biasing, and those rows must be there together with the hot words.
  for (const char* id : {"wts-echo-asr-small-true", "diar-echo-asr-small-true", "punc-echo-asr-small-false",
                         "bias-echo-asr-small-true", "params-hotwords"})
    EXPECT_TRUE(shown(id)) << id;
  EXPECT_TRUE(active("wts-echo-asr-small-false"));
  EXPECT_FALSE(shown("params-wts-hint"));
  // The choice is held in the dialog until Save. The hint appears because the matching aligner is
  // in the catalog but not installed.
  click("wts-echo-asr-small-true");
  ASSERT_TRUE(wait([&] { return shown("params-wts-hint") != nullptr; }));
  EXPECT_TRUE(active("wts-echo-asr-small-true"));
  EXPECT_TRUE(label_of("params-wts-hint").contains("360MB")) << label_of("params-wts-hint").toStdString();
  click("wts-echo-asr-small-false");
  ASSERT_TRUE(wait([&] { return !shown("params-wts-hint"); }));
  // Going back to the original choice leaves nothing pending, instead of a pending "false" that
  // Save would have to write.
  EXPECT_FALSE(d_->params.model_params->pending_wts);

  // A model missing from the catalog has no transcription rows.
  open_dialog("sono-unknown", "asr");
  EXPECT_FALSE(shown("wts-sono-unknown-true"));
  EXPECT_FALSE(shown("bias-sono-unknown-true"));
  EXPECT_FALSE(shown("params-hotwords"));
}

TEST(ParamsView, Derivations) {
  // The tags "engine" and the empty string share the label of "builtin", so an absent source still
  // gets a label.
  struct Tag {
    const char* src;
    const char* key;
  } tags[] = {{"user", "models.params.src_user"}, {"factory", "models.params.src_factory"},
              {"builtin", "models.params.src_builtin"}, {"engine", "models.params.src_builtin"},
              {"", "models.params.src_builtin"}};
  for (const Tag& t : tags) EXPECT_EQ(vp::source_tag(t.src).label_key, t.key) << t.src;
  // Just the exact lower-case words "true" and "false" select On and Off. Other spellings, "1" and
  // a missing value fall back to Default.
  struct Think {
    std::optional<std::string> value;
    const char* pill;
  } thinks[] = {{"true", "on"}, {"false", "off"}, {"1", "def"}, {"TRUE", "def"}, {std::nullopt, "def"}};
  for (const Think& t : thinks) EXPECT_EQ(vp::thinking_active(t.value), t.pill) << t.value.value_or("(none)");
  // Busy is checked before saved: while a write runs the label says so, even if an earlier save
  // had succeeded.
  EXPECT_EQ(vp::save_label_key(true, true), "models.params.saving");
  EXPECT_EQ(vp::save_label_key(false, true), "models.params.saved");
  EXPECT_EQ(vp::save_label_key(false, false), "models.params.save");
}

// Calls the hint function on a bare desktop, with no window and no engine. Each step changes one
// piece of state and asks again.
TEST(ParamsView, AlignerHint) {
  TempHome home;
  tavorin_desktop::i18n::set_english(true);
  app::Desktop d(app::Prefs{});
  data::CatalogModel asr = catalog_model("echo-asr-small", Domain::Asr);
  asr.family = "echo";
  data::CatalogModel aligner = catalog_model("echo-align-base", Domain::Asr);
  aligner.family = "echo-align";
  aligner.companion = aligner.ready = true;
  // The link between the two models: the aligner lists "echo", which is the transcription model's
  // family.
  aligner.enhances = {"echo"};
  d.models.catalog = {asr, aligner};
  // Works the hint out anew on each call, so state changed between two checks takes effect without
  // a redraw.
  auto hint = [&] { return vp::aligner_hint(d, "echo-asr-small"); };
  ASSERT_TRUE(hint());
  EXPECT_TRUE(hint()->warning);
  EXPECT_EQ(hint()->text.find("~"), std::string::npos) << "no size for size_bytes 0: " << hint()->text;
  // Entry 1 is the aligner. Sizes are shown in decimal units: 1,500,000,000 bytes divided by
  // 1,000,000,000 is 1.5GB.
  d.models.catalog[1].size_bytes = 1'500'000'000;
  EXPECT_NE(hint()->text.find("1.5GB"), std::string::npos) << hint()->text;
  // A running download of the aligner turns the warning into a progress text, so the warning flag
  // goes as well.
  d.models.download_model = "echo-align-base";
  EXPECT_FALSE(hint()->warning);
  EXPECT_EQ(hint()->text, "⬇ Downloading the aligner…");
  d.models.download_model.reset();
  // A failed try says why, in the UI language, and how to try again.
  const std::string family = hint()->text.substr(hint()->text.find("Requires the ") + 13);
  // The 13 characters of "Requires the " were skipped above and the text is cut here before "
  // aligner", which leaves the displayed name. The expectations below then do not depend on how
  // that name is formed.
  const std::string name = family.substr(0, family.find(" aligner"));
  // The system's wording is not shown as it is: the hint recognises the read-only file system and
  // gives the reason in the UI language.
  d.models.download_error = tavorin_desktop::i18n::Msg::lit("rename: Read-only file system (os error 30)");
  // The failure is tied to a model id, so the hint reports it just when that id is the aligner's.
  d.models.download_error_model = "echo-align-base";
  EXPECT_TRUE(hint()->warning);
  EXPECT_EQ(hint()->text, "⚠ The " + name + " aligner could not be downloaded: the disk is read-only · tap Save to try again");
  tavorin_desktop::i18n::set_english(false);
  EXPECT_EQ(hint()->text, "⚠ " + name + " 对齐模型下载失败：磁盘只读 · 点保存后重试");
  tavorin_desktop::i18n::set_english(true);
  // This error has no wording of its own in the hint, so the sentence leaves the reason out and
  // still says how to try again.
  d.models.download_error = tavorin_desktop::i18n::Msg::lit("checksum mismatch");
  EXPECT_EQ(hint()->text, "⚠ The " + name + " aligner could not be downloaded · tap Save to try again");
  d.models.download_error_model = "echo-asr-small";
  EXPECT_NE(hint()->text.find("downloads after you tap Save"), std::string::npos) << "another model's failure";
  // With the aligner installed there is nothing left to ask for, so the hint is empty even though
  // an error is still recorded.
  d.models.installed_ids = {"echo-align-base"};
  EXPECT_FALSE(hint());
  // An id that is not in the catalog has no family to match, so it gets no hint either.
  EXPECT_FALSE(vp::aligner_hint(d, "other-model"));
}

}  // namespace

}  // namespace model_dialogs_window_test
