// The hardware self-check window: what its rows, drive list, reason text and
// controls derive from the record, and the window itself offscreen: its rows,
// its switches, the drive selection, the backdrop and Cancel, and the whole
// road from a frontier model's download through the window to the job onto
// the chosen drive, against the stand-in engine.
#include "desktop/tests/client/standin_server.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollArea>
#include <QTest>

#include <cstdlib>
#include <mutex>

#include "desktop/src/app/app.h"
#include "desktop/src/shell/root.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/engine/jobs.h"
#include "desktop/src/platform/dialogs.h"
#include "desktop/src/engine/import.h"
#include "desktop/src/views/selfcheck.h"
#include "desktop/tests/ui/ui_support.h"
#include "testsupport/temp_home.h"
#include "testsupport/qt_wait.h"

namespace selfcheck_window_test {

namespace {

namespace fs = std::filesystem;
namespace app = tavorin_desktop::app;
namespace data = tavorin_desktop::data;
namespace jobs = tavorin_desktop::jobs;
namespace platform = tavorin_desktop::platform;
namespace serve = tavorin_desktop::serve;
namespace ui = tavorin_desktop::ui;
namespace sc = tavorin_desktop::views::models;
using data::Domain;
using quorvex::testing::catalog_model;
using quorvex::testing::click_in;
using quorvex::testing::run_redraw;
using quorvex::testing::shown_in;
using quorvex::testing::text_in;
using quorvex::testing::set_scenarios;
using quorvex::testing::settle_background;
using quorvex::testing::TempDir;
using quorvex::testing::TempHome;
using I = app::SelfCheckItem;

// The id also forms the display name and the mount point, so volume("a", "online") is mounted at
// "/media/a". The drive-row test checks mount_point against that same pattern, so the two must
// change together.
serve::VolumeChoice volume(const std::string& id, const std::string& status, bool is_default = false) {
  return {id, "Drive " + id, status, "/media/" + id, is_default};
}

// A record with every condition of the download met; cases take one away.
app::FrontierSelfCheck ready() {
  app::FrontierSelfCheck c;
  c.model_id = "lumo-72b";
  // Cases below edit these rows by position: index 0 is the memory row and index 2 the write-speed
  // row. A new row has to go at the end, or those cases would change the wrong condition.
  c.items = {{"memory", "", true, false}, {"volume_space", "", true, false}, {"download_eligible", "", true, false}};
  c.volumes = {volume("a", "online")};
  c.selected_volume = "a";
  c.checks_passed = c.risk_acknowledged = c.volume_checks_ok = true;
  return c;
}

// ---- derivations ---------------------------------------------------------------------

TEST(SelfCheckText, RowsGroupMarkAndLabelInTheEnginesOrder) {
  // The input mixes machine rows and drive rows on purpose, so the test can tell a stable split
  // from a sorted one. The last two values of a row are its ok and pending flags.
  const std::vector<I> items = {
      {"volume_fs", "exFAT", true, false},  {"memory", "48 GB", true, false},
      {"risk_ack", "", false, false},       {"download_eligible", "", true, true},
      {"volume_weird", "", false, false},   {"runtime_profile", "", false, false},
      {"thermals", "hot", false, true},     {"volume_space", "", false, false},
  };
  const sc::CheckGroups g = sc::check_groups(items);
  auto ids = [](const std::vector<sc::CheckRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
  };
  // An id with no label of its own still gets a row: "thermals" lands with the machine rows and
  // "volume_weird" with the drive rows. "risk_ack" is missing from both lists, because the window
  // offers it as a switch and not as a check.
  EXPECT_EQ(ids(g.machine), (std::vector<std::string>{"memory", "thermals"}));
  EXPECT_EQ(ids(g.drive), (std::vector<std::string>{"volume_fs", "download_eligible", "volume_weird",
                                                    "runtime_profile", "volume_space"}));
  struct Case {
    std::string id;
    sc::Mark mark;
    const char* label_key;
  } cases[] = {
      {"volume_fs", sc::Mark::Ok, "models.selfcheck.check_volume_fs"},
      {"download_eligible", sc::Mark::Pending, "models.selfcheck.check_download_eligible"},  // pending wins over ok
      {"volume_weird", sc::Mark::Failed, "models.selfcheck.check_other"},
      {"runtime_profile", sc::Mark::Failed, "models.selfcheck.check_runtime_profile"},
      {"thermals", sc::Mark::Pending, "models.selfcheck.check_other"},
      {"memory", sc::Mark::Ok, "models.selfcheck.check_memory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // The search covers both groups, so the table need not say where a row belongs. Grouping is
    // already settled by the two list comparisons above, and the assertion after the loops stops
    // the test before a null row is read.
    const sc::CheckRow* row = nullptr;
    for (const auto* list : {&g.machine, &g.drive})
      for (const auto& r : *list)
        if (r.id == c.id) row = &r;
    ASSERT_TRUE(row);
    EXPECT_EQ(row->mark, c.mark);
    EXPECT_EQ(row->label_key, c.label_key);
  }
}

TEST(SelfCheckText, DriveRowsSelectionClicksAndStatusTags) {
  app::FrontierSelfCheck c;
  c.volumes = {volume("a", "online"), volume("b", "online"), volume("c", "identity_conflict"),
               volume("d", "unavailable"), volume("e", "read_only"), volume("f", "ejected")};
  // The wanted rows below match the volumes by index. Drive "a" takes no click because it is
  // already selected, "b" is online and free to choose, and the other four are barred by their
  // status. "ejected" has no tag of its own and falls to the general offline one.
  c.selected_volume = "a";
  const auto rows = sc::drive_rows(c);
  ASSERT_EQ(rows.size(), 6u);
  struct Case {
    bool selected, clickable;
    const char* tag;
  } want[] = {
      {true, false, ""},
      {false, true, ""},
      {false, false, "models.selfcheck.vol_st_conflict"},
      {false, false, "models.selfcheck.vol_st_unavailable"},
      {false, false, "models.selfcheck.vol_st_readonly"},
      {false, false, "models.selfcheck.vol_offline"},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].id);
    EXPECT_EQ(rows[i].selected, want[i].selected);
    EXPECT_EQ(rows[i].clickable, want[i].clickable);
    EXPECT_EQ(rows[i].tag_key, want[i].tag);
    EXPECT_EQ(rows[i].mount_point, "/media/" + rows[i].id);
  }
  // A selected drive that went offline keeps its tag and takes no click.
  c.selected_volume = "d";
  const auto again = sc::drive_rows(c);
  EXPECT_TRUE(again[3].selected);
  EXPECT_FALSE(again[3].clickable);
  EXPECT_EQ(again[3].tag_key, "models.selfcheck.vol_st_unavailable");
  // Drive "a" took no click while it was selected and takes one now, so a row's clickability comes
  // from its being online and not the current selection.
  EXPECT_TRUE(again[0].clickable);
}

TEST(SelfCheckText, ReasonLinesAndWhatTheAreasOffer) {
  const std::string memory = "models.selfcheck.blocked_memory", volume_k = "models.selfcheck.need_volume",
                    ack = "models.selfcheck.need_ack", slow = "models.selfcheck.blocked_slow_speed";
  // Builds a new ready() record for each case and applies one change to it, so no case sees what
  // another took away.
  auto with = [](auto change) {
    app::FrontierSelfCheck c = ready();
    change(c);
    return c;
  };
  // Both flags must be false for a drive to count as slow. The pending case in the table has ok
  // false as well, yet gives no slow reason, because its speed is not known yet.
  auto slow_drive = [](app::FrontierSelfCheck& c) { c.items[2] = {"download_eligible", "20 MB/s", false, false}; };
  // The reason lines and the download verdict come from two separate functions and need not agree.
  // Without a memory row the memory reason shows while the download stays allowed; a failed engine
  // verdict or a running speed test blocks the download with no reason line at all.
  struct Case {
    const char* name;
    app::FrontierSelfCheck c;
    std::vector<std::string> reasons;
    bool enabled;
  } cases[] = {
      {"everything met", ready(), {}, true},
      {"memory failed wins over the rest", with([](auto& c) {
         // Three conditions fail at once here, yet the one expected line is the memory one:
         // picking a drive or ticking a box cannot help a machine with too little memory.
         c.items[0].ok = false;
         c.volume_checks_ok = c.risk_acknowledged = false;
       }), {memory}, false},
      {"no memory row", with([](auto& c) { c.items.erase(c.items.begin()); }), {memory}, true},
      {"drive not checked", with([](auto& c) { c.volume_checks_ok = false; }), {volume_k}, false},
      {"risk not acknowledged", with([](auto& c) { c.risk_acknowledged = false; }), {ack}, false},
      {"slow drive", with(slow_drive), {slow}, false},
      {"slow drive acknowledged", with([&](auto& c) {
         slow_drive(c);
         c.slow_speed_acknowledged = true;
       }), {}, true},
      {"slow drive, risk not acknowledged", with([&](auto& c) {
         // With two reasons the order is fixed, the risk line before the slow-drive line. The
         // window test relies on the same order in its joined text.
         slow_drive(c);
         c.risk_acknowledged = false;
       }), {ack, slow}, false},
      {"pending write speed is not slow", with([](auto& c) { c.items[2] = {"download_eligible", "", false, true}; }),
       {}, true},
      {"engine's verdict failed", with([](auto& c) { c.checks_passed = false; }), {}, false},
      {"speed test running", with([](auto& c) { c.probing = true; }), {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sc::reason_keys(c.c), c.reasons);
    EXPECT_EQ(app::self_check_allows_download(c.c), c.enabled);
  }

  // The two areas do not block each other equally. A running drive check mutes the speed test,
  // while a running speed test leaves the register button in place.
  struct AreaCase {
    const char* name;
    bool selected, busy, probing;
    sc::Area reg, speed;
  } areas[] = {
      {"idle with a drive", true, false, false, sc::Area::Button, sc::Area::Button},
      {"idle without a drive", false, false, false, sc::Area::Button, sc::Area::Muted},
      {"drive check running", true, true, false, sc::Area::Busy, sc::Area::Muted},
      {"speed test running", true, false, true, sc::Area::Button, sc::Area::Busy},
  };
  for (const auto& a : areas) {
    SCOPED_TRACE(a.name);
    app::FrontierSelfCheck c = ready();
    if (!a.selected) c.selected_volume.reset();
    c.volume_busy = a.busy;
    c.probing = a.probing;
    EXPECT_EQ(sc::register_area(c), a.reg);
    EXPECT_EQ(sc::speed_area(c), a.speed);
  }
}

// ---- the window ------------------------------------------------------------------------

class SelfCheckWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The window tests compare literal English text, so the language is set here and not left to
    // what an earlier test chose.
    tavorin_desktop::i18n::set_english(true);
    dialogs_ = std::make_shared<platform::ScriptedDialogs>();
    platform::set_dialogs(dialogs_);
    app::install_views();
    d_ = std::make_unique<app::Desktop>(app::Prefs{});
    // Scales the controller's timed steps to a twentieth, so a step of one second takes 50 ms.
    d_->time = std::make_shared<app::TimeSource>(0.05);
    d_->account.signed_in = true;
    auto frontier = catalog_model("lumo-72b", Domain::Chat);
    // The frontier flag is what sends this model's download through the self-check window. The
    // last test depends on it when it starts the download by id.
    frontier.frontier = true;
    frontier.experimental = false;
    d_->models.catalog = {catalog_model("lumo-8b", Domain::Chat), frontier};
    root_ = std::make_unique<app::RootView>(*d_);
    root_->resize(1120, 760);
    root_->show();
  }
  void TearDown() override {
    // The order matters. The download is cancelled and background work gets time to land while the
    // controller still exists; then the root view goes before the Desktop it refers to, and the
    // scripted dialogs are taken out last.
    d_->models.cancel_download();
    settle_background();
    root_.reset();
    d_.reset();
    platform::set_dialogs(nullptr);
  }
  bool wait(const std::function<bool()>& pred, int ms = 15000) {
    // Redraws before every look at the predicate, so a condition on widgets sees the current state
    // and not the last rendered one. The time is an upper limit, not a fixed delay.
    return quorvex::testing::wait_for([&] {
      redraw();
      return pred();
    }, ms);
  }
  void redraw() { run_redraw(); }
  QWidget* shown(const QString& id) { return shown_in(root_.get(), id); }
  // Clicks near the top left corner of the element. This helper adds no failure of its own when
  // click_in returns false, so tests check the state after a click instead of trusting that it
  // landed.
  void click(const QString& id) {
    if (click_in(root_.get(), id, QPoint(4, 4))) redraw();
  }
  QString text_of(const QString& id) { return text_in(root_.get(), id); }
  // The element ids of the visible rows inside a list.
  std::vector<std::string> rows_in(const QString& list) {
    // A hidden or absent list gives an empty result. Looking at direct children keeps boxes nested
    // inside a row from being counted as rows of their own.
    std::vector<std::string> out;
    if (QWidget* l = shown(list))
      for (auto* b : l->findChildren<ui::Box*>(QString(), Qt::FindDirectChildrenOnly))
        if (b->isVisibleTo(root_.get())) out.push_back(b->objectName().toStdString());
    return out;
  }
  // Puts a finished record straight into the state, without a download or an engine check. The
  // notify and the redraw are both needed before a test may query widgets.
  void open(app::FrontierSelfCheck c) {
    d_->models.frontier_selfcheck = std::move(c);
    d_->notify();
    redraw();
  }
  app::ModelsState& m() { return d_->models; }

