// The engine page with its animation running, at a typical window size on a
// 2x (retina) screen.
//
// BM_EnginePageFrame is one animation frame as the window draws it: the sync
// from the controller, the animation step, and the repaint of what that step
// invalidated (the rings' old and new squares, the glow, the dots) through the
// window's backing store, with everything under it (page background, card,
// hosted shadows). A frame must stay far below the 16 ms of a 60 Hz display.
//
// BM_EnginePageFullPaint paints the whole page at once (without the window
// around it), which happens when it is shown, resized or re-themed, not at
// every frame.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QPainter>

#include "desktop/src/app.h"
#include "desktop/src/app_root.h"
#include "desktop/src/views/engine.h"

namespace {

using namespace tavorin_desktop;

// Counts the paint events of the widgets it watches.
class PaintCounter : public QObject {
 public:
  int64_t paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// The engine page in the whole window (title bar, sidebar, background), the
// engine running with a model loaded and the GPU backend card shown.
struct RunningPage {
  app::Desktop d{app::Prefs{}};
  std::unique_ptr<app::RootView> root;
  views::engine::EnginePage* page = nullptr;

  RunningPage() {
    ui::init_assets();
    app::install_views();
    d.account.signed_in = true;
    d.engine.engine_status.running = true;
    d.engine.engine_status.loaded = data::LoadedModel{"qwen-7b", "qwen-7b", data::Domain::Chat};
    d.engine.avg_speed = 31.4;
    d.engine.cuda_recommendation = "cuda-12";
    root = std::make_unique<app::RootView>(d);
    root->resize(1120, 760);
    root->show();
    d.notify();
    QApplication::processEvents();
    page = dynamic_cast<views::engine::EnginePage*>(root->page_view(app::Page::Engine));
  }

  // The squares of the animated elements in page coordinates.
  QRegion animated() const {
    QRegion r;
    for (const char* id : {"ripple0", "ripple1", "spring-glow", "fd0", "fd1", "fd2", "fd3", "fd4", "fd5", "fd6"}) {
      auto* w = page->findChild<QWidget*>(QString::fromLatin1(id));
      if (w && w->isVisible()) r += QRect(w->mapTo(page, QPoint(0, 0)), w->size());
    }
    return r;
  }
};

void BM_EnginePageFrame(benchmark::State& state) {
  RunningPage rp;
  PaintCounter counter;
  rp.page->sphere()->core()->installEventFilter(&counter);
  double t = 0;
  int64_t pixels = 0;
  for (auto _ : state) {
    t += 1.0 / 60;
    const QRegion before = rp.animated();
    rp.page->sync(rp.d);
    rp.page->set_time(t);
    const QRegion dirty = before | rp.animated();
    rp.page->repaint(dirty);
    pixels += dirty.boundingRect().width() * dirty.boundingRect().height();
  }
  state.counters["dirty_px"] = benchmark::Counter(double(pixels) / double(state.iterations()));
  // 1 when every frame really repainted the sphere's core under the rings.
  state.counters["core_paints"] = benchmark::Counter(double(counter.paints) / double(state.iterations()));
}
BENCHMARK(BM_EnginePageFrame)->Unit(benchmark::kMillisecond);

void BM_EnginePageFullPaint(benchmark::State& state) {
  RunningPage rp;
  QImage target(rp.page->size() * 2, QImage::Format_ARGB32_Premultiplied);
  target.setDevicePixelRatio(2);
  double t = 0;
  for (auto _ : state) {
    t += 1.0 / 60;
    rp.page->sync(rp.d);
    rp.page->set_time(t);
    QPainter p(&target);
    rp.page->render(&p);
    p.end();
    benchmark::DoNotOptimize(target.constBits());
  }
}
BENCHMARK(BM_EnginePageFullPaint)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_SCALE_FACTOR", "2");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
