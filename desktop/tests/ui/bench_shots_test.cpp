// Renders the benchmark dialog over the engine page offscreen to PNG files in
// <build>/shots/ for people to look at: a measured chat run with an exported
// record, in both themes and both languages, and a run in progress. Nothing
// here asserts on pixels.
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

namespace {

struct Scene {
  TempHome home;
  std::unique_ptr<app::Desktop> d;
  std::unique_ptr<app::RootView> root;

  Scene(bool light, bool english) {
    theme::LIGHT = light;
    i18n::set_english(english);
    theme::inject();
    ui::init_assets();
    app::install_views();
    d = std::make_unique<app::Desktop>(app::Prefs{});
    d->account.signed_in = true;
    d->engine.engine_status.running = true;
    root = std::make_unique<app::RootView>(*d);
    root->setAttribute(Qt::WA_DontShowOnScreen);
    root->resize(1120, 760);
    root->show();
  }
  ~Scene() {
    root.reset();
    d.reset();
  }
  void result() {
    serve::BenchView v;
    v.task = "chat";
    v.task_label = std::string(i18n::tr("bench.task.chat"));
    v.model_id = "lumo-1.5b";
    v.load_secs = 1.5;
    v.ttft_ms = 180.5;
    v.decode_tok_per_s = 42.3;
    v.peak_gb = 3.0;
    v.record_id = "b1765800000000-4242";
    d->bench.bench_model = "lumo-1.5b";
    d->bench.bench_result = v;
    d->bench.bench_export_path = "/home/mia/Desktop/quorvex-bench-b1765800000000-4242.md";
    d->notify();
  }
  void save(const QString& name) {
    QTest::qWait(0);
    quorvex::testing::flush_layouts();
    EXPECT_TRUE(root->grab().save(quorvex::testing::shots_dir() + "/" + name + ".png")) << name.toStdString();
  }
};

TEST(BenchShots, ResultInBothThemesAndLanguagesAndARunInProgress) {
  quorvex::testing::LookGuard look;
  for (bool light : {true, false})
    for (bool en : {true, false}) {
      Scene s(light, en);
      s.result();
      s.save(QString("bench-result-%1-%2").arg(light ? "light" : "dark", en ? "en" : "zh"));
    }
  Scene s(true, true);
  s.d->bench.bench_model = "lumo-1.5b";
  s.d->bench.bench_running = true;
  s.d->notify();
  s.save("bench-running-light-en");
}

}  // namespace
