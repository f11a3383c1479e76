// The engine page with its animation running, at a typical window size on a
// 2x (retina) screen.
//
// BM_EnginePageFrame is one animation frame as the window draws it: the
// animation step and the repaint of what it invalidated through the window's
// backing store, with the process's CPU time per frame.
//
// BM_EnginePageFullPaint paints the whole page at once (without the window
// around it), which happens when it is shown, resized or re-themed, not at
// every frame.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTimer>

#include <time.h>

#include <cstdio>

#include "desktop/src/app/app.h"
#include "desktop/src/shell/root.h"
#include "desktop/src/views/engine.h"

namespace {

using namespace tavorin_desktop;

// Seconds of CPU time the whole process (every thread) has used.
double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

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
};

void BM_EnginePageFrame(benchmark::State& state) {
  RunningPage rp;
  rp.page->sync(rp.d);
  QApplication::processEvents();
  PaintCounter page_paints;
  rp.page->installEventFilter(&page_paints);
  double t = 0;
  const double cpu0 = process_cpu_seconds();
  for (auto _ : state) {
    t += double(views::engine::EnginePage::kFrameMs) / 1000;
    rp.page->set_time(t);
    QApplication::processEvents();
  }
  const double n = double(state.iterations());
  state.counters["process_cpu_ms"] = (process_cpu_seconds() - cpu0) * 1e3 / n;
  // 0 when a frame repaints only what moves, never the page under it.
  state.counters["page_paints"] = double(page_paints.paints) / n;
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

// Runs the event loop for `ms` and returns the share of one core the process
// used meanwhile, in percent.
double cpu_percent_while_idle(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  QElapsedTimer wall;
  wall.start();
  const double cpu0 = process_cpu_seconds();
  loop.exec();
  return 100.0 * (process_cpu_seconds() - cpu0) / (double(wall.nsecsElapsed()) / 1e9);
}

// The plain way to show the same motion, the peer: one bare widget of the
// sphere's footprint that paints two rings, the glow and seven dots from the
// same formulas straight with translucent antialiased strokes (no kept
// layers) on a timer at the page's frame rate.
class BareAnimation : public QWidget {
 public:
  explicit BareAnimation(int interval_ms) {
    resize(224, 224);
    timer_.setInterval(interval_ms);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { update(); });
    clock_.start();
    timer_.start();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    namespace e = views::engine;
    const double t = double(clock_.nsecsElapsed()) / 1e9;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), Qt::white);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(79, 121, 172));
    p.setOpacity(e::glow_opacity(t));
    p.drawEllipse(QRectF(24, 24, 176, 176));
    p.setBrush(Qt::NoBrush);
    for (float phase : {0.0f, 0.5f}) {
      const e::RingFrame f = e::ring_frame(t, phase);
      p.setOpacity(f.opacity);
      p.setPen(QPen(QColor(79, 121, 172), 2));
      p.drawEllipse(QRectF(24 + f.offset, 24 + f.offset, f.size, f.size));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(79, 121, 172));
    for (int k = 0; k < e::kDots; ++k) {
      p.setOpacity(e::dot_opacity(t, e::kDotPhaseStep * float(k)));
      p.drawEllipse(QRectF(40 + 16 * k, 212, 8, 8));
    }
  }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
};

// Process CPU per second of animation: the whole window shown on the engine
// page with the engine running, left alone. Beside it, in the same run: the
// bare animation at the same frame rate (the motion alone, drawn the plain
// way; `ratio_to_bare` is the page's CPU share divided by the bare one) and
// the window on the page with the engine stopped (no animation at all).
// `page_paints_per_s` counts paint events of the page itself: a frame that
// repaints only what moves leaves it at 0. Goal: cpu_pct at most 3.
void BM_EnginePageAnimationCpu(benchmark::State& state) {
  constexpr int kMs = 2000;
  double page = 0, bare = 0, stopped = 0;
  int64_t page_paints = 0;
  for (auto _ : state) {
    {
      RunningPage rp;
      PaintCounter counter;
      rp.page->installEventFilter(&counter);
      cpu_percent_while_idle(200);  // first frames, caches
      counter.paints = 0;
      page += cpu_percent_while_idle(kMs);
      page_paints += counter.paints;
    }
    {
      RunningPage rp;
      rp.d.engine.engine_status.running = false;
      rp.d.notify();
      cpu_percent_while_idle(200);
      stopped += cpu_percent_while_idle(kMs);
    }
    {
      BareAnimation b(views::engine::EnginePage::kFrameMs);
      b.show();
      cpu_percent_while_idle(200);
      bare += cpu_percent_while_idle(kMs);
    }
  }
  const double n = double(state.iterations());
  state.counters["cpu_pct"] = page / n;
  state.counters["bare_cpu_pct"] = bare / n;
  state.counters["stopped_cpu_pct"] = stopped / n;
  state.counters["ratio_to_bare"] = bare > 0 ? page / bare : 0;
  state.counters["page_paints_per_s"] = double(page_paints) / n / (kMs / 1000.0);
  std::printf("engine page animation: %.2f %% of a core (goal <= 3 %%); bare animation %.2f %%; "
              "page / bare = %.2f; stopped page %.2f %%\n",
              page / n, bare / n, bare > 0 ? page / bare : 0.0, stopped / n);
}
BENCHMARK(BM_EnginePageAnimationCpu)->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  // Off screen unless a platform is named: QT_QPA_PLATFORM=xcb with a
  // DISPLAY measures the same in real windows on an X server.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (!qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) qputenv("QT_SCALE_FACTOR", "2");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