  TempHome home_;
  quorvex::testing::ScopedEnv scale_{"QUORVEX_STANDIN_TIME_SCALE", "0.05"};
  std::shared_ptr<platform::ScriptedDialogs> dialogs_;
  std::unique_ptr<app::Desktop> d_;
  std::unique_ptr<app::RootView> root_;
};

TEST_F(SelfCheckWindow, RowsSwitchesAndReasonFollowTheRecord) {
  EXPECT_FALSE(shown("selfcheck-scrim")) << "no record, no window";
  app::FrontierSelfCheck c = ready();
  // These rows cover the marks the window must tell apart: met, still pending and failed. The last
  // one, "risk_ack", must not appear among the rows compared further down.
  c.items = {{"memory", "48 GB", true, false},       {"volume_space", "500 GB free", true, false},
             {"runtime_profile", "", true, true},    {"download_eligible", "20 MB/s, slow", false, false},
             {"risk_ack", "", false, false}};
  c.volumes = {volume("a", "online"), volume("b", "online"), volume("c", "read_only")};
  c.risk_acknowledged = false;
  c.experimental = false;
  open(c);
  ASSERT_TRUE(shown("selfcheck-scrim"));
  EXPECT_EQ(text_of("selfcheck-title"), "Pre-download check · lumo-72b");
  // The rows take room in the card, also after a rebuild in the shown
  // window: rows added then are measured once they show, not while hidden.
  auto rows_have_room = [&] {
    // Being shown is not enough, since a row can be visible with no height or scrolled out of
    // sight. The memory row is mapped into the viewport's coordinates and must overlap it, and the
    // viewport itself must be taller than 200 pixels.
    auto* scroll = qobject_cast<QScrollArea*>(shown("selfcheck-scroll"));
    QWidget* memory_row = shown("check-memory");
    return scroll && memory_row && scroll->viewport()->height() > 200 &&
           scroll->viewport()->rect().intersects(
               QRect(memory_row->mapTo(scroll->viewport(), QPoint()), memory_row->size()));
  };
  EXPECT_TRUE(wait(rows_have_room));
  // Two toggles force two rebuilds and bring the risk flag back to false, which the reason text
  // further down depends on. An odd number of rounds would break those checks.
  for (int i = 0; i < 2; ++i) {
    m().toggle_selfcheck_risk();
    redraw();
    EXPECT_TRUE(wait(rows_have_room));
  }
  EXPECT_EQ(rows_in("selfcheck-machine"), (std::vector<std::string>{"check-memory"}));
  EXPECT_EQ(rows_in("selfcheck-drive-checks"),
            (std::vector<std::string>{"check-volume_space", "check-runtime_profile", "check-download_eligible"}));
  // The element id tells a row's state, not always its drive: "a" appears as "vol-selected", "b"
  // as "vol-b", and the read-only "c" as "vol-unavailable". The button for adding a drive is the
  // last box in the same list.
  EXPECT_EQ(rows_in("selfcheck-drives"),
            (std::vector<std::string>{"vol-selected", "vol-b", "vol-unavailable", "selfcheck-pick-volume"}));
  EXPECT_TRUE(shown("selfcheck-speed-probe"));
  EXPECT_FALSE(shown("selfcheck-notice"));
  // Not the experimental build: the stable risk text.
  auto* risk_row = shown("selfcheck-risk-ack-row");
  ASSERT_TRUE(risk_row);
  EXPECT_TRUE(risk_row->findChild<ui::Text*>()->text().startsWith("I understand: this is an XL model"));

  // Risk not acknowledged and a slow drive: two reason lines, no download.
  EXPECT_EQ(text_of("selfcheck-reason"),
            "Please acknowledge the risk first\nThe selected drive is slow — pick a faster one, or check "
            "\"download anyway\" above");
  // The muted and the live download button carry different ids, so the tests see a blocked
  // download as one element present and the other absent.
  EXPECT_TRUE(shown("selfcheck-download-muted"));
  EXPECT_FALSE(shown("selfcheck-download"));

  // Each switch flips the stored flag, whatever the switch showed.
  click("selfcheck-risk-ack");
  EXPECT_TRUE(m().frontier_selfcheck->risk_acknowledged);
  // The switch is looked up again after the click, because the redraw may have rebuilt the row and
  // left an older pointer dangling.
  EXPECT_TRUE(qobject_cast<ui::Switch*>(shown("selfcheck-risk-ack"))->isChecked());
  EXPECT_EQ(text_of("selfcheck-reason"),
            "The selected drive is slow — pick a faster one, or check \"download anyway\" above");
  click("selfcheck-slow-speed-ack");
  EXPECT_TRUE(m().frontier_selfcheck->slow_speed_acknowledged);
  EXPECT_FALSE(shown("selfcheck-reason"));
  ASSERT_TRUE(shown("selfcheck-download"));
  // Withdrawing the risk acknowledgement takes the download away again, although the slow-drive
  // one is still given. Both are needed at the same time.
  click("selfcheck-risk-ack");
  EXPECT_FALSE(m().frontier_selfcheck->risk_acknowledged);
  EXPECT_FALSE(shown("selfcheck-download"));

  // A notice, an empty drive list and a running check.
  c = ready();
  // A literal message is shown as it stands, so its Chinese text appears unchanged in the English
  // window. A keyed message would follow the language.
  c.notice = tavorin_desktop::i18n::Msg::lit("无法写入盘标记");
  c.volumes.clear();
  c.selected_volume.reset();
  c.volume_busy = true;
  open(c);
  EXPECT_EQ(text_of("selfcheck-notice"), QString::fromUtf8("无法写入盘标记"));
  EXPECT_TRUE(shown("selfcheck-vol-empty"));
  EXPECT_TRUE(shown("selfcheck-checking"));
  // A running drive check replaces the register button with the checking line, so a second
  // registration cannot be started from here.
  EXPECT_FALSE(shown("selfcheck-pick-volume"));
  EXPECT_TRUE(shown("selfcheck-speed-muted"));
  EXPECT_FALSE(shown("selfcheck-slow-speed-ack")) << "no slow drive";

  // The language shows at the next render.
  tavorin_desktop::i18n::set_english(false);
  d_->notify();
  redraw();
  EXPECT_EQ(text_of("selfcheck-title"), QString::fromUtf8("下载前自检 · lumo-72b"));
  tavorin_desktop::i18n::set_english(true);
}

