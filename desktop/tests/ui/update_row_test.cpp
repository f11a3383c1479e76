// The settings page's update row: which step it offers by the update state,
// the message line, and that each button reaches its controller method.
#include "desktop/src/views/update_row.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "desktop/src/app/app.h"
#include "desktop/tests/client/lang_guard.h"
#include "desktop/tests/ui/ui_support.h"
#include "testsupport/temp_home.h"
#include "testsupport/qt_wait.h"

namespace update_row_test {

using namespace tavorin_desktop;
using views::update_row::Step;
namespace up = tavorin_desktop::updater;

namespace {

// The order of the checks is the rule here: busy beats installed, installed beats a staged
// installer, and that beats a found release.
TEST(UpdateRow, StepTable) {
  struct Case {
    bool busy, installed, installer, release;
    Step want;
  };
  // Going down, each row clears one more flag from the left, so the first flag still set must
  // decide. With installer and release both set, as in the third row, Install is wanted, not
  // Download.
  const Case cases[] = {
      {true, true, true, true, Step::Working},  // no button while a step runs
      {false, true, true, true, Step::Restart},  // an installed update wins over a staged one
      {false, false, true, true, Step::Install},
      {false, false, false, true, Step::Download},
      {false, false, false, false, Step::Check},
  };
  // The four flags are streamed after the check, so a failure names the row it came from.
  for (const Case& c : cases)
    EXPECT_EQ(views::update_row::step(c.busy, c.installed, c.installer, c.release), c.want)
        << c.busy << c.installed << c.installer << c.release;
}

// Counts the update steps the buttons start; every step fails at once, the
// check only once its gate opens.
struct Counted {
  int checks = 0, downloads = 0, installs = 0, restarts = 0;
  // Shared, because the check step keeps its own copy while the test opens the gate through this
  // one.
  std::shared_ptr<quorvex::testing::Gate> gate = std::make_shared<quorvex::testing::Gate>();
  std::shared_ptr<const app::UpdateOps> ops() {
    auto o = std::make_shared<app::UpdateOps>();
    // The steps hold a bare pointer to this object, so it must outlive them. The count goes up
    // only after the gate opens, so a test reads it once the busy flag has dropped.
    o->check = [this, g = gate] {
      g->pass();
      ++checks;
      // No value plus a text is a failed answer; the text is what the row's message line shows.
      return up::Answer<up::CheckOutcome>{std::nullopt, "offline"};
    };
    o->staging_dir = [] { return std::filesystem::path("/nowhere"); };
    o->download = [this](const up::Release&, const std::filesystem::path&, const up::Progress&) {
      ++downloads;
      return up::Answer<std::filesystem::path>{std::nullopt, "offline"};
    };
    o->install = [this](const std::filesystem::path&) {
      ++installs;
      return up::Answer<std::filesystem::path>{std::nullopt, "disk full"};
    };
    o->launch = [](const std::filesystem::path&) { return up::Answer<bool>{std::nullopt, "no"}; };
    o->restart = [this] {
      ++restarts;
      return up::Answer<bool>{std::nullopt, "no restart"};
    };
    // Does nothing, so the test process keeps running whatever a step asks for.
    o->quit = [](int) {};
    return o;
  }
};

// One row is taken through its states in order. Because every scripted step fails, the test sets
// by hand the result that a successful step would have left, then notifies so the row follows.
TEST(UpdateRow, ShowsTheStepAndCallsIt) {
  quorvex::testing::LangGuard lang(true);
  quorvex::testing::TempHome home;
  // Declared before the desktop, so it is destroyed after it; the steps point into it.
  Counted counted;
  app::Desktop d{app::Prefs{}};
  // Set before any click, so the buttons reach the scripted steps and not the real updater.
  d.update.ops = counted.ops();
  std::unique_ptr<views::update_row::Row> row(views::update_row::make(d));
  // The row still counts as visible for isVisible, though nothing appears on the screen.
  row->setAttribute(Qt::WA_DontShowOnScreen);
  row->resize(600, 80);
  row->show();
  auto visible = [&](const char* id) {
    auto* w = row->findChild<QWidget*>(QString::fromUtf8(id));
    return w && w->isVisible();
  };
  auto label = [&](const char* id) {
    return ui::button_label(row->findChild<ui::Box*>(QString::fromUtf8(id)))->text();
  };

  EXPECT_TRUE(visible("update-check"));
  EXPECT_EQ(label("update-check"), "Check for updates");
  EXPECT_EQ(row->message_shown(), "");
  // The check stops at the closed gate, which holds the busy state still while the next two lines
  // look at it.
  QTest::mouseClick(row->findChild<QWidget*>("update-check"), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_TRUE(visible("update-working"));  // busy: the text, no button
  EXPECT_FALSE(visible("update-check"));
  counted.gate->open();
  // Asserted, so that a step which does not finish ends the test before its count is read.
  ASSERT_TRUE(quorvex::testing::wait_for([&] { return !d.update.update_busy; }, 10000));
  QApplication::processEvents();
  EXPECT_EQ(counted.checks, 1);
  EXPECT_EQ(row->message_shown(), "offline");

  d.update.update_found = up::Release{"0.5.1", "https://h/x", std::nullopt};
  d.notify();
  QApplication::processEvents();
  EXPECT_EQ(row->shown(), Step::Download);
  EXPECT_EQ(label("update-download"), "Download v0.5.1");
  QTest::mouseClick(row->findChild<QWidget*>("update-download"), Qt::LeftButton);
  ASSERT_TRUE(quorvex::testing::wait_for([&] { return !d.update.update_busy; }, 10000));
  EXPECT_EQ(counted.downloads, 1);

  d.update.update_installer = "/s/q.tar";
  d.notify();
  QApplication::processEvents();
  EXPECT_TRUE(visible("update-install"));
  EXPECT_EQ(label("update-install"), "Restart to install");
  QTest::mouseClick(row->findChild<QWidget*>("update-install"), Qt::LeftButton);
  ASSERT_TRUE(quorvex::testing::wait_for([&] { return !d.update.update_busy; }, 10000));
  QApplication::processEvents();
  EXPECT_EQ(counted.installs, 1);
  EXPECT_EQ(row->message_shown(), "disk full");
  EXPECT_TRUE(visible("update-install"));  // the installer stays offered

  // The installer is still set from the step before, so this also shows Restart winning over
  // Install in the live row.
  d.update.update_installed = "0.5.1";
  d.notify();
  QApplication::processEvents();
  EXPECT_TRUE(visible("update-restart-settings"));
  EXPECT_FALSE(visible("update-install"));
  QTest::mouseClick(row->findChild<QWidget*>("update-restart-settings"), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(counted.restarts, 1);
  EXPECT_EQ(row->message_shown(), "no restart");
  // Background work must end before the row, the desktop and the counters go out of scope.
  quorvex::testing::settle_background();
}

}  // namespace

}  // namespace update_row_test
