/*
 * Checks which sidebar entry lights up for a page, which page a click on an entry or the footer
 * asks for, and what the footer says for each account state. The widget tests call
 * ui::init_assets, build a bare Sidebar with no window around it, and read back its entries, looks
 * or text. State goes in through sync(page, account), and clicks come out through the navigate
 * signal. The footer's wording is checked on footer_content alone, with no widget, under a
 * language set by LangGuard.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include "desktop/src/rules/i18n.h"
#include "desktop/src/shell/sidebar.h"
#include "desktop/tests/client/lang_guard.h"

namespace sidebar_test {

using namespace tavorin_desktop;
using app::Page;
using data::Domain;

using quorvex::testing::LangGuard;

namespace {

// Returns a list, not a single id, so that two entries lit at once, or none, show up in the
// comparison.
QStringList active_ids(const sidebar::Sidebar& s) {
  QStringList ids;
  for (auto* e : s.entries()) {
    if (e->active()) ids << e->objectName();
  }
  return ids;
}

}  // namespace

TEST(Sidebar, ActiveEntryFollowsThePageShown) {
  ui::init_assets();
  sidebar::Sidebar s;
  struct Case {
    Page page;
    QStringList active;
  };
  const Case cases[] = {
      {Page::Engine, {"nav.engine"}},
      {Page::capability(Domain::Asr), {"nav.capabilities"}},
      {Page::capability(Domain::CodeAgent), {"nav.capabilities"}},
      {Page::Capabilities, {"nav.capabilities"}},
      {Page::Models, {"nav.models"}},
      {Page::Settings, {"nav.settings"}},
      {Page::Account, {}},  // reached through the footer, no entry
  };
  // One sidebar goes through all the rows, so each row also checks that the entry lit before it
  // was cleared: Account comes after Settings and must leave the list empty.
  for (const Case& c : cases) {
    s.sync(c.page, std::nullopt);
    EXPECT_EQ(active_ids(s), c.active) << app::page_name(c.page);
  }
  // The active entry has the gradient and white text; the others inherit none.
  s.sync(Page::capability(Domain::Ocr), std::nullopt);
  // Compares the gradient's address, not its colours.
  EXPECT_EQ(s.entry("nav.capabilities")->look().background.gradient, &theme::aqua_grad);
  EXPECT_EQ(s.entry("nav.engine")->look().background.gradient, nullptr);
  EXPECT_TRUE(s.entry("nav.engine")->look().hover.any());
  EXPECT_FALSE(s.entry("nav.capabilities")->look().hover.any());
}

TEST(Sidebar, EntriesAndFooterNavigate) {
  ui::init_assets();
  sidebar::Sidebar s;
  s.setAttribute(Qt::WA_DontShowOnScreen);
  s.resize(232, 700);
  s.show();
  // Lets the layout place the entries first, since mouseClick without a position aims at the
  // widget's centre.
  QApplication::processEvents();
  std::vector<Page> seen;
  QObject::connect(&s, &sidebar::Sidebar::navigate, [&](Page p) { seen.push_back(p); });
  QTest::mouseClick(s.entry("nav.models"), Qt::LeftButton);
  QTest::mouseClick(s.entry("nav.integrations"), Qt::LeftButton);
  QTest::mouseClick(s.footer(), Qt::LeftButton);
  // Stops here on a wrong count, as the lines below index into seen.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], Page(Page::Models));
  EXPECT_EQ(seen[1], Page(Page::Integrations));
  EXPECT_EQ(seen[2], Page(Page::Account));
  // Order and ids of the entries.
  QStringList ids;
  for (auto* e : s.entries()) ids << e->objectName();
  EXPECT_EQ(ids, QStringList({"nav.engine", "nav.capabilities", "nav.models", "nav.finetune",
                              "nav.integrations", "nav.settings"}));
}

TEST(SidebarFooter, ContentForEachAccountState) {
  LangGuard en(true);
  struct Case {
    std::optional<sidebar::Account> account;
    QString avatar, line1, line2;
  };
  const QString dot = QString::fromUtf8("·");
  const QString offline = "Account info unavailable (offline or session expired)";
  // The name ends at the first @, so "a@b@c" gives "a". The avatar is its first character in upper
  // case, which can take two letters (ß becomes SS) or a surrogate pair (the emoji). An empty
  // email gets the dot but not the sign-in prompt.
  const Case cases[] = {
      {std::nullopt, dot, "Sign in", "Unlock every on-device feature"},
      {sidebar::Account{"mia@example.com", true}, "M", "mia", ""},
      {sidebar::Account{"mia@example.com", false}, "M", "mia", offline},
      {sidebar::Account{"ßeta@example.com", true}, "SS", QString::fromUtf8("ßeta"), ""},
      {sidebar::Account{"no-at-sign", true}, "N", "no-at-sign", ""},
      {sidebar::Account{"", true}, dot, "", ""},
      {sidebar::Account{"a@b@c", true}, "A", "a", ""},
      {sidebar::Account{"😀x@example.com", true}, QString::fromUtf8("😀"), QString::fromUtf8("😀x"), ""},
  };
  for (const Case& c : cases) {
    const sidebar::Footer f = sidebar::footer_content(c.account);
    const std::string what = c.account ? c.account->email : "<none>";
    EXPECT_EQ(f.avatar, c.avatar) << what;
    EXPECT_EQ(f.line1, c.line1) << what;
    EXPECT_EQ(f.line2, c.line2) << what;
  }
  LangGuard zh(false);
  EXPECT_EQ(sidebar::footer_content(std::nullopt).line1, QString::fromUtf8("点此登录"));
}

TEST(SidebarFooter, LongEmailDoesNotWidenTheColumn) {
  ui::init_assets();
  sidebar::Sidebar s;
  s.sync(Page::Engine, sidebar::Account{std::string(120, 'x') + "@example.com", true});
  s.setAttribute(Qt::WA_DontShowOnScreen);
  s.show();
  // Takes the width the sidebar asks for, so a 120-letter name that pushed the hint up would fail
  // the 232 check.
  s.resize(s.sizeHint());
  QApplication::processEvents();
  EXPECT_EQ(s.width(), 232);
  auto* name = s.findChild<ui::Text*>("account-footer-name");
  ASSERT_NE(name, nullptr);
  EXPECT_LT(name->width(), 232);
  // U+2026 is the ellipsis, which shows that the name was cut and not merely clipped.
  EXPECT_TRUE(name->shown_text().endsWith(QChar(0x2026)));
}

}  // namespace sidebar_test
