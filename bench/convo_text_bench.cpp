// The display-math rewrite of a streamed answer runs on the UI thread on every
// change of the answer, so its time must grow with the answer's length, not
// with its square. Measured on answers of 10,000 and 40,000 lines that are
// all openers ("[" and "\[") without a closer, the case where every opener
// searches the rest of the answer; four times the lines should take about
// four times as long.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/run_times.h"
#include "desktop/src/rules/convo_text.h"

namespace {

std::string unclosed_openers(int lines) {
  std::string s;
  for (int i = 0; i < lines; ++i) s += i % 2 ? "\\[\n" : "[\n";
  return s;
}

void BM_RewriteUnclosedOpeners(benchmark::State& state) {
  const std::string answer = unclosed_openers(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string out = tavorin_desktop::convo_text::rewrite_display_math(answer);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RewriteUnclosedOpeners)->Arg(10000)->Arg(40000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  quorvex::bench::RunTimes times;
  quorvex::bench::run_benchmarks(&argc, argv, times);
  const auto small = times.seconds("BM_RewriteUnclosedOpeners/10000");
  const auto large = times.seconds("BM_RewriteUnclosedOpeners/40000");
  if (small && large)
    std::printf("\n40,000 lines / 10,000 lines: %.2f times the time (linear: about 4, quadratic: 16)\n",
                *large / *small);
  return 0;
}
