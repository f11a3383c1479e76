// An engine that answers nothing: every command hangs until it is killed. The
// window still shows its first frame at once, and the commands it still waits
// for end with it.
#include "desktop/tests/client/standin_server.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <algorithm>
#include <chrono>

#include "desktop/src/app/app.h"
#include "desktop/src/shell/window.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/engine/cmd.h"
#include "desktop/src/system/process.h"
#include "desktop/tests/ui/ui_support.h"
#include "testsupport/pids.h"
#include "testsupport/temp_home.h"
#include "testsupport/qt_wait.h"

namespace hung_engine_test {

using namespace tavorin_desktop;
using namespace std::chrono_literals;
using quorvex::testing::set_scenarios;
using quorvex::testing::TempHome;

namespace {

// Notes the first paint of any widget of `window`.
class FirstPaint : public QObject {
 public:
  explicit FirstPaint(QWidget* window) : window_(window) { qApp->installEventFilter(this); }
  ~FirstPaint() override { qApp->removeEventFilter(this); }
  std::optional<std::chrono::steady_clock::time_point> at;
  // The start-up status read was still out when the frame was painted.
  std::optional<int> reads_then;
  std::function<int()> reads;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (!at && e->type() == QEvent::Paint) {
      auto* w = qobject_cast<QWidget*>(o);
      if (w && w->window() == window_) {
        at = std::chrono::steady_clock::now();
        if (reads) reads_then = reads();
      }
    }
    return false;
  }

 private:
  QWidget* window_;
};

}  // namespace

TEST(HungEngine, TheFirstFrameWaitsOnNoCommand) {
  TempHome home;
  quorvex::testing::use_unused_port();  // nothing listens; no engine of the user's is reached
  set_scenarios(home, "hang");

  auto w = main::build_main_window(app::Prefs{});
  app::Desktop& d = w->desktop();
  FirstPaint paint(w.get());
  paint.reads = [&d] { return d.account.auth_reads; };
  w->show();
  ASSERT_TRUE(quorvex::testing::wait_for([&] { return paint.at.has_value(); }, 10000));
  EXPECT_EQ(paint.reads_then, 1) << "the first frame waited on the engine's start-up status read";
  EXPECT_FALSE(w->root()->body_shown());

  // A sign-out asked of the hung engine: busy, and the window keeps running;
  // a command has no time limit, so it stays busy until the window goes.
  d.account.logout();
  EXPECT_TRUE(d.account.logout_busy);
  QApplication::processEvents();
  EXPECT_TRUE(d.account.logout_busy);
  // Quit as the application does: nothing started from here on, then the
  // window and its controller go, ending the commands still out.
  tavorin_desktop::process::refuse_tied_children();
  w.reset();
  EXPECT_TRUE(quorvex::testing::eventually([] { return tavorin_desktop::process::tied_children().empty(); }));
  ASSERT_TRUE(quorvex::testing::settle_background());
  tavorin_desktop::process::testing::allow_tied_children();
}

namespace {

// The arguments a process was started with, joined by spaces ("" once gone).
std::string command_line(pid_t pid) {
  std::string text = quorvex::testing::read_file("/proc/" + std::to_string(pid) + "/cmdline");
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

}  // namespace

TEST(HungEngine, EndingTheControllerEndsTheCommandsItStillWaitsFor) {
  struct Case {
    const char* name;
    const char* scenarios;
  } cases[] = {
      {"a command that stops when asked", "auth.status.hold"},
      {"a command that ignores SIGTERM", "auth.status.hold\nauth.status.ignore-term"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    quorvex::testing::use_unused_port();
    set_scenarios(home, c.scenarios);
    auto d = std::make_unique<app::Desktop>(app::Prefs{});
    d->account.refresh_auth();
    // Held at the gate: the read is out, and its process is the engine's.
    std::vector<pid_t> held;
    ASSERT_TRUE(quorvex::testing::wait_for([&] {
      held = tavorin_desktop::process::tied_children();
      return held.size() == 1 && command_line(held[0]).find("auth status") != std::string::npos;
    }, 10000));
    EXPECT_EQ(d->account.auth_reads, 1);

    d.reset();
    EXPECT_TRUE(quorvex::testing::eventually([&] { return !quorvex::testing::pid_alive(held[0]); }))
        << command_line(held[0]);
    EXPECT_TRUE(tavorin_desktop::process::tied_children().empty());
    // Ended at the gate, never let through it.
    EXPECT_NE(quorvex::testing::read_file(home.product() / "profiles" / "default" / "standin-scenario")
                  .find("auth.status.hold"),
              std::string::npos);
  }
}

}  // namespace hung_engine_test
