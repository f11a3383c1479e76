// Renders the integrations page offscreen to PNG files in <build>/shots/ for
// people to look at, in both themes and both languages: the default key
// masked with the OpenAI address just copied, and the user's own key revealed
// with the notice of a restart that failed. Nothing here asserts on pixels.
#include "desktop/tests/client/standin_server.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "desktop/src/app/app.h"
#include "desktop/src/shell/root.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/ui/theme.h"
#include "desktop/tests/ui/shot_scene.h"
#include "desktop/tests/ui/ui_support.h"
#include "testsupport/temp_home.h"

namespace integrations_shots_test {

using namespace tavorin_desktop;

TEST(IntegrationsShots, BothStatesInBothThemesAndLanguages) {
  quorvex::testing::LookGuard look;
  quorvex::testing::for_each_look([](bool light, bool english) {
    quorvex::testing::ShotScene s(light, english, {.unused_port = true});
    auto& d = s.d;
    d->settings.prefs_writer = [](const app::Prefs&) {};
    d->time = std::make_shared<app::TimeSource>(100.0);  // the copied state stays for the picture
    d->nav.show(app::Page::Integrations);
    s.show();
    const QString tag = quorvex::testing::look_tag(light, english);

    d->convo.do_copy("ep-openai", "http://localhost/v1");
    quorvex::testing::flush_layouts();
    EXPECT_TRUE(s.root->grab().save(quorvex::testing::shots_dir() + "/integrations-default-" + tag + ".png"));

    d->settings.api_key = "qv-7f3a9c2e51b84d06a1e2";
    d->settings.api_key_reveal = true;
    d->settings.api_key_msg = i18n::Msg::of("connect.apikey.restart_failed");
    d->convo.do_copy("ep-apikey", *d->settings.api_key);
    quorvex::testing::flush_layouts();
    EXPECT_TRUE(s.root->grab().save(quorvex::testing::shots_dir() + "/integrations-custom-" + tag + ".png"));
  });
}

}  // namespace integrations_shots_test
