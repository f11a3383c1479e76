// A long translation through the translation area against the stand-in
// engine: a 350 KB text (paragraphs of words) is pasted into the input, then
// translated with the engine streaming at full speed (no pause per token).
// A 10 ms timer measures how late the UI thread serves it while the answer
// streams; the same timer runs for the same time beside a bare Qt window in
// the same process, the peer. Printed: the paste's time, the longest stall of
// each and their ratio, and how often the window's output was set whole
// (every other change is appended).
//
//   translate_stream_bench [kilobytes]   (default 350)
#include "desktop/tests/client/standin_server.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "desktop/src/app/app.h"
#include "desktop/src/flows/translation.h"
#include "desktop/src/ui/ui.h"
#include "desktop/src/views/translate.h"
#include "testsupport/temp_home.h"
#include "bench/long_text.h"

namespace {

using namespace tavorin_desktop;

using quorvex::bench::long_text;

struct Stalls {
  double longest_ms = 0;
  int over_50 = 0;
  int ticks = 0;
};

// Runs the event loop until `done` holds (checked at every tick) or `max_ms`
// passed, with a 10 ms timer whose lateness is the stall.
Stalls probe(const std::function<bool()>& done, qint64 max_ms) {
  Stalls s;
  QElapsedTimer clock;
  clock.start();
  qint64 last = clock.nsecsElapsed();
  QEventLoop loop;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(10);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    const double late = double(now - last) / 1e6 - 10.0;
    last = now;
    ++s.ticks;
    s.longest_ms = std::max(s.longest_ms, late);
    if (late > 50.0) ++s.over_50;
    if (done() || clock.elapsed() >= max_ms) loop.quit();
  });
  tick.start();
  loop.exec();
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const size_t kb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 350;
  quorvex::testing::TempHome home;
  QApplication app(argc, argv);
  ui::init_assets();
  quorvex::testing::StandinServer server;
  quorvex::testing::set_scenarios(home, "chat.token-ms=0\n");

  auto d = std::make_unique<app::Desktop>(app::Prefs{});
  data::CatalogModel m;
  m.id = m.family = "Parla-MT-4B";
  m.category = std::string(data::Domain(data::Domain::Translate).category());
  data::TranslationMeta facet;
  facet.promptZh = "把下面的文本翻译成<target_language>，只输出译文，不要解释。\n\n<source_text>";
  facet.langs = {{"en", "英语", "English"}, {"zh", "中文", "Chinese"}};
  m.translation = facet;
  d->models.catalog = {m};
  d->models.installed_ids = {m.id};
  d->settings.model_overrides[std::string(data::Domain(data::Domain::Translate).capability_key())] = m.id;

  {
    QMainWindow window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    auto* area = new views::translate::TranslateArea(*d);
    window.setCentralWidget(area);
    window.resize(1120, 760);
    window.show();
    QObject::connect(d.get(), &app::Desktop::changed, area, [&] { area->sync(*d); });
    QApplication::processEvents();

    const std::string text = long_text(kb * 1024);
    QApplication::clipboard()->setText(QString::fromStdString(text));
    auto* input = area->findChild<ui::TextInput*>("translate-input");
    input->setFocus();
    QElapsedTimer paste;
    paste.start();
    input->paste();
    QApplication::processEvents();
    const double paste_ms = double(paste.nsecsElapsed()) / 1e6;

    QElapsedTimer run;
    run.start();
    d->translate.do_translate();
    const Stalls app_stalls = probe([&] { return !d->translate.translate_busy; }, 600'000);
    const qint64 run_ms = run.elapsed();
    const size_t out_bytes = d->translate.translate_output.size();
    const int resets = area->output()->resets();
    window.hide();

    QMainWindow bare;
    bare.setAttribute(Qt::WA_DontShowOnScreen);
    bare.resize(1120, 760);
    bare.show();
    QApplication::processEvents();
    const Stalls bare_stalls = probe([] { return false; }, run_ms);

    std::printf("input %zu KB, translation %zu KB in %.1f s, output set whole %d times\n", text.size() / 1024,
                out_bytes / 1024, double(run_ms) / 1000.0, resets);
    std::printf("paste: %.1f ms\n", paste_ms);
    std::printf("longest stall while streaming: window %.1f ms (%d over 50 ms, %d ticks), bare %.1f ms (%d over 50 ms)\n",
                app_stalls.longest_ms, app_stalls.over_50, app_stalls.ticks, bare_stalls.longest_ms,
                bare_stalls.over_50);
    std::printf("ratio window/bare: %.2f\n", app_stalls.longest_ms / std::max(0.1, bare_stalls.longest_ms));
  }
  d.reset();
  return 0;
}
