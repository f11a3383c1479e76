// Renders the settings page offscreen to PNG files in <build>/shots/ for
// people to look at, in both themes and both languages: the engine section
// with the values read from the stand-in engine, a memory-guard change just
// saved and a dismissible message under the command-line row; and the whole
// page, scrolled content included, from a real window with a tray, a log
// export done and the models-folder panel open. Nothing here asserts on
// pixels.
#include "desktop/tests/client/standin_server.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPixmap>
#include <QTest>

#include "desktop/src/app/app.h"
#include "desktop/src/shell/window.h"
#include "desktop/src/shell/root.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/ui/theme.h"
#include "desktop/src/views/settings.h"
#include "desktop/tests/ui/shot_scene.h"
#include "desktop/tests/ui/ui_support.h"
#include "testsupport/temp_home.h"
#include "testsupport/qt_wait.h"

namespace settings_shots_test {

using namespace tavorin_desktop;
using quorvex::testing::TempHome;

TEST(SettingsShots, EngineSectionInBothThemesAndLanguages) {
  quorvex::testing::LookGuard look;
  quorvex::testing::for_each_look([](bool light, bool english) {
    quorvex::testing::TempDir bin;
    cli_install::testing::set_link_dir(bin.path());
    {
      quorvex::testing::ShotScene s(light, english, {.unused_port = true});
      auto& d = s.d;
      d->settings.prefs_writer = [](const app::Prefs&) {};
      d->time = std::make_shared<app::TimeSource>(100.0);  // the flash stays for the picture
      d->nav.show(app::Page::Settings);
      s.show();
      d->settings.set_memory_guard("strict");
      ASSERT_TRUE(quorvex::testing::wait_for([&] { return d->settings.memory_guard_flash.has_value(); }, 15000));
      d->settings.install_cli_finished(std::string(i18n::tr(cli_install::kCancelled)));
      for (int i = 0; i < 4; ++i) QApplication::processEvents();
      const QString name = "settings-engine-" + quorvex::testing::look_tag(light, english);
      EXPECT_TRUE(s.root->grab().save(quorvex::testing::shots_dir() + "/" + name + ".png")) << name.toStdString();
    }
    cli_install::testing::set_link_dir({});
  });
}

TEST(SettingsShots, WholePageInBothThemesAndLanguages) {
  quorvex::testing::LookGuard look;
  for (bool light : {true, false}) {
    for (bool english : {true, false}) {
      TempHome home;
      quorvex::testing::use_unused_port();
      app::Prefs prefs;
      prefs.theme = light ? "light" : "dark";
      prefs.lang = english ? "en" : "zh";
      main::apply_prefs_flags(prefs);
      ui::init_assets();
      auto w = main::build_main_window(prefs);
      w->setAttribute(Qt::WA_DontShowOnScreen);
      w->set_tray_available(true);
      w->show();
      app::Desktop& d = w->desktop();
      d.settings.prefs_writer = [](const app::Prefs&) {};
      ASSERT_TRUE(quorvex::testing::wait_for([&] { return d.account.auth_reads == 0; }, 15000));
      quorvex::testing::settle_background();
      d.account.signed_in = true;
      d.nav.show(app::Page::Settings);
      d.notify();
      ASSERT_TRUE(quorvex::testing::wait_for([&] { return d.settings.download_source_known; }, 15000));
      d.bench.export_logs();
      ASSERT_TRUE(quorvex::testing::wait_for([&] { return d.bench.log_export.has_value(); }, 15000));
      d.settings.toggle_models_dir_panel();
      quorvex::testing::settle_background();
      auto* page = w->findChild<views::settings::SettingsPage*>(QStringLiteral("page-settings"));
      ASSERT_NE(page, nullptr);
      quorvex::testing::flush_layouts();
      const QString name = QString("settings-page-%1-%2").arg(light ? "light" : "dark", english ? "en" : "zh");
      // The page paints no background of its own: the window's goes under it.
      QPixmap picture(page->size() * page->devicePixelRatioF());
      picture.setDevicePixelRatio(page->devicePixelRatioF());
      picture.fill(qApp->palette().color(QPalette::Window));
      page->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
      EXPECT_TRUE(picture.save(quorvex::testing::shots_dir() + "/" + name + ".png")) << name.toStdString();
      w.reset();
    }
  }
}

}  // namespace settings_shots_test
