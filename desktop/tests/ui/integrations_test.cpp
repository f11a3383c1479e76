// The integrations page: the key mask and the addresses as plain rules, the
// copy buttons and their copied state through the whole window, the key row's
// states, and generating / resetting a key against the stand-in engine,
// including a restart that fails.
#include "desktop/tests/client/standin_server.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

#include "desktop/src/app/app.h"
#include "desktop/src/shell/root.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/engine/engine.h"
#include "desktop/src/views/integrations.h"
#include "desktop/tests/ui/ui_support.h"
#include "testsupport/temp_home.h"
#include "testsupport/qt_wait.h"

namespace integrations_test {

using namespace tavorin_desktop;
using quorvex::testing::set_scenarios;
using quorvex::testing::TempHome;
using views::integrations::KeyAction;

namespace {

// An upper limit in milliseconds, not a delay: it is spent in full only when the awaited state
// never comes.
constexpr int kWait = 15000;

bool wait(const std::function<bool()>& pred, int ms = kWait) { return quorvex::testing::wait_for(pred, ms); }

QString u8(const char* s) { return QString::fromUtf8(s); }

// A private HOME pointing at an unused port, the controller and the whole
// window on the integrations page.
struct Fixture {
  // Members are built in this order, so the private HOME and the port are in place before the
  // constructor body creates the controller. Keep these two first.
  TempHome home;
  uint16_t port = quorvex::testing::use_unused_port();
  std::unique_ptr<app::Desktop> d;
  std::unique_ptr<app::RootView> root;

