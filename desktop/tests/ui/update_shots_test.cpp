// Pictures of the settings page's update row in each of its states (check,
// working, download, install with a failure line, restart) and of the title
// bar's restart pill, in both themes and both languages.
#include <gtest/gtest.h>

#include <QApplication>
#include <QVBoxLayout>

#include "desktop/src/app/app.h"
#include "desktop/src/shell/root.h"
#include "desktop/src/ui/theme.h"
#include "desktop/src/views/update_row.h"
#include "desktop/tests/ui/ui_support.h"
#include "testsupport/temp_home.h"

namespace update_shots_test {

using namespace tavorin_desktop;

// Each of the four passes builds the page anew and saves one picture, so a look is applied before
// any widget exists.
TEST(UpdateShots, RowStatesAndPillInBothThemesAndLanguages) {
  quorvex::testing::LookGuard look;
  for (bool light : {true, false}) {
    for (bool english : {true, false}) {
      quorvex::testing::TempHome home;
      // Theme and language are set first because the style, the assets and the fill colour below
      // are made after them.
      theme::LIGHT = light;
      i18n::set_english(english);
      theme::inject();
      ui::init_assets();
      // Held by pointer so that each desktop keeps its address while the list grows; the rows are
      // made from references to them.
      std::vector<std::unique_ptr<app::Desktop>> ds;
      auto* page = new ui::Box;
      page->background(theme::soft_fill());
      auto* col = new QVBoxLayout(page);
      col->setContentsMargins(24, 24, 24, 24);
      col->setSpacing(12);
      // The state is set before the row is made, so the row is built from it and needs no notify.
      // The returned pointer stays good until the pass ends.
      auto add = [&](const std::function<void(app::UpdateState&)>& set) {
        ds.push_back(std::make_unique<app::Desktop>(app::Prefs{}));
        app::Desktop& d = *ds.back();
        d.account.signed_in = true;
        set(d.update);
        ui::Box* card = ui::card();
        card->padding(20, 20);
        auto* l = new QVBoxLayout(card);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(views::update_row::make(d));
        col->addWidget(card);
        return &d;
      };
      add([](app::UpdateState&) {});
      add([](app::UpdateState& u) { u.update_busy = true; });
      add([](app::UpdateState& u) { u.update_found = updater::Release{"0.5.0", "https://h/q.tar", std::nullopt}; });
      add([](app::UpdateState& u) {
        u.update_installer = "/s/q.tar";
        u.update_msg = i18n::Msg::of("update.err.mount");
      });
      // The only desktop with an installed update, and so the one the title bar is synced from to
      // show its restart pill.
      app::Desktop* last = add([](app::UpdateState& u) {
        u.update_installed = "0.5.0";
        u.update_msg = i18n::Msg::of("update.installed_restart");
      });
      auto* bar = new app::TitleBar;
      bar->sync(*last);
      col->addWidget(bar);
      page->setAttribute(Qt::WA_DontShowOnScreen);
      page->resize(720, 560);
      page->show();
      quorvex::testing::flush_layouts();
      // Light with Chinese gives update-row-light-zh, so no pass overwrites another's picture.
      const QString name = QString("update-row-%1-%2").arg(light ? "light" : "dark", english ? "en" : "zh");
      EXPECT_TRUE(page->grab().save(quorvex::testing::shots_dir() + "/" + name + ".png")) << name.toStdString();
      // Takes the cards, rows and title bar with it as its children, before the desktops they were
      // made from are destroyed at the end of the pass.
      delete page;
    }
  }
}

}  // namespace update_shots_test
