#pragma once
// What the screenshot programs share: setting the look a picture is taken
// in, going through the four looks, and a desktop with its window off screen
// to photograph. Include it first, as standin_server.h: the engine client's
// headers must come before Qt's keywords.
#include "desktop/tests/client/standin_server.h"

#include <gtest/gtest.h>

#include <QSize>
#include <QString>
#include <QTest>

#include <functional>
#include <memory>

#include "desktop/src/app/app.h"
#include "desktop/src/shell/root.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/ui/theme.h"
#include "desktop/src/ui/ui.h"
#include "desktop/tests/ui/ui_support.h"
#include "testsupport/temp_home.h"

namespace quorvex::testing {

// The theme (palette included) and the language of the pictures to come, with
// the assets and the views a window is made of.
inline void set_look(bool light, bool english) {
  tavorin_desktop::theme::LIGHT = light;
  tavorin_desktop::i18n::set_english(english);
  tavorin_desktop::theme::inject();
  tavorin_desktop::ui::init_assets();
  tavorin_desktop::app::install_views();
}

// Calls `take` in each of the four looks: light then dark, English then
// Chinese in each.
inline void for_each_look(const std::function<void(bool light, bool english)>& take) {
  for (bool light : {true, false})
    for (bool english : {true, false}) take(light, english);
}

// "light-en", "dark-zh": a look as it stands in a picture's name.
inline QString look_tag(bool light, bool english) {
  return QString("%1-%2").arg(light ? "light" : "dark", english ? "en" : "zh");
}

struct ShotOptions {
  // Points the profile at a free port, so no engine a user keeps running is
  // reached.
  bool unused_port = false;
  // Shows the engine as running, the way the pages a dialog opens over draw it.
  bool engine_running = false;
};

// A signed-in desktop in a HOME of its own, in the given look; fill in its
// state, then `show` its window off screen and `save` pictures of it.
struct ShotScene {
  TempHome home;
  std::unique_ptr<tavorin_desktop::app::Desktop> d;
  std::unique_ptr<tavorin_desktop::app::RootView> root;

  ShotScene(bool light, bool english, ShotOptions o = {}) {
    if (o.unused_port) use_unused_port();
    set_look(light, english);
    d = std::make_unique<tavorin_desktop::app::Desktop>(tavorin_desktop::app::Prefs{});
    d->account.signed_in = true;
    d->engine.engine_status.running = o.engine_running;
  }
  ~ShotScene() {
    root.reset();
    d.reset();
  }
  ShotScene(const ShotScene&) = delete;
  ShotScene& operator=(const ShotScene&) = delete;

  void show(QSize size = {1120, 760}) {
    root = std::make_unique<tavorin_desktop::app::RootView>(*d);
    root->setAttribute(Qt::WA_DontShowOnScreen);
    root->resize(size);
    root->show();
  }

  // <build>/shots/<name>.png, once the queued events and layouts are done.
  void save(const QString& name) {
    QTest::qWait(0);
    flush_layouts();
    EXPECT_TRUE(root->grab().save(shots_dir() + "/" + name + ".png")) << name.toStdString();
  }
};

}  // namespace quorvex::testing
