// The account flows of the controller through the root view, against the
// stand-in engine: the gate, a whole sign-in, its errors, cancel, sign-out.
#include "desktop/tests/client/standin_server.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "desktop/src/app.h"
#include "desktop/src/app_main.h"
#include "desktop/src/app_root.h"
#include "desktop/src/i18n.h"
#include "desktop/src/views/account.h"
#include "desktop/src/views/login.h"
#include "testsupport/temp_home.h"

using namespace tavorin_desktop;
using quorvex::testing::set_scenarios;
using quorvex::testing::process_gone;
using quorvex::testing::TempHome;

namespace {

// A controller with its root view, the browser replaced by a list.
struct Window {
  app::Desktop d{app::Prefs{}};
  std::unique_ptr<app::RootView> root;
  std::vector<std::string> opened;

  Window() {
    app::install_views();
    d.account.link_opener = [this](const std::string& url) { opened.push_back(url); };
    root = std::make_unique<app::RootView>(d);
    root->resize(1120, 760);
    root->show();
  }

  bool wait(const std::function<bool()>& pred, int ms = 10000) { return QTest::qWaitFor(pred, ms); }
  // Lets queued results and redraws arrive.
  void settle(int ms = 300) { QTest::qWait(ms); }

  QWidget* find(const char* id) const { return root->findChild<QWidget*>(QString::fromUtf8(id)); }
  bool shown(const char* id) const {
    auto* w = find(id);
    return w && w->isVisibleTo(root.get());
  }
  void click(const char* id) {
    QWidget* w = find(id);
    ASSERT_NE(w, nullptr) << id;
    ASSERT_TRUE(w->isVisibleTo(root.get())) << id;
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
  }
  bool gate_shown() const { return !root->body_shown(); }
};

}  // namespace

TEST(AuthFlow, SignInThroughTheScreenOpensThePagesAndSignOutReturnsToTheGate) {
  TempHome home;
  set_scenarios(home, "auth.login.approve-after=150\nauth.login.email=ada@example.com");
  Window w;
  w.d.account.refresh_auth();
  w.settle();
  EXPECT_FALSE(w.d.account.signed_in);
  EXPECT_TRUE(w.gate_shown());
  ASSERT_TRUE(w.shown("btn-login-start"));

  w.click("btn-login-start");
  EXPECT_TRUE(w.d.account.login_busy);
  ASSERT_TRUE(w.wait([&] { return w.d.account.login_code.has_value(); }));
  w.settle(0);
  EXPECT_TRUE(w.shown("login-code-panel"));
  EXPECT_TRUE(w.shown("btn-login-cancel"));
  ASSERT_EQ(w.opened.size(), 1u);
  EXPECT_EQ(w.opened[0], *w.d.account.login_uri_complete);

  // Clicking start again while the attempt runs does nothing.
  const uint64_t gen = w.d.account.login_generation;
  w.d.account.start_device_login();
  EXPECT_EQ(w.d.account.login_generation, gen);

  ASSERT_TRUE(w.wait([&] { return w.d.account.signed_in; }));
  w.settle(0);
  EXPECT_FALSE(w.gate_shown());
  EXPECT_FALSE(w.d.account.login_busy);
  EXPECT_FALSE(w.d.account.login_code);
  EXPECT_FALSE(w.d.account.auth_error);
  ASSERT_TRUE(w.d.account.auth_status);
  EXPECT_EQ(w.d.account.auth_status->email, "ada@example.com");
  EXPECT_TRUE(w.wait([&] { return !w.d.account.login_slot->holds_process(); }));

  w.d.navigate(app::Page::Account);
  w.settle();
  auto* page = dynamic_cast<views::account::AccountPage*>(w.root->current_page());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->view()->name_shown(), "ada");
  EXPECT_EQ(page->view()->avatar_shown(), "A");

  w.click("btn-logout");
  ASSERT_TRUE(w.wait([&] { return !w.d.account.signed_in; }));
  w.settle();
  EXPECT_TRUE(w.gate_shown());
  EXPECT_FALSE(w.d.account.auth_status);
  EXPECT_TRUE(w.shown("btn-login-start"));
}