TEST_F(SelfCheckWindow, BackdropKeepsItCancelClosesItAndLateSwitchesDoNothing) {
  open(ready());
  QWidget* scrim = shown("selfcheck-scrim");
  ASSERT_TRUE(scrim);
  // The point is near the scrim's corner, away from the card, so the click reaches the backdrop
  // itself. It must not throw away a check in progress.
  QTest::mouseClick(scrim, Qt::LeftButton, {}, QPoint(5, 5));
  redraw();
  EXPECT_TRUE(m().frontier_selfcheck);
  EXPECT_TRUE(shown("selfcheck-scrim"));
  click("selfcheck-cancel");
  EXPECT_FALSE(m().frontier_selfcheck);
  EXPECT_FALSE(shown("selfcheck-scrim"));
  // A switch event can arrive after Cancel has cleared the record. The toggles then must neither
  // read the empty optional nor create a new record, which would reopen the window.
  m().toggle_selfcheck_risk();
  m().toggle_selfcheck_slow();
  EXPECT_FALSE(m().frontier_selfcheck);
}

// From the download of a frontier model to the job onto the chosen drive,
// through the window's own controls.
TEST_F(SelfCheckWindow, AFrontierDownloadGoesThroughTheWindowOntoTheChosenDrive) {
  set_scenarios(home_,
                "machine.memory-gb=128\ndownload.check.external\ndownload.check.free-gb=500\n"
                "download.check.speed=40\n");
  // Two drives registered already, the second one the default.
  TempDir first, second;
  for (const TempDir* t : {&first, &second}) ASSERT_TRUE(serve::register_frontier_volume(t->path().string()).ok());
  std::vector<serve::VolumeChoice> vols = serve::frontier_volumes();
  ASSERT_EQ(vols.size(), 2u);

  // The spawner may be called away from the test's thread, so the recorded arguments are guarded
  // here and locked again when they are read at the end.
  std::mutex mu;
  std::vector<std::vector<std::string>> spawned;
  d_->jobs.runner.set_spawner([&](const jobs::JobSpec& spec) -> quorvex::Result<jobs::Started> {
    std::lock_guard lock(mu);
    spawned.push_back(spec.args);
    // Returning an error means no download process starts. The arguments are already recorded by
    // then, and the failed start lets the download loop end, which the wait near the end relies
    // on.
    return quorvex::Error("not started in this test");
  });

  m().download_model_inner("lumo-72b");
  ASSERT_TRUE(wait([&] { return shown("selfcheck-scrim") != nullptr; }));
  EXPECT_FALSE(m().download_model) << "the window holds the download, not the loop";
  // The default drive is chosen and checked at once.
  std::string chosen;
  // The default is looked up through its flag, since the order in which frontier_volumes lists the
  // drives is not something this test should depend on.
  for (const auto& v : vols)
    if (v.is_default) chosen = v.id;
  ASSERT_FALSE(chosen.empty());
  EXPECT_EQ(m().frontier_selfcheck->selected_volume, chosen);
  ASSERT_TRUE(wait([&] { return !m().frontier_selfcheck->volume_busy; }));
  EXPECT_TRUE(m().frontier_selfcheck->volume_checks_ok);
  EXPECT_TRUE(m().frontier_selfcheck->checks_passed);
  EXPECT_TRUE(shown("selfcheck-pick-volume"));

  // The other drive: a click selects and rechecks it.
  std::string other;
  for (const auto& v : vols)
    if (v.id != chosen) other = v.id;
  click(QString::fromStdString("vol-" + other));
  EXPECT_EQ(m().frontier_selfcheck->selected_volume, other);
  // Waits for the speed button as well as for the end of the check, because the speed area is
  // muted while a drive check runs and a click would then find no button.
  ASSERT_TRUE(wait([&] { return !m().frontier_selfcheck->volume_busy && shown("selfcheck-speed-probe"); }));

  // The speed test finds it slow (40 MB/s): the slow-drive switch appears.
  click("selfcheck-speed-probe");
  ASSERT_TRUE(wait([&] { return shown("selfcheck-slow-speed-ack") != nullptr; }));
  click("selfcheck-risk-ack");
  // The risk is acknowledged at this point but the slow drive is not, so the download must still
  // be held back.
  EXPECT_FALSE(shown("selfcheck-download"));
  click("selfcheck-slow-speed-ack");
  ASSERT_TRUE(shown("selfcheck-download"));
  click("selfcheck-download");
  EXPECT_FALSE(m().frontier_selfcheck);
  EXPECT_FALSE(shown("selfcheck-scrim"));
  // The window closes at once, while the download attempt ends later. Reading the spawn record
  // before download_model is cleared could find it empty.
  ASSERT_TRUE(wait([&] { return !m().download_model; }));
  std::lock_guard lock(mu);
  ASSERT_EQ(spawned.size(), 1u);
  // The job names the drive by its registered id, not by its path, and it must be the drive
  // clicked last and not the default.
  EXPECT_EQ(spawned[0], (std::vector<std::string>{"download", "lumo-72b", "--to", other, "-y"}));
}

}  // namespace

}  // namespace selfcheck_window_test
