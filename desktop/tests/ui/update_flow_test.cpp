// The update controller with its blocking steps replaced: the manual chain
// (check, download, install and relaunch, failures and the busy rule), and
// the automatic loop's schedule on a shrunk clock.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <deque>
#include <filesystem>

#include "desktop/src/app/app.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/tests/client/lang_guard.h"
#include "desktop/tests/ui/ui_support.h"
#include "testsupport/temp_home.h"
#include "testsupport/qt_wait.h"

namespace update_flow_test {

namespace fs = std::filesystem;
using namespace tavorin_desktop;
namespace up = tavorin_desktop::updater;
using quorvex::testing::settle_background;

namespace {

std::string en(std::string_view key) { return std::string(i18n::entry(key).en); }
bool wait(const std::function<bool()>& pred) { return quorvex::testing::wait_for(pred, 10000); }

const up::Release kRelease{"0.5.0", "https://h/q.dmg", std::nullopt};

// Scripted steps; each call takes the next answer of its list (the last one repeats).
struct Script {
  std::deque<up::Answer<up::CheckOutcome>> checks{{up::CheckOutcome{up::UpToDate{}}, {}}};
  up::Answer<fs::path> download{fs::path("/stage/quorvex-desktop-0.5.0.dmg"), {}};
  up::Answer<fs::path> install{fs::path("/Apps/Quorvex.app"), {}};
  up::Answer<bool> launch{true, {}};
  up::Answer<bool> restart{true, {}};
  std::mutex m;
  int installs = 0;
  std::vector<std::string> launched;
  std::vector<int> quits;
  std::vector<long> waits;
  std::function<void()> on_wait;
  // When set, a check or an install waits here, so a test sees the step
  // still running (scripted steps otherwise end before the caller looks).
  std::shared_ptr<quorvex::testing::Gate> hold;
  void pass() {
    std::shared_ptr<quorvex::testing::Gate> g;
    {
      std::lock_guard lock(m);
      g = hold;
    }
    if (g) g->pass();
  }
};

std::shared_ptr<const app::UpdateOps> ops_for(std::shared_ptr<Script> s) {
  auto o = std::make_shared<app::UpdateOps>();
  o->check = [s] {
    s->pass();
    std::lock_guard lock(s->m);
    auto a = s->checks.front();
    if (s->checks.size() > 1) s->checks.pop_front();
    return a;
  };
  o->staging_dir = [] { return fs::path("/stage"); };
  o->download = [s](const up::Release&, const fs::path&, const up::Progress&) { return s->download; };
  o->install = [s](const fs::path&) {
    s->pass();
    std::lock_guard lock(s->m);
    ++s->installs;
    return s->install;
  };
  o->launch = [s](const fs::path& b) {
    s->launched.push_back(b.string());
    return s->launch;
  };
  o->restart = [s] { return s->restart; };
  o->quit = [s](int code) { s->quits.push_back(code); };
  o->waiting = [s](std::chrono::seconds d) {
    s->waits.push_back(static_cast<long>(d.count()));
    if (s->on_wait) s->on_wait();
  };
  return o;
}

struct Fixture {
  quorvex::testing::LangGuard lang{true};
  quorvex::testing::TempHome home;
  std::shared_ptr<Script> script = std::make_shared<Script>();
  app::Desktop d{app::Prefs{}};
  Fixture() {
    d.update.ops = ops_for(script);
    d.time = std::make_shared<app::TimeSource>(1e-5);  // four hours in 144 ms
  }
  app::UpdateState& u() { return d.update; }
};

up::Answer<up::CheckOutcome> outcome(up::CheckOutcome o) { return {std::move(o), {}}; }
up::Answer<up::CheckOutcome> failure(std::string e) { return {std::nullopt, std::move(e)}; }

TEST(UpdateController, ManualChain) {
  Fixture f;
  f.script->checks = {outcome(up::Newer{kRelease})};
  auto check_gate = std::make_shared<quorvex::testing::Gate>();
  f.script->hold = check_gate;
  f.u().check_update();
  EXPECT_TRUE(f.u().update_busy);
  f.u().check_update();  // ignored while busy
  check_gate->open();
  ASSERT_TRUE(wait([&] { return !f.u().update_busy; }));
  f.script->hold.reset();
  EXPECT_EQ(f.u().update_found, kRelease);
  EXPECT_FALSE(f.u().update_msg);

  f.u().download_update();
  ASSERT_TRUE(wait([&] { return !f.u().update_busy; }));
  EXPECT_EQ(f.u().update_installer, "/stage/quorvex-desktop-0.5.0.dmg");
  EXPECT_EQ(f.u().update_msg, en("update.ready"));
  EXPECT_TRUE(f.u().update_found);  // kept; the installer takes precedence

  // A failed install keeps the installer for another try.
  f.script->install = {std::nullopt, "no space"};
  auto install_gate = std::make_shared<quorvex::testing::Gate>();
  f.script->hold = install_gate;
  f.u().install_update();
  EXPECT_EQ(f.u().update_msg, en("update.installing"));
  install_gate->open();
  ASSERT_TRUE(wait([&] { return !f.u().update_busy; }));
  f.script->hold.reset();
  EXPECT_EQ(f.u().update_msg, "no space");
  EXPECT_TRUE(f.u().update_installer);
  EXPECT_TRUE(f.script->quits.empty());

  f.script->install = {fs::path("/Apps/Quorvex.app"), {}};
  f.u().install_update();
  ASSERT_TRUE(wait([&] { return !f.script->quits.empty(); }));
  EXPECT_EQ(f.script->launched, std::vector<std::string>{"/Apps/Quorvex.app"});
  EXPECT_EQ(f.script->quits, std::vector<int>{0});
  EXPECT_FALSE(f.u().update_installer);

  // A relaunch that cannot start shows why and ends nothing.
  f.script->restart = {std::nullopt, en("update.err.relaunch")};
  f.script->quits.clear();
  f.u().restart_for_update();
  EXPECT_EQ(f.u().update_msg, en("update.err.relaunch"));
  EXPECT_TRUE(f.script->quits.empty());
}

TEST(UpdateController, CheckOutcomes) {
  struct Case {
    up::Answer<up::CheckOutcome> answer;
    std::string msg;
  };
  const Case cases[] = {
      {outcome(up::UpToDate{}), en("update.up_to_date")},
      {outcome(up::PendingPlatform{"0.6.0"}),
       i18n::fill(en("update.pending_platform"), std::vector<i18n::Arg>{{"version", "0.6.0"}})},
      {failure("offline"), "offline"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.u().update_found = kRelease;
    f.u().update_installer = "/stage/old.dmg";
    f.script->checks = {c.answer};
    f.u().check_update();
    EXPECT_FALSE(f.u().update_installer);  // a new check forgets the old installer
    ASSERT_TRUE(wait([&] { return !f.u().update_busy; }));
    EXPECT_EQ(f.u().update_msg, c.msg);
    EXPECT_EQ(f.u().update_found.has_value(), !c.answer.ok()) << c.msg;
  }
  Fixture f;
  f.u().update_installed = "0.5.0";
  f.u().check_update();
  EXPECT_FALSE(f.u().update_busy);
  EXPECT_EQ(f.u().update_msg, en("update.installed_restart"));
}

TEST(UpdateLoop, Schedule) {
  Fixture f;
  const auto pending = outcome(up::PendingPlatform{"0.6.0"});
  f.script->checks = {pending, pending, pending, pending, pending, failure("x"), pending, outcome(up::UpToDate{})};
  f.script->on_wait = [&] {
    if (f.script->waits.size() == 8) f.d.settings.auto_update = false;  // the next pass ends the loop
  };
  f.d.settings.auto_update = true;
  f.u().auto_update_check();
  ASSERT_TRUE(wait([&] { return f.script->waits.size() >= 8 && !f.u().update_busy; }));
  settle_background();
  EXPECT_EQ(f.script->waits, (std::vector<long>{1800, 1800, 1800, 1800, 14400, 14400, 1800, 14400}));
  EXPECT_FALSE(f.u().update_msg);  // the loop shows nothing
}

TEST(UpdateLoop, InstallsThenOffersTheRestart) {
  Fixture f;
  f.script->checks = {outcome(up::Newer{kRelease})};
  f.d.settings.auto_update = true;
  f.u().auto_update_check();
  ASSERT_TRUE(wait([&] { return f.u().update_installed.has_value(); }));
  EXPECT_EQ(f.u().update_installed, "0.5.0");
  EXPECT_FALSE(f.u().update_busy);
  EXPECT_TRUE(f.script->waits.empty());  // the loop ended
  EXPECT_TRUE(f.script->quits.empty());  // never relaunches by itself
  f.u().restart_for_update();
  EXPECT_EQ(f.script->quits, std::vector<int>{0});
}

TEST(UpdateLoop, OffOrBusy) {
  {
    Fixture f;
    f.d.settings.auto_update = false;
    f.u().auto_update_check();
    settle_background();
    EXPECT_EQ(f.script->installs, 0);
    EXPECT_TRUE(f.script->waits.empty());
  }
  // A pass that finds a manual operation running skips to the long wait.
  Fixture f;
  f.d.settings.auto_update = true;
  f.u().update_busy = true;
  f.script->on_wait = [&] { f.d.settings.auto_update = false; };
  f.u().auto_update_check();
  ASSERT_TRUE(wait([&] { return !f.script->waits.empty(); }));
  EXPECT_EQ(f.script->waits, std::vector<long>{14400});
  EXPECT_TRUE(f.u().update_busy);  // still the manual operation's
}

// The relaunch path end to end: the real restart starts the bundle's
// executable (a marker program) and the application is asked to end with 0.
TEST(UpdateController, RelaunchStartsTheNewExecutable) {
  Fixture f;
  quorvex::testing::TempDir tmp;
  const fs::path exe = tmp.path() / "Q.app" / "bin" / "quorvex-desktop";
  const fs::path marker = tmp.path() / "marker";
  quorvex::testing::write_file(exe, "#!/bin/sh\necho up > '" + marker.string() + "'\n");
  fs::permissions(exe, fs::perms::owner_all);
  auto ops = std::make_shared<app::UpdateOps>(*f.d.update.ops);
  ops->restart = [exe] { return up::restart(up::InstallEnv{exe, {}, {}, {}}); };
  f.d.update.ops = ops;
  f.u().update_installed = "0.5.0";
  f.u().restart_for_update();
  EXPECT_EQ(f.script->quits, std::vector<int>{0});
  EXPECT_TRUE(wait([&] { return quorvex::testing::read_file(marker) == "up\n"; }));
}

}  // namespace

}  // namespace update_flow_test
