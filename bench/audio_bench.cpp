// Decoding speed of the 16 kHz mono decoder against the ffmpeg command line
// tool (`ffmpeg -threads 1 -i … -ac 1 -ar 16000 -f s16le -y /dev/null`) on the
// same one-hour files (44.1 kHz stereo pink noise as WAV, MP3 and AAC in M4A),
// made here with ffmpeg. ffmpeg writes to /dev/null rather than into a pipe:
// into a pipe it flushes every packet, and the benchmark would measure
// hundreds of thousands of small writes instead of decoding.
// QUORVEX_AUDIO_BENCH_MINUTES shortens the files.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "audio/src/decode.h"

namespace fs = std::filesystem;

namespace {

struct Format {
  const char* name;
  const char* file;
  const char* codec;  // encoder options of the one-minute piece
};
const Format kFormats[] = {
    {"wav", "long.wav", "-c:a pcm_s16le"},
    {"mp3", "long.mp3", "-c:a libmp3lame -b:a 128k"},
    {"aac", "long.m4a", "-c:a aac -b:a 128k"},
};

fs::path g_dir;
int g_minutes = 60;
std::map<std::string, double> g_best;  // "ours/wav" -> fastest seconds

int sh(const std::string& cmd) {
  const int st = std::system(cmd.c_str());
  return st == -1 ? -1 : WEXITSTATUS(st);
}

// One minute of noise, repeated by stream copy into the long file: encoding
// an hour would take longer than the whole benchmark.
bool make_files() {
  const std::string src = "-f lavfi -i anoisesrc=colour=pink:amplitude=0.2:sample_rate=44100:duration=60:seed=3 -ac 2";
  for (const auto& f : kFormats) {
    const fs::path piece = g_dir / (std::string("piece.") + fs::path(f.file).extension().string().substr(1));
    const fs::path list = g_dir / "list.txt";
    if (sh("ffmpeg -nostdin -v error -y " + src + " " + f.codec + " '" + piece.string() + "'") != 0) return false;
    {
      std::ofstream l(list);
      for (int i = 0; i < g_minutes; ++i) l << "file '" << piece.string() << "'\n";
    }
    if (sh("ffmpeg -nostdin -v error -y -f concat -safe 0 -i '" + list.string() + "' -c copy '" +
           (g_dir / f.file).string() + "'") != 0) {
      return false;
    }
    fs::remove(piece);
    fs::remove(list);
  }
  return true;
}

void record(const std::string& key, double seconds) {
  auto [it, fresh] = g_best.emplace(key, seconds);
  if (!fresh) it->second = std::min(it->second, seconds);
}

void BM_Ours(benchmark::State& state, const Format* f) {
  const fs::path p = g_dir / f->file;
  std::vector<int16_t> block(16000);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto dec = quorvex_audio::decode::Decoder::open(p);
    if (!dec) {
      state.SkipWithError(dec.error().message().c_str());
      return;
    }
    uint64_t total = 0;
    for (;;) {
      auto n = dec->read_samples(block);
      if (!n) {
        state.SkipWithError(n.error().message().c_str());
        return;
      }
      if (*n == 0) break;
      total += *n;
    }
    benchmark::DoNotOptimize(total);
    state.counters["samples"] = static_cast<double>(total);
    record(std::string("ours/") + f->name, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
}

void BM_Cli(benchmark::State& state, const Format* f) {
  const std::string cmd = "ffmpeg -nostdin -v error -threads 1 -i '" + (g_dir / f->file).string() +
                          "' -ac 1 -ar 16000 -f s16le -y /dev/null";
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (sh(cmd) != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    record(std::string("cli/") + f->name, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* m = std::getenv("QUORVEX_AUDIO_BENCH_MINUTES")) g_minutes = std::max(1, std::atoi(m));
  std::string templ = (fs::temp_directory_path() / "quorvex-audio-bench-XXXXXX").string();
  if (!::mkdtemp(templ.data())) return 1;
  g_dir = templ;
  std::printf("making %d-minute files in %s …\n", g_minutes, g_dir.c_str());
  std::fflush(stdout);
  if (!make_files()) {
    std::fprintf(stderr, "could not make the benchmark files with ffmpeg\n");
    fs::remove_all(g_dir);
    return 1;
  }
  for (const auto& f : kFormats) {
    // Alternating runs, so both sides see the same state of the page cache.
    benchmark::RegisterBenchmark((std::string("cli/") + f.name).c_str(), BM_Cli, &f)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
    benchmark::RegisterBenchmark((std::string("ours/") + f.name).c_str(), BM_Ours, &f)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\n%-6s %10s %10s %8s   (fastest of the runs, seconds; ratio = ours / ffmpeg, below 1: ours is "
              "faster)\n",
              "format", "ours", "ffmpeg", "ratio");
  for (const auto& f : kFormats) {
    const auto o = g_best.find(std::string("ours/") + f.name), c = g_best.find(std::string("cli/") + f.name);
    if (o == g_best.end() || c == g_best.end()) continue;
    std::printf("%-6s %10.3f %10.3f %8.3f\n", f.name, o->second, c->second, o->second / c->second);
  }
  fs::remove_all(g_dir);
  return 0;
}
