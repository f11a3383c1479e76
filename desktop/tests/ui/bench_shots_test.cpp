// Renders the benchmark dialog over the engine page offscreen to PNG files in
// <build>/shots/ for people to look at: a measured chat run with an exported
// record, in both themes and both languages, and a run in progress. Nothing
// here asserts on pixels.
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

namespace bench_shots_test {

using namespace tavorin_desktop;

namespace {

struct Scene : quorvex::testing::ShotScene {
  Scene(bool light, bool english) : ShotScene(light, english, {.engine_running = true}) { show(); }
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
};

TEST(BenchShots, ResultInBothThemesAndLanguagesAndARunInProgress) {
  quorvex::testing::LookGuard look;
  quorvex::testing::for_each_look([](bool light, bool en) {
    Scene s(light, en);
    s.result();
    s.save("bench-result-" + quorvex::testing::look_tag(light, en));
  });
  Scene s(true, true);
  s.d->bench.bench_model = "lumo-1.5b";
  s.d->bench.bench_running = true;
  s.d->notify();
  s.save("bench-running-light-en");
}

}  // namespace

}  // namespace bench_shots_test
