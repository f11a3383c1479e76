// The sign-in screen and the account page, shown from plain field sets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>

#include "desktop/src/rules/i18n.h"
#include "desktop/src/ui/theme.h"
#include "desktop/src/views/account.h"
#include "desktop/src/views/login.h"
#include "desktop/tests/client/lang_guard.h"
#include "testsupport/temp_home.h"

namespace login_view_test {

using namespace tavorin_desktop;
namespace login = views::login;
namespace account = views::account;

using quorvex::testing::LangGuard;

namespace {

// Searches the whole tree below root by object name. The result is null when no child has that
// name or when the child is not a W.
template <class W>
W* find(QWidget* root, const char* id) {
  return root->findChild<W*>(QString::fromUtf8(id));
}

// Asks whether the widget would be visible if root were, so it also works on a view that is not
// itself shown. A missing widget counts as not shown, so a negative check cannot tell hidden from
// absent.
bool shown(QWidget* root, const char* id) {
  auto* w = find<QWidget>(root, id);
  return w && w->isVisibleTo(root);
}

// The assertion leaves just this helper when the widget is missing; the calling test is marked
// failed but goes on.
void click(QWidget* w) {
  ASSERT_NE(w, nullptr);
  QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

// Joins the visible texts with a newline after each, so a search does not match across two
// neighbouring texts. Hidden texts are left out, which makes this a check of what the user can
// read.
QString texts_of(QWidget* root) {
  QString all;
  for (auto* t : root->findChildren<ui::Text*>())
    if (t->isVisibleTo(root)) all += t->text() + "\n";
  return all;
}

}  // namespace

TEST(LoginScreen, StatesFollowTheFields) {
  using login::Buttons;
  // The panel depends on a code being present, not on its content or on the busy flag: an empty
  // string still opens it. The link needs the plain address, so a complete address by itself
  // leaves it hidden.
  struct Case {
    const char* name;
    login::Fields f;
    bool panel;
    bool link;
    Buttons buttons;
  } cases[] = {
      {"ready", {}, false, false, Buttons::Start},
      {"preparing", {true, {}, {}, {}, {}}, false, false, Buttons::Preparing},
      {"waiting", {true, "AB-12", "https://a.example/d", {}, {}}, true, true, Buttons::Waiting},
      {"code without busy", {false, "AB-12", "https://a.example/d", {}, {}}, true, true, Buttons::Waiting},
      {"code without address", {true, "AB-12", {}, "https://a.example/d?c", {}}, true, false, Buttons::Waiting},
      {"empty code", {true, "", "https://a.example/d", {}, {}}, true, true, Buttons::Waiting},
  };
  // One view goes through the cases in turn, so each sync must also undo what the previous fields
  // had shown.
  login::LoginView v;
  v.resize(1120, 760);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    v.sync(c.f);
    EXPECT_EQ(shown(&v, "login-code-panel"), c.panel);
    // The reassuring text and the code panel exclude each other: one of them is shown in each
    // case.
    EXPECT_EQ(shown(&v, "login-reassure"), !c.panel);
    EXPECT_EQ(shown(&v, "login-verify-uri"), c.link);
    EXPECT_EQ(shown(&v, "btn-login-start"), c.buttons == Buttons::Start);
    EXPECT_EQ(shown(&v, "btn-login-preparing"), c.buttons == Buttons::Preparing);
    // Cancel is offered from the moment an attempt runs, so a sign-in command
    // that never prints anything cannot hold the screen.
    EXPECT_EQ(shown(&v, "btn-login-cancel"), c.buttons != Buttons::Start);
    // No case carries an error, so the banner's dismiss button must stay hidden throughout.
    EXPECT_FALSE(shown(&v, "login-err-dismiss"));
  }
}

TEST(LoginScreen, LinkOpensTheCompleteAddressOnlyWhenSafe) {
  // The complete address carries the code as a query and is preferred as the link target. Once it
  // is reset, the target falls back to the plain address.
  login::Fields f{true, "AB-12", "http://127.0.0.1:5/device", "http://127.0.0.1:5/device?user_code=AB-12", {}};
  EXPECT_EQ(login::shape(f).link_target, "http://127.0.0.1:5/device?user_code=AB-12");
  f.uri_complete.reset();
  EXPECT_EQ(login::shape(f).link_target, "http://127.0.0.1:5/device");

  login::LoginView v;
  v.resize(1120, 760);
  v.show();
  QSignalSpy opened(&v, &login::LoginView::open_link);
  f.uri_complete = "https://a.example/device?c=AB-12";
  v.sync(f);
  click(find<QWidget>(&v, "login-verify-uri"));
  ASSERT_EQ(opened.count(), 1);
  // The signal carries the complete address, although the fields also hold the plain one.
  EXPECT_EQ(opened.at(0).at(0).toString(), "https://a.example/device?c=AB-12");

  // Another program's address that is neither https nor loopback is only text.
  f.uri = "http://a.example/device";
  // Both addresses are switched to plain http on a host that is not loopback, so neither of them
  // can serve as a target.
  f.uri_complete = "http://a.example/device?c=AB-12";
  v.sync(f);
  EXPECT_FALSE(v.shown().link_opens);
  EXPECT_TRUE(shown(&v, "login-verify-uri"));
  EXPECT_TRUE(texts_of(&v).contains("http://a.example/device"));
  click(find<QWidget>(&v, "login-verify-uri"));
  // The count is still the one from the https click above; the click on the plain text added no
  // signal.
  EXPECT_EQ(opened.count(), 1);
}

TEST(LoginScreen, ButtonsAndBannerReportClicks) {
  LangGuard lang;
  i18n::set_english(true);
  login::LoginView v;
  v.resize(1120, 760);
  v.show();
  // The view reports clicks through signals and the test answers none of them, so what is shown
  // changes with the next sync and not with the click.
  QSignalSpy start(&v, &login::LoginView::start_clicked);
  QSignalSpy cancel(&v, &login::LoginView::cancel_clicked);
  QSignalSpy dismiss(&v, &login::LoginView::dismiss_clicked);

  v.sync({false, {}, {}, {}, "device code expired"});
  EXPECT_TRUE(texts_of(&v).contains("Sign-in failed"));
  EXPECT_TRUE(texts_of(&v).contains("device code expired"));
  // The dismiss click does not take the start button away: an error without a running attempt
  // shows both, and each reports its own click.
  click(find<QWidget>(&v, "login-err-dismiss"));
  click(find<QWidget>(&v, "btn-login-start"));
  EXPECT_EQ(dismiss.count(), 1);
  EXPECT_EQ(start.count(), 1);

  // Busy with no code yet is the preparing state: its button replaces Start and Cancel appears
  // beside it.
  v.sync({true, {}, {}, {}, {}});
  click(find<QWidget>(&v, "btn-login-preparing"));
  EXPECT_EQ(start.count(), 1) << "the preparing button reacts to no click";
  click(find<QWidget>(&v, "btn-login-cancel"));
  EXPECT_EQ(cancel.count(), 1);

  // The banner sits between the code panel and the buttons.
  v.sync({true, "AB-12", "https://a.example/d", {}, "late error"});
  QWidget* card = find<QWidget>(&v, "login-card");
  ASSERT_NE(card, nullptr);
  // The sync has changed which parts are visible, so the layout must run before positions are
  // read.
  QApplication::processEvents();
  // Positions are mapped to the card because the three widgets may have different parents, whose
  // own coordinates could not be compared.
  auto y = [&](const char* id) { return find<QWidget>(&v, id)->mapTo(card, QPoint(0, 0)).y(); };
  EXPECT_LT(y("login-code-panel"), y("login-err-dismiss"));
  EXPECT_LT(y("login-err-dismiss"), y("login-buttons"));
}

TEST(LoginScreen, LanguageChangesTextsButNotTheCode) {
  LangGuard lang;
  // The fields stay the same between the two syncs and just the language differs, so sync must
  // refresh the texts even when no field has changed.
  login::LoginView v;
  login::Fields f{true, "QWER-1234", "https://a.example/d", {}, {}};
  i18n::set_english(false);
  v.sync(f);
  QString zh = texts_of(&v);
  i18n::set_english(true);
  v.sync(f);
  QString en = texts_of(&v);
  EXPECT_TRUE(zh.contains(QString::fromUtf8("② 输入授权码")));
  EXPECT_TRUE(en.contains("② Enter this code"));
  // The code, the address and "QV" must appear in both languages, as they are not translated.
  for (const QString& s : {zh, en}) {
    EXPECT_TRUE(s.contains("QWER-1234"));
    EXPECT_TRUE(s.contains("QV"));
    EXPECT_TRUE(s.contains("https://a.example/d"));
  }
}

TEST(AccountPage, InitialAndNameFromTheEmail) {
  // The name is everything before the first @, or the whole text if there is none, and spaces are
  // kept. The initial comes from the email's first character, not from the name, so "@x" gives "@"
  // with an empty name. Upper-casing may lengthen it, as with ß to SS, and an emoji takes two
  // UTF-16 units that must stay together.
  struct Case {
    const char* email;
    const char* initial;
    const char* name;
  } cases[] = {
      {"ada@example.com", "A", "ada"},
      {"Zed@x", "Z", "Zed"},
      {"7seven@x", "7", "7seven"},
      {"张三@例子.cn", "张", "张三"},
      {"ßeta@x", "SS", "ßeta"},
      {"ŉo@x", "ʼN", "ŉo"},
      {"😀smile@x", "😀", "😀smile"},
      {"a@b@c", "A", "a"},
      {"no-at-sign", "N", "no-at-sign"},
      {"@x", "@", ""},
      {"", "·", ""},
      {" spaced @x", " ", " spaced "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(account::avatar_initial(c.email), QString::fromUtf8(c.initial)) << c.email;
    EXPECT_EQ(account::display_name(c.email), QString::fromUtf8(c.name)) << c.email;
  }
}

TEST(AccountPage, CardNoticeAndBanner) {
  LangGuard lang;
  i18n::set_english(true);
  account::AccountView v;
  v.resize(900, 600);
  v.show();
  QSignalSpy logout(&v, &account::AccountView::logout_clicked);
  QSignalSpy dismiss(&v, &account::AccountView::dismiss_clicked);

  // No status yet: only the loading card, even with an error held.
  v.sync({std::nullopt, "sign-out failed"});
  EXPECT_TRUE(v.loading_shown());
  EXPECT_FALSE(v.banner_shown());
  EXPECT_FALSE(shown(&v, "btn-logout"));

  v.sync({auth::AuthStatus{"", std::nullopt}, std::nullopt});
  // A status with an empty email is still a status: the loading card goes, the avatar falls back
  // to a dot and the missing figure brings up the offline notice.
  EXPECT_FALSE(v.loading_shown());
  EXPECT_EQ(v.avatar_shown(), QString::fromUtf8("·"));
  EXPECT_EQ(v.name_shown(), "");
  EXPECT_EQ(v.email_shown(), "");
  EXPECT_TRUE(v.offline_shown());
  EXPECT_TRUE(shown(&v, "btn-logout"));

  // Any available figure, zero included, hides the notice.
  v.sync({auth::AuthStatus{"ada@example.com", 0.0}, "session store locked"});
  EXPECT_FALSE(v.offline_shown());
  // The error is the same kind of text that was held back during loading; with a status present
  // the banner now shows it.
  EXPECT_TRUE(v.banner_shown());
  EXPECT_TRUE(texts_of(&v).contains("Account action failed"));
  EXPECT_TRUE(texts_of(&v).contains("session store locked"));
  click(find<QWidget>(&v, "account-login-err-dismiss"));
  EXPECT_EQ(dismiss.count(), 1);

  // Notice, banner and button stand in that order, right-aligned.
  v.sync({auth::AuthStatus{"ada@example.com", std::nullopt}, "again"});
  // Notice and banner have just come back, so the layout must run before the positions below are
  // read.
  QApplication::processEvents();
  QWidget* card = find<QWidget>(&v, "account-card");
  auto at = [&](const char* id) { return find<QWidget>(&v, id)->mapTo(card, QPoint(0, 0)); };
  EXPECT_LT(at("account-offline").y(), at("account-login-err-dismiss").y());
  EXPECT_LT(at("account-login-err-dismiss").y(), at("btn-logout").y());
  // Maps the point at the widget's full width to the card, which gives its right edge. A widget at
  // x 100 with width 80 gives 180, so widgets of different widths can be compared.
  auto right = [&](const char* id) {
    auto* w = find<QWidget>(&v, id);
    return w->mapTo(card, QPoint(w->width(), 0)).x();
  };
  EXPECT_EQ(right("account-offline"), right("btn-logout"));

  click(find<QWidget>(&v, "btn-logout"));
  click(find<QWidget>(&v, "btn-logout"));
  // The button stays active after the first click, so two clicks give two signals.
  EXPECT_EQ(logout.count(), 2);
}

}  // namespace login_view_test
