// The account flows of the controller through the root view, against the
// stand-in engine: the gate, a whole sign-in, its errors, cancel, sign-out.
#include "desktop/tests/client/standin_server.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <atomic>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "desktop/src/app/app.h"
#include "desktop/src/shell/window.h"
#include "desktop/src/shell/root.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/views/account.h"
#include "desktop/src/views/login.h"
#include "desktop/tests/ui/ui_support.h"
#include "testsupport/temp_home.h"
#include "testsupport/qt_wait.h"

namespace auth_flow_test {

using namespace tavorin_desktop;
using quorvex::testing::set_scenarios;
using quorvex::testing::process_gone;
using quorvex::testing::TempHome;
using quorvex::testing::Gate;

namespace {

// Approves the sign-in code waiting in the stand-in's account state, as its
// approval page does: the attempt holds at the code until the test has read it.
void approve_pending(const TempHome& home) {
  const auto file = home.product() / "profiles/default/standin/auth.json";
  auto s = nlohmann::json::parse(quorvex::testing::read_file(file));
  s["pending"]["approved"] = true;
  const auto tmp = std::filesystem::path(file.string() + ".approve");
  quorvex::testing::write_file(tmp, s.dump());
  std::filesystem::rename(tmp, file);
}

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

  bool wait(const std::function<bool()>& pred, int ms = 10000) { return quorvex::testing::wait_for(pred, ms); }
  // Lets queued redraws arrive.
  void redraw() { QTest::qWait(0); }
  // Waits until no status read or sign-out is under way, then redraws.
  void settle() {
    EXPECT_TRUE(wait([&] { return d.account.auth_reads == 0 && !d.account.logout_busy; }));
    redraw();
  }

  bool shown(const char* id) const { return quorvex::testing::shown_in(root.get(), QString::fromUtf8(id)); }
  void click(const char* id) { quorvex::testing::click_in(root.get(), QString::fromUtf8(id)); }
  bool gate_shown() const { return !root->body_shown(); }
};

}  // namespace

TEST(AuthFlow, SignInThroughTheScreenOpensThePagesAndSignOutReturnsToTheGate) {
  TempHome home;
  set_scenarios(home, "auth.login.manual\nauth.login.email=ada@example.com");
  Window w;
  w.d.account.refresh_auth();
  w.settle();
  EXPECT_FALSE(w.d.account.signed_in);
  EXPECT_TRUE(w.gate_shown());
  ASSERT_TRUE(w.shown("btn-login-start"));

  w.click("btn-login-start");
  EXPECT_TRUE(w.d.account.login_busy);
  ASSERT_TRUE(w.wait([&] { return w.d.account.login_code.has_value(); }));
  w.redraw();
  EXPECT_TRUE(w.shown("login-code-panel"));
  EXPECT_TRUE(w.shown("btn-login-cancel"));
  ASSERT_EQ(w.opened.size(), 1u);
  EXPECT_EQ(w.opened[0], *w.d.account.login_uri_complete);

  // Clicking start again while the attempt runs does nothing.
  const uint64_t gen = w.d.account.login_generation;
  w.d.account.start_device_login();
  EXPECT_EQ(w.d.account.login_generation, gen);

  approve_pending(home);
  ASSERT_TRUE(w.wait([&] { return w.d.account.signed_in; }));
  w.redraw();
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
      // The engine's words that are a text of the table read in the UI language.
      {"auth.login.error", std::string(i18n::tr("login.err"))},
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
    w.redraw();
    EXPECT_TRUE(w.shown("login-err-dismiss"));
    EXPECT_TRUE(w.shown("btn-login-start"));
    EXPECT_FALSE(w.d.account.signed_in);
    ASSERT_TRUE(w.wait([&] { return !w.d.account.login_slot->holds_process(); }));
  }
  w.click("login-err-dismiss");
  EXPECT_FALSE(w.d.account.auth_error);
  w.redraw();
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
  w.redraw();
  w.click("btn-login-cancel");
  EXPECT_TRUE(process_gone(*pid));
  EXPECT_FALSE(w.d.account.login_busy);
  EXPECT_FALSE(w.d.account.login_code);
  // The killed process's final error arrives and is dropped.
  ASSERT_TRUE(w.wait([&] { return !w.d.account.login_slot->holds_process(); }));
  ASSERT_TRUE(quorvex::testing::settle_background());
  w.redraw();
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
  w.redraw();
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
  EXPECT_EQ(w.d.account.auth_error->render(), "session store locked");
  w.settle();
  EXPECT_TRUE(w.d.account.signed_in);
  EXPECT_TRUE(page->view()->banner_shown());
  w.click("account-login-err-dismiss");
  EXPECT_FALSE(w.d.account.auth_error);
}

