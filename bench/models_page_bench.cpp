// A sync of the models page's Discover list over 2,000 catalog models while
// one of them downloads and reports its progress (ten readings a second).
// Every step ends by running what it posted (layouts, deletions, updates), as
// the event loop would before the next one, so a step's cost does not depend
// on how many steps ran before it.
//
// BM_ProgressSync: one reading: the percentage changes, the page syncs and
// lays itself out. The cards are kept by key, so only the busy label's text
// changes. BM_RebuildSync is the same sync when every shown card has to be
// built again (the language switches at each step, which changes every
// card's key): the cost a page without keys would pay at every reading.
// BM_CopySync: one Copy, the copied mark moving between two cards' chips
// (only those cards are built again). BM_SearchKeystroke: a keystroke in the
// Discover search (the groups are rebuilt for the new text). BM_MineSync is a
// reading while the Mine list is shown, with every model installed.
//
// The program prints each cost as a share of a 16.7 ms frame and the keyed
// sync's cost as a fraction of the rebuild's.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <string>

#include "desktop/src/app/app.h"
#include "desktop/src/i18n.h"
#include "desktop/src/views/models/models.h"

namespace {

using namespace tavorin_desktop;

constexpr int kModels = 2000;
constexpr double kFrameNs = 1e9 / 60;

data::Catalog catalog() {
  const char* cats[] = {"translate", "asr", "ocr", "chat", "embed", "code_agent"};
  const char* quants[] = {"Q4_K_M", "Q8_0", "F16", "Q5_K_M"};
  data::Catalog out;
  for (int i = 0; i < kModels; ++i) {
    data::CatalogModel m;
    m.family = "family" + std::to_string(i / 8);
    m.tier = std::to_string((i / 4) % 2 ? 7 : 14) + "b";
    m.variant = m.tier + "-" + quants[i % 4];
    m.id = m.family + "-" + m.variant;
    m.category = cats[(i / 8) % 6];
    m.params = m.tier;
    m.quant = quants[i % 4];
    m.size_bytes = uint64_t(1'000'000'000) + uint64_t(i) * 37'000'000;
    m.min_mac_gb = uint16_t(8 + i % 24);
    m.ready = true;
    m.note = "A balanced model for everyday work and long documents";
    m.memoryTier = i % 4 == 0 ? data::MemoryTier::Main : data::MemoryTier::None;
    m.fit.level = i % 5 == 0 ? data::FitLevel::Strained : data::FitLevel::Good;
    out.push_back(std::move(m));
  }
  return out;
}

struct Fixture {
  app::Desktop d{app::Prefs{}};
  views::models::ModelsPage page{d};
  int pct = 0;

  explicit Fixture(bool discover) {
    d.models.catalog = catalog();
    d.models.discover_rows = d.models.catalog;
    d.models.discover_loaded = true;
    if (discover) {
      d.models.models_view = app::ModelsState::ModelsView::Discover;
    } else {
      for (const auto& m : d.models.catalog) d.models.installed_ids.insert(m.id);
      d.models.models_view = app::ModelsState::ModelsView::Mine;
      d.models.mine_tab = 1;
    }
    // A model of the first page downloads.
    d.models.download_model = d.models.catalog[1].id;
    d.models.expanded_group = d.models.catalog[0].family + ":" + d.models.catalog[0].variant;
    page.setAttribute(Qt::WA_DontShowOnScreen);
    page.resize(1120, 2000);
    page.show();
    step();
  }
  void step() {
    pct = (pct + 1) % 100;
    d.models.download_progress = std::make_pair(std::to_string(pct), std::string("38.5"));
    page.sync(d);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
};

double g_keyed_ns = 0, g_rebuild_ns = 0, g_mine_ns = 0, g_copy_ns = 0, g_search_ns = 0;

template <class F>
void timed(benchmark::State& state, double& mean_ns, F&& body) {
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) body();
  const auto dt = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  mean_ns = dt / double(state.iterations());
  // Widgets dropped by a rebuild go at the next turn of the event loop.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void BM_ProgressSync(benchmark::State& state) {
  Fixture f(true);
  timed(state, g_keyed_ns, [&] { f.step(); });
}
BENCHMARK(BM_ProgressSync)->Unit(benchmark::kMicrosecond);

void BM_RebuildSync(benchmark::State& state) {
  Fixture f(true);
  int n = 0;
  timed(state, g_rebuild_ns, [&] {
    i18n::set_english(++n % 2 == 0);
    f.step();
  });
  i18n::set_english(false);
}
BENCHMARK(BM_RebuildSync)->Unit(benchmark::kMicrosecond);

void BM_CopySync(benchmark::State& state) {
  Fixture f(true);
  const std::string chips[] = {"sub-" + f.d.models.catalog[8].family + ":" + f.d.models.catalog[8].variant,
                               "sub-" + f.d.models.catalog[16].family + ":" + f.d.models.catalog[16].variant};
  int n = 0;
  timed(state, g_copy_ns, [&] {
    f.d.models.copied_model_ref = chips[n++ % 2];
    f.step();
  });
}
BENCHMARK(BM_CopySync)->Unit(benchmark::kMicrosecond);

void BM_SearchKeystroke(benchmark::State& state) {
  Fixture f(true);
  const QString texts[] = {"family1", "family12"};
  int n = 0;
  timed(state, g_search_ns, [&] {
    f.d.models.models_search_input.set_text(texts[n++ % 2]);
    f.step();
  });
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMicrosecond);

void BM_MineSync(benchmark::State& state) {
  Fixture f(false);
  timed(state, g_mine_ns, [&] { f.step(); });
}
BENCHMARK(BM_MineSync)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_keyed_ns > 0 && g_rebuild_ns > 0) {
    std::printf("models page, %d catalog models, one download reporting progress:\n", kModels);
    std::printf("  keyed sync (Discover)  %.3f ms = %.1f%% of a frame\n", g_keyed_ns / 1e6, 100 * g_keyed_ns / kFrameNs);
    std::printf("  rebuilding sync        %.3f ms = %.1f%% of a frame\n", g_rebuild_ns / 1e6,
                100 * g_rebuild_ns / kFrameNs);
    std::printf("  keyed / rebuilding     %.3f\n", g_keyed_ns / g_rebuild_ns);
    if (g_copy_ns > 0)
      std::printf("  one Copy               %.3f ms = %.1f%% of a frame\n", g_copy_ns / 1e6, 100 * g_copy_ns / kFrameNs);
    if (g_search_ns > 0)
      std::printf("  search keystroke       %.3f ms = %.1f%% of a frame\n", g_search_ns / 1e6,
                  100 * g_search_ns / kFrameNs);
    if (g_mine_ns > 0)
      std::printf("  keyed sync (Mine)      %.3f ms = %.1f%% of a frame\n", g_mine_ns / 1e6, 100 * g_mine_ns / kFrameNs);
    std::printf("  at ten readings a second: %.2f%% of the UI thread\n", 100 * g_keyed_ns * 10 / 1e9);
  }
  return 0;
}
