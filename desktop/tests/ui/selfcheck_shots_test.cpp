// Renders the hardware self-check window over the window offscreen to PNG
// files in <build>/shots/ for people to look at: a checked drive that the
// speed test found slow, in both themes and both languages; a first opening
// with no drive registered; and a drive check under way. Nothing here asserts
// on pixels.
#include "desktop/tests/ui/shot_scene.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "desktop/src/app/app.h"
#include "desktop/src/shell/root.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/ui/theme.h"
#include "desktop/tests/ui/ui_support.h"
#include "testsupport/temp_home.h"

namespace selfcheck_shots_test {

using namespace tavorin_desktop;

namespace {

struct Scene : quorvex::testing::ShotScene {
  Scene(bool light, bool english) : ShotScene(light, english, {.engine_running = true}) { show(); }
  void open(app::FrontierSelfCheck c) {
    d->models.frontier_selfcheck = std::move(c);
    d->notify();
  }
};

app::FrontierSelfCheck slow_drive() {
  app::FrontierSelfCheck c;
  c.model_id = "lumo-235b-a22b";
  c.items = {
      {"memory", "本机内存 128 GB，满足 96 GB 的要求", true, false},
      {"volume_space", "剩余 512.0 GB，需要 97.9 GB", true, false},
      {"volume_fs", "磁盘格式可用", true, false},
      {"volume_not_system", "外置盘", true, false},
      {"runtime_profile", "读取 64 MB/s", false, false},
      {"download_eligible", "写入 40 MB/s，偏慢", false, false},
      {"risk_ack", "需要确认已了解风险", false, false},
  };
  c.volumes = {{"vol-3f9a1c07be42", "T7 Shield", "online", "/media/mia/T7 Shield", true},
               {"vol-81d2e6aa9c10", "Archive", "online", "/media/mia/Archive", false},
               {"vol-0c44b1e97d25", "Backup SSD", "unavailable", "/media/mia/Backup SSD", false}};
  c.selected_volume = "vol-3f9a1c07be42";
  c.experimental = true;
  c.checks_passed = true;
  c.volume_checks_ok = true;
  return c;
}

TEST(SelfCheckShots, SlowDriveInBothThemesAndLanguagesNoDriveAndACheckUnderWay) {
  quorvex::testing::LookGuard look;
  quorvex::testing::for_each_look([](bool light, bool en) {
    Scene s(light, en);
    s.open(slow_drive());
    s.save("selfcheck-slow-" + quorvex::testing::look_tag(light, en));
  });
  {
    Scene s(true, true);
    app::FrontierSelfCheck c;
    c.model_id = "lumo-72b";
    c.experimental = false;
    c.items = {{"memory", "本机内存 32 GB，需要 48 GB", false, false},
               {"volume_space", "请先选择存放的外置盘", false, true},
               {"volume_fs", "请先选择存放的外置盘", false, true},
               {"volume_not_system", "请先选择存放的外置盘", false, true},
               {"download_eligible", "尚未测速", true, true}};
    s.open(c);
    s.save("selfcheck-no-drive-light-en");
  }
  {
    Scene s(false, true);
    app::FrontierSelfCheck c = slow_drive();
    c.volume_busy = true;
    c.volume_checks_ok = false;
    c.risk_acknowledged = true;
    c.notice = i18n::Msg::of("models.selfcheck.recheck_no_response");
    s.open(c);
    s.save("selfcheck-checking-dark-en");
  }
}

}  // namespace

}  // namespace selfcheck_shots_test
