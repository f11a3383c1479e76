// Renders the integrations page offscreen to PNG files in <build>/shots/ for
// people to look at, in both themes and both languages: the default key
// masked with the OpenAI address just copied, and the user's own key revealed
// with the notice of a restart that failed. Nothing here asserts on pixels.
#include "desktop/tests/client/standin_server.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "desktop/src/app.h"
#include "desktop/src/app_root.h"
#include "desktop/src/i18n.h"
#include "desktop/src/theme.h"
#include "desktop/tests/ui/ui_support.h"
#include "testsupport/temp_home.h"

using namespace tavorin_desktop;
using quorvex::testing::TempHome;

TEST(IntegrationsShots, BothStatesInBothThemesAndLanguages) {
  quorvex::testing::LookGuard look;
  for (bool light : {true, false}) {
    for (bool english : {true, false}) {
      TempHome home;
      quorvex::testing::use_unused_port();
      theme::LIGHT = light;
      i18n::set_english(english);
      theme::inject();
      ui::init_assets();
      app::install_views();
      auto d = std::make_unique<app::Desktop>(app::Prefs{});
      d->settings.prefs_writer = [](const app::Prefs&) {};
      d->time = std::make_shared<app::TimeSource>(100.0);  // the copied state stays for the picture
      d->account.signed_in = true;
      d->nav.show(app::Page::Integrations);
      auto root = std::make_unique<app::RootView>(*d);
      root->setAttribute(Qt::WA_DontShowOnScreen);
      root->resize(1120, 760);
      root->show();
      const QString tag = QString("%1-%2").arg(light ? "light" : "dark", english ? "en" : "zh");

      d->convo.do_copy("ep-openai", "http://localhost/v1");
      quorvex::testing::flush_layouts();
      EXPECT_TRUE(root->grab().save(quorvex::testing::shots_dir() + "/integrations-default-" + tag + ".png"));

      d->settings.api_key = "qv-7f3a9c2e51b84d06a1e2";
      d->settings.api_key_reveal = true;
      d->settings.api_key_msg = std::string(i18n::tr("connect.apikey.restart_failed"));
      d->convo.do_copy("ep-apikey", *d->settings.api_key);
      quorvex::testing::flush_layouts();
      EXPECT_TRUE(root->grab().save(quorvex::testing::shots_dir() + "/integrations-custom-" + tag + ".png"));
      root.reset();
      d.reset();
    }
  }
}