  Fixture() {
    d = std::make_unique<app::Desktop>(app::Prefs{});
    // Replaces the writer with one that does nothing, so preference changes made by a test are not
    // saved.
    d->settings.prefs_writer = [](const app::Prefs&) {};
    app::install_views();
    d->account.signed_in = true;
    // The page is chosen before the root view is built, so the window starts on it and needs no
    // notify() here.
    d->nav.show(app::Page::Integrations);
    root = std::make_unique<app::RootView>(*d);
    // Qt still treats the widget as shown and lays it out, but puts no window on the screen.
    root->setAttribute(Qt::WA_DontShowOnScreen);
    root->resize(1120, 760);
    root->show();
    QApplication::processEvents();
  }
  ~Fixture() {
    // The root view was built on a reference to the controller, so it has to go first.
    root.reset();
    d.reset();
  }
  views::integrations::IntegrationsView* view() const {
    return root->findChild<views::integrations::IntegrationsView*>();
  }
  // Clicks a visible element and lets the redraw through.
  void click(const char* id) {
    // Nothing is processed when the click did not land. After one that did, the second pass picks
    // up events queued while the first was running.
    if (!quorvex::testing::click_in(root.get(), QString::fromUtf8(id))) return;
    QApplication::processEvents();
    QApplication::processEvents();
  }
  bool shown(const char* id) const { return quorvex::testing::shown_in(root.get(), QString::fromUtf8(id)); }
  QString clipboard() const { return QGuiApplication::clipboard()->text(); }
};

}  // namespace

// ---- rules --------------------------------------------------------------------------

TEST(IntegrationsRules, KeyMask) {
  struct Case {
    const char* key;
    const char* shown;
  };
  // Length is counted in whole characters, neither bytes nor UTF-16 units. The key with emoji at
  // both ends has 12 characters but 16 UTF-16 units and 24 bytes; cutting by either of those would
  // keep the wrong ends or split a character.
  const Case cases[] = {
      {"abcdefghi", "abcd••••••••fghi"},                // 9: 4 + 8 dots + 4
      {"abcdefgh", "••••••••"},                         // 8: as many dots
      {"abcde", "•••••"},                               // 5
      {"abc", "••••"},                                  // 3: at least four dots
      {"a", "••••"},
      {"éabcdefghijk", "éabc••••••••hijk"},             // 12, the first of two bytes
      {"密钥abcdefghij", "密钥ab••••••••ghij"},          // 12, three-byte characters
      {"🔑🔑abcdefgh🔑🔑", "🔑🔑ab••••••••gh🔑🔑"},       // 12, four-byte ones at both ends
      {"密钥密钥密钥密钥", "••••••••"},                   // 8 characters, 24 bytes
      {"", ""},
  };
  for (const Case& c : cases) {
    const QString got = views::integrations::mask_key(c.key);
    EXPECT_EQ(got, u8(c.shown)) << c.key;
  }
  // 4 + 8 + 4 UTF-16 units. Each dot is one unit but three bytes in UTF-8, so a byte count would
  // give 32.
  EXPECT_EQ(views::integrations::mask_key("abcdefghi").size(), 16);
}

TEST(IntegrationsRules, AddressesAndKeyAction) {
  EXPECT_EQ(views::integrations::openai_address(11520), "http://localhost:11520/v1");
  EXPECT_EQ(views::integrations::anthropic_address(11520), "http://localhost:11520");
  // A second port shows that the number comes from the argument.
  EXPECT_EQ(views::integrations::openai_address(1024), "http://localhost:1024/v1");

  struct Case {
    bool configured, busy;
    KeyAction want;
  };
  // All four combinations. Busy wins over the configured key, so no second change is offered while
  // one is running.
  const Case cases[] = {
      {false, false, KeyAction::Generate},
      {true, false, KeyAction::Restore},
      {false, true, KeyAction::Working},
      {true, true, KeyAction::Working},
  };
  for (const Case& c : cases) {
    // Fields left as constructed carry no configured key, which stands for the default key being
    // in use.
    views::integrations::Fields f;
    if (c.configured) f.configured_key = "qv-mine";
    f.busy = c.busy;
    EXPECT_EQ(views::integrations::key_action(f), c.want) << c.configured << c.busy;
  }
}

// ---- the page in the window -----------------------------------------------------------

TEST(IntegrationsPage, CopyButtonsShowOneCopiedStateAtATime) {
  Fixture f;
  // The pointer is kept across the clicks, so the view has to update in place rather than be
  // replaced by a redraw.
  auto* v = f.view();
  ASSERT_NE(v, nullptr);
  // Built from the fixture's own port, so a page showing a fixed port would fail here.
  const QString openai = QString("http://localhost:%1/v1").arg(f.port);
  const QString anthropic = QString("http://localhost:%1").arg(f.port);
  EXPECT_EQ(v->address_shown("ep-openai"), openai);
  EXPECT_EQ(v->address_shown("ep-anthropic"), anthropic);

  f.click("ep-openai");
  EXPECT_EQ(f.clipboard(), openai);
  // QString reads a const char* as UTF-8, so translated labels outside ASCII compare correctly
  // too.
  EXPECT_EQ(v->copy_label("ep-openai"), i18n::tr("connect.copied").data());
  EXPECT_TRUE(v->copied_look("ep-openai"));

  // A second copy well within 1.4 s moves the state at once.
  f.click("ep-anthropic");
  EXPECT_EQ(f.clipboard(), anthropic);
  EXPECT_TRUE(v->copied_look("ep-anthropic"));
  EXPECT_FALSE(v->copied_look("ep-openai"));
  EXPECT_EQ(v->copy_label("ep-openai"), i18n::tr("connect.copy").data());
  EXPECT_EQ(v->copy_label("ep-apikey"), i18n::tr("connect.copy").data());

  // The first copy's reset must not clear the second's state; its own does.
  ASSERT_TRUE(wait([&] { return !f.d->convo.copied_key.has_value(); }, 5000));
  // The controller's state has cleared by now; the view's label and look are read only after
  // pending events have run.
  QApplication::processEvents();
  EXPECT_FALSE(v->copied_look("ep-anthropic"));
  EXPECT_EQ(v->copy_label("ep-anthropic"), i18n::tr("connect.copy").data());
}

TEST(IntegrationsPage, KeyRowMasksRevealsAndCopiesTheFullKey) {
  Fixture f;
  auto* v = f.view();
  // The default key in use.
  const std::string def = views::integrations::default_key();
  // Compared through mask_key() rather than with a literal, so the default key can change without
  // touching this test.
  EXPECT_EQ(v->key_shown(), views::integrations::mask_key(def));
  EXPECT_EQ(v->key_note_shown(), i18n::tr("connect.apikey.default").data());
  EXPECT_TRUE(f.shown("ak-generate"));
  EXPECT_FALSE(f.shown("ak-restore"));

  // Having a value here is what turns the row from default to custom. The key has 19 characters,
  // so the mask keeps "qv-0" and "cdef" around eight dots.
  f.d->settings.api_key = "qv-0123456789abcdef";
  f.d->notify();
  QApplication::processEvents();
  EXPECT_EQ(v->key_shown(), u8("qv-0••••••••cdef"));
  EXPECT_EQ(v->key_note_shown(), i18n::tr("connect.apikey.custom").data());
  EXPECT_FALSE(f.shown("ak-generate"));
  EXPECT_TRUE(f.shown("ak-restore"));

  // Clicked while the key is still masked, which is the case where the shown text and the copied
  // text must differ.
  f.click("ep-apikey");
  EXPECT_EQ(f.clipboard(), QString("qv-0123456789abcdef")) << "the masked form went to the clipboard";

  f.click("ak-reveal");
  EXPECT_EQ(v->key_shown(), QString("qv-0123456789abcdef"));
  EXPECT_EQ(ui::button_label(f.root->findChild<ui::Box*>("ak-reveal"))->text(),
            i18n::tr("connect.apikey.hide").data());
  f.click("ak-reveal");
  EXPECT_EQ(v->key_shown(), u8("qv-0••••••••cdef"));

  // While a change runs, neither action shows, whatever key is in use.
  for (bool configured : {true, false}) {
    if (configured)
      f.d->settings.api_key = "qv-mine-mine";
    else
      f.d->settings.api_key.reset();
    // Set by hand with no change behind it, so nothing else clears it; the test does so after the
    // loop.
    f.d->settings.api_key_busy = true;
    f.d->notify();
    QApplication::processEvents();
    EXPECT_FALSE(f.shown("ak-generate")) << configured;
    EXPECT_FALSE(f.shown("ak-restore")) << configured;
    EXPECT_TRUE(f.shown("ak-working")) << configured;
  }
  f.d->settings.api_key_busy = false;
  f.d->notify();
}

// ---- against the stand-in -----------------------------------------------------------

TEST(IntegrationsEngine, GenerateThenResetTheKey) {
  Fixture f;
  // The server is not running here; a restart that succeeds is the settings
  // tests' concern, so this one only counts them.
  int restarts = 0;
  // No value means the restart succeeded; a string would be its error text.
  f.d->settings.ops.restart = [&restarts]() -> std::optional<std::string> {
    ++restarts;
    return std::nullopt;
  };
  // Reveals the key first, so that the masking expected after the next click has something to
  // undo.
  f.click("ak-reveal");
  f.click("ak-generate");
  EXPECT_FALSE(f.d->settings.api_key_reveal) << "a key change masks the key again";
  ASSERT_TRUE(wait([&] { return !f.d->settings.api_key_busy; }));
  QApplication::processEvents();
  // Not being busy is also the state before any change, so the wait alone proves little; the
  // stored key shows that the change took place.
  ASSERT_TRUE(f.d->settings.api_key.has_value());
  EXPECT_EQ(f.view()->key_note_shown(), i18n::tr("connect.apikey.custom").data());
  EXPECT_TRUE(f.shown("ak-restore"));
  EXPECT_FALSE(f.shown("ak-generate"));
  EXPECT_FALSE(f.view()->banner_shown());
  // The generated key is not known in advance, so the expected mask is worked out from the stored
  // one.
  EXPECT_EQ(f.view()->key_shown(), views::integrations::mask_key(*f.d->settings.api_key));

  f.click("ak-restore");
  ASSERT_TRUE(wait([&] { return !f.d->settings.api_key_busy; }));
  QApplication::processEvents();
  EXPECT_FALSE(f.d->settings.api_key.has_value());
  EXPECT_EQ(f.view()->key_note_shown(), i18n::tr("connect.apikey.default").data());
  EXPECT_TRUE(f.shown("ak-generate"));
  // One restart for generating the key and one for going back to the default.
  EXPECT_EQ(restarts, 2);
}

TEST(IntegrationsEngine, FailedRestartShowsTheNoticeUntilDismissed) {
  Fixture f;
  set_scenarios(f.home, "serve.restart.fail=cannot restart\n");
  // Capturing starts before the click and ends once the change is over, so whatever is logged in
  // between is caught.
  testing::internal::CaptureStderr();
  f.click("ak-generate");
  ASSERT_TRUE(wait([&] { return !f.d->settings.api_key_busy; }));
  const std::string lines = testing::internal::GetCapturedStderr();
  QApplication::processEvents();
  ASSERT_TRUE(f.d->settings.api_key.has_value());
  EXPECT_EQ(lines.find(*f.d->settings.api_key), std::string::npos) << lines;
  // Shows that something was logged at all; without it, the check for the missing key would also
  // pass on empty output.
  EXPECT_NE(lines.find("[api-key]"), std::string::npos) << lines;
  EXPECT_TRUE(f.view()->banner_shown());
  EXPECT_TRUE(f.shown("ak-restore")) << "the key was saved";

  f.click("apikey-msg-dismiss");
  EXPECT_FALSE(f.view()->banner_shown());
  EXPECT_FALSE(f.d->settings.api_key_msg.has_value());
  EXPECT_TRUE(f.d->settings.api_key.has_value()) << "dismissing changes nothing else";
}

// An engine error that quotes the key never carries it to standard error.
TEST(IntegrationsEngine, ErrorTextsLoseTheKey) {
  Fixture f;
  f.d->settings.api_key = "qv-secret-old-key";
  // The save itself fails here, with an error text that quotes the key currently in use.
  f.d->settings.ops.config_set = [](const std::string&, const std::string&) -> std::optional<std::string> {
    return std::string("config holds api_key = \"qv-secret-old-key\"");
  };
  testing::internal::CaptureStderr();
  f.d->settings.set_api_key("generate");
  ASSERT_TRUE(wait([&] { return !f.d->settings.api_key_busy; }));
  const std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines.find("qv-secret-old-key"), std::string::npos) << lines;
  EXPECT_NE(lines.find("[api-key] "), std::string::npos) << lines;
  // A failed save leaves the old key in place. An empty optional would not equal the string, so
  // losing the key fails this too.
  EXPECT_EQ(f.d->settings.api_key, std::string("qv-secret-old-key"));
}

}  // namespace integrations_test