TEST(AuthFlow, FailuresEndInTheBannerAndDismissClearsIt) {
  TempHome home;
  const bool en = i18n::english();
  i18n::set_english(true);
  Window w;
  struct Case {
    std::string scenario;
    std::string error;
  } cases[] = {
      {"auth.login.error=device code expired", "device code expired"},
      {"auth.login.error", "登录失败"},
      {"auth.login.exit-silent", std::string(i18n::tr("login.device.interrupted"))},
      {"auth.login.crash=bad token reply",
       i18n::trf("login.device.crashed", {{"reason", "bad token reply"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    set_scenarios(home, c.scenario);
    w.click("btn-login-start");
    ASSERT_TRUE(w.wait([&] { return !w.d.account.login_busy; }));
    EXPECT_EQ(w.d.account.auth_error, c.error);
    EXPECT_FALSE(w.d.account.login_code);
    w.settle(0);
    EXPECT_TRUE(w.shown("login-err-dismiss"));
    EXPECT_TRUE(w.shown("btn-login-start"));
    EXPECT_FALSE(w.d.account.signed_in);
    ASSERT_TRUE(w.wait([&] { return !w.d.account.login_slot->holds_process(); }));
  }
  w.click("login-err-dismiss");
  EXPECT_FALSE(w.d.account.auth_error);
  w.settle(0);
  EXPECT_FALSE(w.shown("login-err-dismiss"));
  i18n::set_english(en);
}

TEST(AuthFlow, CancelKillsTheProcessAndShowsNoError) {
  TempHome home;
  set_scenarios(home, "auth.login.manual");
  Window w;
  w.d.account.start_device_login();
  ASSERT_TRUE(w.wait([&] { return w.d.account.login_code.has_value(); }));
  auto pid = w.d.account.login_slot->pid();
  ASSERT_TRUE(pid);
  w.settle(0);
  w.click("btn-login-cancel");
  EXPECT_TRUE(process_gone(*pid));
  EXPECT_FALSE(w.d.account.login_busy);
  EXPECT_FALSE(w.d.account.login_code);
  // The killed process's final error arrives and is dropped.
  w.settle(600);
  EXPECT_FALSE(w.d.account.auth_error);
  EXPECT_FALSE(w.shown("login-err-dismiss"));
  EXPECT_TRUE(w.shown("btn-login-start"));
}

TEST(AuthFlow, CancelWhilePreparingLeavesTheNextAttemptUsable) {
  TempHome home;
  set_scenarios(home, "auth.login.hang");
  Window w;

  // Cancelled at once, before the process has even been started.
  w.d.account.start_device_login();
  w.d.account.cancel_login();
  // Cancelled while the process runs and prints nothing: the preparing state
  // offers the cancel button.
  w.d.account.start_device_login();
  ASSERT_TRUE(w.wait([&] { return w.d.account.login_slot->holds_process(); }));
  auto quiet = *w.d.account.login_slot->pid();
  w.settle(0);
  EXPECT_TRUE(w.shown("btn-login-preparing"));
  w.click("btn-login-cancel");
  EXPECT_TRUE(process_gone(quiet));

  set_scenarios(home, "auth.login.approve-after=100");
  w.d.account.start_device_login();
  EXPECT_TRUE(w.d.account.login_busy);
  ASSERT_TRUE(w.wait([&] { return w.d.account.signed_in; }));
  EXPECT_FALSE(w.d.account.auth_error);
}

TEST(AuthFlow, EventsOfAnotherAttemptAndUnsafeLinks) {
  TempHome home;
  Window w;
  w.d.account.login_generation = 7;
  w.d.account.login_busy = true;
  EXPECT_FALSE(w.d.account.apply_login_event(6, auth::Failed{"late"}));
  EXPECT_FALSE(w.d.account.auth_error);
  EXPECT_TRUE(w.d.account.login_busy);

  // A pending line with an address that is not https or local: shown, not opened.
  EXPECT_TRUE(w.d.account.apply_login_event(7, auth::Pending{"AB-12", "http://a.example/d", "http://a.example/d?c=AB-12"}));
  EXPECT_TRUE(w.opened.empty());
  EXPECT_EQ(w.d.account.login_code, "AB-12");
  EXPECT_EQ(w.d.account.login_uri_complete, "http://a.example/d?c=AB-12");
  w.d.account.open_link("javascript:alert(1)");
  EXPECT_TRUE(w.opened.empty());
  // A second pending line replaces the code and opens its address again.
  EXPECT_TRUE(w.d.account.apply_login_event(7, auth::Pending{"CD-34", "https://a.example/d", "https://a.example/d?c=CD-34"}));
  EXPECT_TRUE(w.d.account.apply_login_event(7, auth::Pending{"EF-56", "https://a.example/d", "https://a.example/d?c=EF-56"}));
  EXPECT_EQ(w.opened, (std::vector<std::string>{"https://a.example/d?c=CD-34", "https://a.example/d?c=EF-56"}));
  EXPECT_EQ(w.d.account.login_code, "EF-56");
}

TEST(AuthFlow, AFailedSignOutKeepsTheAccountAndShowsTheError) {
  TempHome home;
  set_scenarios(home,
                "auth.status.reply={\"logged_in\":true,\"email\":\"@x\"}\n"
                "auth.logout.fail=session store locked");
  Window w;
  w.d.account.refresh_auth();
  ASSERT_TRUE(w.wait([&] { return w.d.account.signed_in; }));
  w.d.navigate(app::Page::Account);
  w.settle();
  auto* page = dynamic_cast<views::account::AccountPage*>(w.root->current_page());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->view()->name_shown(), "");
  EXPECT_TRUE(page->view()->offline_shown());

  w.click("btn-logout");
  ASSERT_TRUE(w.wait([&] { return w.d.account.auth_error.has_value(); }));
  EXPECT_EQ(*w.d.account.auth_error, "session store locked");
  w.settle();
  EXPECT_TRUE(w.d.account.signed_in);
  EXPECT_TRUE(page->view()->banner_shown());
  w.click("account-login-err-dismiss");
  EXPECT_FALSE(w.d.account.auth_error);
}

// The whole window from start-up: the sign-in screen, a sign-in through the
// stand-in, then the engine page. Pictures of each step go to <build>/shots/.
TEST(AuthFlow, TheWindowStartsAtTheGateAndSignsInToTheEnginePage) {
  TempHome home;
  quorvex::testing::use_unused_port();  // the window probes the engine at start-up
  set_scenarios(home, "auth.login.approve-after=400");
  const bool en = i18n::english();
  auto w = main::build_main_window(app::Prefs{});
  app::Desktop& d = w->desktop();
  std::vector<std::string> opened;
  d.account.link_opener = [&](const std::string& url) { opened.push_back(url); };
  w->setAttribute(Qt::WA_DontShowOnScreen);
  w->show();
  const std::filesystem::path dir = quorvex::testing::bin_dir().parent_path() / "shots";
  std::filesystem::create_directories(dir);
  auto shot = [&](const char* name) {
    QTest::qWait(50);  // nested layout requests settle over a few event-loop turns
    w->grab().save(QString::fromStdString((dir / name).string()));
  };

  QTest::qWait(300);
  EXPECT_FALSE(w->root()->body_shown());
  shot("flow-1-gate.png");
  auto* start = w->root()->findChild<QWidget*>("btn-login-start");
  ASSERT_TRUE(start && start->isVisibleTo(w->root()));
  QTest::mouseClick(start, Qt::LeftButton, {}, start->rect().center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return d.account.login_code.has_value(); }, 10000));
  shot("flow-2-code.png");
  EXPECT_EQ(opened.size(), 1u);
  ASSERT_TRUE(QTest::qWaitFor([&] { return d.account.signed_in; }, 10000));
  QTest::qWait(200);
  EXPECT_TRUE(w->root()->body_shown());
  EXPECT_EQ(d.nav.page, app::Page::Engine);
  ASSERT_NE(w->root()->current_page(), nullptr);
  EXPECT_EQ(w->root()->current_page(), w->root()->page_view(app::Page::Engine));
  shot("flow-3-engine.png");
  i18n::set_english(en);
}
