// One frame of the engine page with its animation running: the sync from the
// controller plus the paint of the whole page (rings, glow, dots, the core's
// gradient and shadow), at a typical window size. A frame must stay far below
// the 16 ms of a 60 Hz display.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "desktop/src/app.h"
#include "desktop/src/views/engine.h"

namespace {

using namespace tavorin_desktop;

void BM_EnginePageFrame(benchmark::State& state) {
  ui::init_assets();
  app::Desktop d{app::Prefs{}};
  d.engine_status.running = true;
  d.engine_status.loaded = data::LoadedModel{"qwen-7b", "qwen-7b", data::Domain::Chat};
  d.avg_speed = 31.4;
  d.cuda_recommendation = "cuda-12";
  views::engine::EnginePage page(d);
  page.setAttribute(Qt::WA_DontShowOnScreen);
  page.resize(1000, 760);
  page.show();
  page.sync(d);
  QApplication::processEvents();
  QImage target(page.size() * 2, QImage::Format_ARGB32_Premultiplied);
  target.setDevicePixelRatio(2);
  double t = 0;
  for (auto _ : state) {
    t += 1.0 / 60;
    page.sync(d);
    page.set_time(t);
    QPainter p(&target);
    page.render(&p);
    p.end();
    benchmark::DoNotOptimize(target.constBits());
  }
}
BENCHMARK(BM_EnginePageFrame)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