// A status read that answers "signed in" from before a sign-out, landing
// after it, leaves the window signed out; a second sign-out while one runs,
// and a status read asked for meanwhile, wait for it.
TEST(AuthFlow, AStatusReadFromBeforeTheSignOutNeverSignsTheWindowInAgain) {
  TempHome home;
  Window w;
  auto held_read = std::make_shared<Gate>();
  auto held_logout = std::make_shared<Gate>();
  auto engine_signed_in = std::make_shared<std::atomic<bool>>(true);
  auto reads = std::make_shared<std::atomic<int>>(0);
  auto logouts = std::make_shared<std::atomic<int>>(0);
  w.d.account.status_reader = [=]() -> auth::StatusPair {
    const bool answer = engine_signed_in->load();  // read now, returned later
    if (++*reads == 2) held_read->pass();
    if (!answer) return {false, std::nullopt};
    return {true, auth::AuthStatus{"ada@example.com", std::nullopt}};
  };
  w.d.account.logout_runner = [=]() -> quorvex::Result<void> {
    ++*logouts;
    held_logout->pass();
    engine_signed_in->store(false);
    return {};
  };

  w.d.account.refresh_auth();
  ASSERT_TRUE(w.wait([&] { return w.d.account.signed_in && w.d.account.auth_reads == 0; }));
  w.d.account.refresh_auth();  // the read that is held
  ASSERT_TRUE(w.wait([&] { return reads->load() == 2; }));

  w.d.account.logout();
  EXPECT_TRUE(w.d.account.logout_busy);
  w.d.account.logout();
  w.d.account.refresh_auth();
  held_logout->open();
  ASSERT_TRUE(w.wait([&] { return !w.d.account.logout_busy && !w.d.account.signed_in; }));
  ASSERT_TRUE(w.wait([&] { return reads->load() == 3 && w.d.account.auth_reads == 1; }))
      << "the sign-out reads the status once when it ends; the held read is still out";
  EXPECT_EQ(logouts->load(), 1);

  held_read->open();
  ASSERT_TRUE(w.wait([&] { return w.d.account.auth_reads == 0; }));
  EXPECT_FALSE(w.d.account.signed_in);
  EXPECT_FALSE(w.d.account.auth_status);
  w.redraw();
  EXPECT_TRUE(w.gate_shown());
}

// The whole window from start-up: the sign-in screen, a sign-in through the
// stand-in, then the engine page. Pictures of each step go to <build>/shots/.
TEST(AuthFlow, TheWindowStartsAtTheGateAndSignsInToTheEnginePage) {
  TempHome home;
  quorvex::testing::use_unused_port();  // the window probes the engine at start-up
  set_scenarios(home, "auth.login.manual");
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
    quorvex::testing::flush_layouts();
    w->grab().save(QString::fromStdString((dir / name).string()));
  };

  // The start-up status read answers "not signed in".
  ASSERT_TRUE(quorvex::testing::wait_for([&] { return d.account.auth_reads == 0; }, 10000));
  EXPECT_FALSE(w->root()->body_shown());
  shot("flow-1-gate.png");
  auto* start = w->root()->findChild<QWidget*>("btn-login-start");
  ASSERT_TRUE(start && start->isVisibleTo(w->root()));
  QTest::mouseClick(start, Qt::LeftButton, {}, start->rect().center());
  ASSERT_TRUE(quorvex::testing::wait_for([&] { return d.account.login_code.has_value(); }, 10000));
  shot("flow-2-code.png");
  EXPECT_EQ(opened.size(), 1u);
  approve_pending(home);
  ASSERT_TRUE(quorvex::testing::wait_for([&] { return d.account.signed_in; }, 10000));
  ASSERT_TRUE(quorvex::testing::wait_for([&] { return w->root()->body_shown(); }, 10000));
  EXPECT_EQ(d.nav.page, app::Page::Engine);
  ASSERT_NE(w->root()->current_page(), nullptr);
  EXPECT_EQ(w->root()->current_page(), w->root()->page_view(app::Page::Engine));
  shot("flow-3-engine.png");
  i18n::set_english(en);
}

}  // namespace auth_flow_test
