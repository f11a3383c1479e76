// Odd input at 100 KB and 10 MB against a plain memchr scan of the same
// bytes (the cheapest linear look at them), in the same run:
//   - MarkdownCut: a line of text and then nothing but blank lines, cut into
//     pieces whole (a chat answer set at once);
//   - MarkdownStream: the same text streamed into a Markdown view 64
//     characters at a time (each append re-cuts what changed);
//   - AutostartEntry: a launch-at-login entry whose Exec= is followed by that
//     many spaces, read for whether it names us.
// After the table the program prints each one's time over the scan's and how
// that ratio moves from 100 KB to 10 MB: linear work keeps it about the same
// (a quadratic cut would multiply it by about 100).
#include <benchmark/benchmark.h>

#include <QApplication>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/run_times.h"
#include "desktop/src/system/autostart.h"
#include "desktop/src/views/markdown_view.h"

namespace {

namespace fs = std::filesystem;
using tavorin_desktop::views::MarkdownView;

const int64_t kSizes[] = {100 << 10, 10 << 20};

std::string blank_lines(int64_t size) {
  std::string s = "A line of text before the blank lines.\n";
  s.resize(size_t(size), '\n');
  return s;
}

size_t memchr_lines(const char* p, size_t n) {
  size_t lines = 0;
  for (const char* end = p + n; (p = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)))); ++p) ++lines;
  return lines;
}

void BM_MemchrScan(benchmark::State& state) {
  const std::string text = blank_lines(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(memchr_lines(text.data(), text.size()));
}
BENCHMARK(BM_MemchrScan)->Arg(kSizes[0])->Arg(kSizes[1])->Unit(benchmark::kMillisecond);

void BM_MarkdownCut(benchmark::State& state) {
  const QString text = QString::fromStdString(blank_lines(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(tavorin_desktop::views::markdown_pieces(text));
}
BENCHMARK(BM_MarkdownCut)->Arg(kSizes[0])->Arg(kSizes[1])->Unit(benchmark::kMillisecond);

void BM_MarkdownStream(benchmark::State& state) {
  const QString text = QString::fromStdString(blank_lines(state.range(0)));
  for (auto _ : state) {
    MarkdownView view{tavorin_desktop::views::MarkdownStyle{}};
    for (qsizetype at = 0; at < text.size(); at += 64) view.append_markdown(text.mid(at, 64));
    benchmark::DoNotOptimize(view.revision());
  }
}
BENCHMARK(BM_MarkdownStream)->Arg(kSizes[0])->Arg(kSizes[1])->Unit(benchmark::kMillisecond);

void BM_AutostartEntry(benchmark::State& state) {
  const fs::path entry = fs::temp_directory_path() / ("odd_input_bench_" + std::to_string(::getpid()) + ".desktop");
  {
    std::string text = "[Desktop Entry]\nType=Application\nExec=";
    text.append(size_t(state.range(0)), ' ');
    text += "/opt/q/quorvex-desktop\n";
    std::ofstream(entry, std::ios::binary) << text;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(tavorin_desktop::autostart::imp::is_enabled_at(entry, "/opt/q/quorvex-desktop"));
  fs::remove(entry);
}
BENCHMARK(BM_AutostartEntry)->Arg(kSizes[0])->Arg(kSizes[1])->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  quorvex::bench::RunTimes times;
  quorvex::bench::run_benchmarks(&argc, argv, times);
  for (const char* name : {"BM_MarkdownCut", "BM_MarkdownStream", "BM_AutostartEntry"}) {
    double ratio[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
      const std::string arg = "/" + std::to_string(kSizes[i]);
      const auto t = times.seconds(name + arg), peer = times.seconds("BM_MemchrScan" + arg);
      if (!t || !peer) continue;
      ratio[i] = *t / *peer;
      std::printf("%s at %s: %.1f x the memchr scan (%.3f ms / %.3f ms)\n", name, i ? "10 MB" : "100 KB", ratio[i],
                  *t * 1e3, *peer * 1e3);
    }
    if (ratio[0] > 0 && ratio[1] > 0)
      std::printf("%s: ratio at 10 MB / ratio at 100 KB = %.2f (linear: about 1)\n", name, ratio[1] / ratio[0]);
  }
  return 0;
}
