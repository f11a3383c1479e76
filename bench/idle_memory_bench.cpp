// Resident memory at rest: the desktop's window on the engine page, and the
// same window after a 2,000-model catalog reply was read (on the pool, as the
// controller reads it) and shown on the Discover page, against a bare Qt
// window of the same size (1120 x 760), each in a process of its own, started
// alternately in the same run, offscreen.
//
// Each process builds its window, shows it, lets the event loop run for a
// while so that everything started settles and the window is at rest (the
// controller gives memory back once nothing has changed for
// Desktop::kRestAfter), then reads its resident set from /proc/self/statm and
// prints it. The program prints the medians and the
// ratios against the bare window; the goals are the engine page at 60 MB or
// less and the catalog page at no more than twice the bare window.
//
// QV_IDLE_ROUNDS sets the number of rounds (default 5). With QV_IDLE_EXIT_NOW
// set, a child ends at its reading without tearing anything down, so a heap
// profiler run on it (`--child=catalog`) lists what was live at that moment.
#include <QApplication>
#include <QMainWindow>
#include <QTimer>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "desktop/src/app/app.h"
#include "desktop/src/shell/root.h"
#include "desktop/src/app/task.h"
#include "desktop/src/engine/catalog.h"
#include "desktop/src/ui/theme.h"
#include "desktop/src/ui/ui.h"

namespace {

using namespace tavorin_desktop;

constexpr int kModels = 2000;
// Long enough for the start's work to end and the rest after it to pass.
constexpr int kSettleMs = int(app::Desktop::kRestAfter.count()) + 2000;

// A catalog answer shaped like the engine's (about 1 MB).
std::string catalog_text() {
  const char* cats[] = {"translate", "asr", "ocr", "chat", "embed", "code_agent"};
  const char* quants[] = {"Q4_K_M", "Q8_0", "F16", "Q5_K_M"};
  std::string out = "{\"models\": [";
  for (int i = 0; i < kModels; ++i) {
    const std::string family = "family" + std::to_string(i / 8);
    const std::string tier = (i / 4) % 2 ? "7b" : "14b";
    const std::string variant = tier + "-" + quants[i % 4];
    if (i) out += ',';
    out += "{\"id\": \"" + family + "-" + variant + "\", \"family\": \"" + family + "\", \"tier\": \"" + tier +
           "\", \"variant\": \"" + variant + "\", \"category\": \"" + cats[(i / 8) % 6] + "\", \"tasks\": [\"" +
           cats[(i / 8) % 6] + "\"], \"params\": \"" + tier + "\", \"quant\": \"" + quants[i % 4] +
           "\", \"size_bytes\": " + std::to_string(1'000'000'000ull + uint64_t(i) * 37'000'000ull) +
           ", \"min_mac_gb\": " + std::to_string(8 + i % 24) +
           ", \"ready\": true, \"installed\": " + (i % 50 == 0 ? "true" : "false") +
           ", \"note\": \"A balanced model for everyday work and long documents\", \"fit\": {\"level\": \"good\", "
           "\"estTps\": 31.5}, \"memoryTier\": \"" + (i % 4 == 0 ? "main" : "") + "\"}";
  }
  return out + "]}";
}

double rss_mb() {
  long pages_total = 0, pages_resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages_total, &pages_resident) != 2) pages_resident = 0;
    std::fclose(f);
  }
  return double(pages_resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Runs the event loop for `ms`, then prints the resident set and ends.
int settle_and_report(QApplication& app, int ms) {
  QTimer::singleShot(ms, &app, [] {
    std::printf("%.3f\n", rss_mb());
    std::fflush(stdout);
    if (std::getenv("QV_IDLE_EXIT_NOW")) ::_exit(0);
    QCoreApplication::exit(0);
  });
  return app.exec();
}

int child(const char* mode, int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // As the program's main() starts.
  ::mallopt(M_ARENA_MAX, 2);
  QApplication app(argc, argv);
  if (std::strcmp(mode, "bare") == 0) {
    QMainWindow w;
    w.resize(1120, 760);
    w.show();
    return settle_and_report(app, kSettleMs);
  }
  theme::inject();
  ui::init_assets();
  app::install_views();
  app::prepare_background(QSize(1120, 760), 1.0);
  app::Desktop d{app::Prefs{}};
  d.account.signed_in = true;
  d.nav.page = app::Page::Engine;
  app::RootView root(d);
  root.resize(1120, 760);
  root.show();
  if (std::strcmp(mode, "catalog") == 0) {
    // Read on a pool thread, as the controller does, with its trim after;
    // the reply's text is gone by then, as the engine command's output is.
    auto* watcher = new QObject(&app);
    QTimer::singleShot(0, watcher, [&] {
      app::background_pool().start([&d, text = catalog_text()]() mutable {
        auto list = serve::parse::catalog(text);
        std::string().swap(text);
        ::malloc_trim(0);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&d, list = std::move(list)]() mutable {
              d.models.catalog = *list;
              d.models.discover_rows = std::move(*list);
              d.models.discover_loaded = true;
              d.models.models_view = app::ModelsState::ModelsView::Discover;
              d.nav.page = app::Page::Models;
              d.notify();
            },
            Qt::QueuedConnection);
      });
    });
    return settle_and_report(app, kSettleMs + 1000);
  }
  d.notify();
  return settle_and_report(app, kSettleMs);
}

double run_child(const char* mode) {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return 0;
  exe[n] = 0;
  const std::string cmd = std::string("'") + exe + "' --child=" + mode;
  double mb = 0;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    if (std::fscanf(p, "%lf", &mb) != 1) mb = 0;
    pclose(p);
  }
  return mb;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--child=", 8) == 0) return child(argv[i] + 8, argc, argv);
  int rounds = 5;
  if (const char* v = std::getenv("QV_IDLE_ROUNDS"); v && std::atoi(v) > 0) rounds = std::atoi(v);
  std::vector<double> bare, engine, catalog;
  for (int r = 0; r < rounds; ++r) {
    bare.push_back(run_child("bare"));
    engine.push_back(run_child("engine"));
    catalog.push_back(run_child("catalog"));
  }
  const double b = median(bare), e = median(engine), c = median(catalog);
  std::printf("resident memory at rest, median of %d rounds (separate processes, offscreen, 1120 x 760):\n", rounds);
  std::printf("  bare Qt window                 %7.1f MB\n", b);
  std::printf("  desktop, engine page           %7.1f MB  = %.2f x bare  (goal: <= 60 MB)\n", e, b > 0 ? e / b : 0);
  std::printf("  desktop, %d-model catalog    %7.1f MB  = %.2f x bare  (goal: <= 2 x bare)\n", kModels, c,
              b > 0 ? c / b : 0);
  return 0;
}
