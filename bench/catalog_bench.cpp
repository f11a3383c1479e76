// The engine's catalog answer of 2,000 models (about 1 MB of JSON).
//
// BM_ReadCatalog reads the reply into catalog records; the controller does
// this on the background pool, never on the UI thread. BM_ApplyOnUiThread is
// what the UI thread does with the result: the records stored on the
// controller, the ready count and every capability's model worked out again.
// That part must stay far below the 16 ms of a 60 Hz frame.
// BM_CatalogParseAndApply is both in a row.
//
// BM_JsonParseOnly parses the same text into a JSON document and nothing
// more: the floor any reader of the answer pays. The program prints the
// reader's and the whole work's cost as multiples of that floor, and the UI
// thread's share of a frame.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/src/app/app.h"
#include "desktop/src/engine/catalog.h"

namespace {

using namespace tavorin_desktop;
using nlohmann::json;

constexpr int kModels = 2000;

// A catalog answer shaped like the engine's: every capability, families of
// several sizes, some installed, translation models with their languages.
const std::string& catalog_text() {
  static const std::string text = [] {
    const char* cats[] = {"translate", "asr", "ocr", "chat", "embed", "code_agent"};
    const char* levels[] = {"perfect", "good", "strained", "cant_run"};
    const char* tiers[] = {"entry", "main", "high"};
    json models = json::array();
    for (int i = 0; i < kModels; ++i) {
      const std::string cat = cats[i % 6];
      const std::string family = "family" + std::to_string(i / 12);
      json m = {{"id", family + "-" + std::to_string(i % 12) + "b-q4"},
                {"family", family},
                {"tier", std::to_string(i % 12) + "B"},
                {"variant", "Q4_K_M"},
                {"category", cat},
                {"params", std::to_string(i % 12) + "B"},
                {"quant", "Q4_K_M"},
                {"min_mac_gb", 8 + i % 24},
                {"size_bytes", uint64_t(1'000'000'000) + uint64_t(i) * 7'000'000},
                {"ready", true},
                {"frontier", i % 50 == 0},
                {"fit", {{"level", levels[i % 4]}, {"estTps", 12.5 + i % 30}}},
                {"tasks", json::array({cat, "chat"})},
                {"note", "均衡的主力模型，适合日常使用与长文写作"},
                {"memoryTier", tiers[i % 3]},
                {"derived", i % 12 == 11},
                {"experimental", i % 40 == 0},
                {"companion", false},
                {"popularity", i},
                {"installed", i % 25 == 0}};
      if (i % 25 == 0) {
        m["storageRoot"] = "builtin";
        m["storageDir"] = "/home/user/.quorvex/models/" + m["id"].get<std::string>();
        m["installedAt"] = 1735689600000ull + uint64_t(i);
      }
      if (cat == "translate")
        m["translation"] = {{"promptZh", "把下面的文本翻译成<target_language>。\n\n<source_text>"},
                            {"langs", json::array({{{"code", "en"}, {"zh", "英语"}, {"en", "English"}},
                                                   {{"code", "ja"}, {"zh", "日语"}, {"en", "Japanese"}}})}};
      models.push_back(std::move(m));
    }
    return json{{"view", "all"}, {"sort", "catalog"}, {"models", models}}.dump();
  }();
  return text;
}

double g_parse_ns = 0, g_read_ns = 0, g_ui_ns = 0, g_apply_ns = 0;

template <class F>
void timed(benchmark::State& state, double& mean_ns, F&& body) {
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) body();
  const auto dt = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  mean_ns = dt / double(state.iterations());
}

void BM_JsonParseOnly(benchmark::State& state) {
  const std::string& text = catalog_text();
  timed(state, g_parse_ns, [&] {
    json j = json::parse(text);
    benchmark::DoNotOptimize(j);
  });
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_JsonParseOnly)->Unit(benchmark::kMillisecond);

void BM_ReadCatalog(benchmark::State& state) {
  const std::string& text = catalog_text();
  timed(state, g_read_ns, [&] {
    auto list = serve::parse::catalog(text);
    benchmark::DoNotOptimize(list);
  });
}
BENCHMARK(BM_ReadCatalog)->Unit(benchmark::kMillisecond);

void BM_ApplyOnUiThread(benchmark::State& state) {
  const auto read = *serve::parse::catalog(catalog_text());
  app::Desktop d{app::Prefs{}};
  d.models.installed_ids = {"family0-0b-q4", "family2-1b-q4"};
  d.settings.model_overrides = {{"chat", "family3-3b-q4"}};
  std::vector<std::vector<data::CatalogModel>> copies;
  for (int i = 0; i < 64; ++i) copies.push_back(read);
  size_t next = 0;
  double total_ns = 0;
  for (auto _ : state) {
    if (next == copies.size()) {  // fresh answers to apply, outside the measure
      state.PauseTiming();
      for (auto& c : copies) c = read;
      next = 0;
      state.ResumeTiming();
    }
    const auto t0 = std::chrono::steady_clock::now();
    d.models.catalog = std::move(copies[next++]);
    d.models.recount_ready();
    for (data::Domain dom : data::kAllDomains) benchmark::DoNotOptimize(d.models.model_for(dom));
    total_ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  }
  g_ui_ns = total_ns / double(state.iterations());
}
BENCHMARK(BM_ApplyOnUiThread)->Unit(benchmark::kMicrosecond);

void BM_CatalogParseAndApply(benchmark::State& state) {
  const std::string& text = catalog_text();
  app::Desktop d{app::Prefs{}};
  d.models.installed_ids = {"family0-0b-q4", "family2-1b-q4"};
  d.settings.model_overrides = {{"chat", "family3-3b-q4"}};
  timed(state, g_apply_ns, [&] {
    auto list = serve::parse::catalog(text);
    d.models.catalog = std::move(*list);
    d.models.recount_ready();
    for (data::Domain dom : data::kAllDomains) benchmark::DoNotOptimize(d.models.model_for(dom));
  });
  if (d.models.catalog.size() != size_t(kModels)) state.SkipWithError("the catalog lost entries");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_CatalogParseAndApply)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_parse_ns > 0 && g_read_ns > 0 && g_apply_ns > 0 && g_ui_ns > 0) {
    std::printf("catalog of %d models (%zu bytes), bare JSON parse %.2f ms:\n", kModels, catalog_text().size(),
                g_parse_ns / 1e6);
    std::printf("  read on the pool     %.2f ms = %.2fx the bare parse\n", g_read_ns / 1e6, g_read_ns / g_parse_ns);
    std::printf("  read and apply       %.2f ms = %.2fx the bare parse\n", g_apply_ns / 1e6, g_apply_ns / g_parse_ns);
    std::printf("  apply on the UI thread %.3f ms = %.1f%% of a 16 ms frame\n", g_ui_ns / 1e6, 100.0 * g_ui_ns / 16e6);
  }
  return 0;
}
