// Process start to first frame: quorvex-desktop against a bare Qt window of
// the same size (first_frame_bare), both offscreen, started alternately in
// the same run, each through the same LD_PRELOAD probe (first_frame_probe),
// which notes the first paint of a top-level window and ends the process after
// that cycle. The desktop gets a temporary HOME with a fresh profile whose
// engine port is free, and the stand-in engine next to it, as a first launch
// would.
//
// QV_FIRST_FRAME_ROUNDS sets the number of measured rounds (default 21); one
// warm-up round of each program is not counted. Prints both medians and their
// ratio; the benchmark's own time is the desktop's median.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/src/serve/process.h"
#include "testsupport/temp_home.h"

namespace fs = std::filesystem;
namespace process = tavorin_desktop::process;
using namespace std::chrono_literals;

namespace {

int rounds() {
  if (const char* v = std::getenv("QV_FIRST_FRAME_ROUNDS")) {
    int n = std::atoi(v);
    if (n > 0) return n;
  }
  return 21;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

long long now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One start of `program` through the probe: milliseconds from just before the
// start to the first frame; nothing when no frame came or the program failed.
std::optional<double> first_frame_ms(const fs::path& program, const fs::path& probe, const fs::path& stamp,
                                     std::string& error) {
  std::error_code ec;
  fs::remove(stamp, ec);
  process::Command cmd(program.string());
  cmd.env("LD_PRELOAD", probe.string())
      .env("QV_FIRST_FRAME_OUT", stamp.string())
      .env("QT_QPA_PLATFORM", "offscreen")
      .env_remove("QUORVEX_PARENT_PID")
      .set_stdin(process::Stdio::null())
      .set_stdout(process::Stdio::null())
      .set_stderr(process::Stdio::null())
      .time_limit(60s);
  const long long start = now_ns();
  auto st = cmd.status();
  if (!st) {
    error = program.filename().string() + ": " + st.error().message();
    return std::nullopt;
  }
  if (!st->success()) {
    error = program.filename().string() + (st->timed_out ? ": no frame within 60 s" : ": did not end cleanly");
    return std::nullopt;
  }
  std::string text = quorvex::testing::read_file(stamp);
  if (text.empty()) {
    error = program.filename().string() + ": the probe saw no frame";
    return std::nullopt;
  }
  return double(std::stoll(text) - start) / 1e6;
}

void BM_FirstFrame(benchmark::State& state) {
  const fs::path bin = quorvex::testing::bin_dir();
  const fs::path desktop = bin / "quorvex-desktop", bare = bin / "first_frame_bare";
  const fs::path probe = bin / "libfirst_frame_probe.so";
  for (const auto& p : {desktop, bare, probe, bin / "quorvex"})
    if (!fs::exists(p)) {
      state.SkipWithError(("missing " + p.string()).c_str());
      return;
    }

  quorvex::testing::TempHome home;
  const int port = quorvex::testing::free_port();
  auto set = process::Command((bin / "quorvex").string())
                 .args({"config", "set", "serve-port", std::to_string(port)})
                 .time_limit(30s)
                 .output();
  if (!set || !set->status.success()) {
    state.SkipWithError("could not prepare the profile");
    return;
  }
  const fs::path stamp = home.path() / "first-frame.stamp";

  std::vector<double> app_ms, bare_ms;
  const int n = rounds();
  std::string error;
  for (auto _ : state) {
    for (int i = 0; i <= n; ++i) {
      // Alternate which program goes first, so neither always starts on the
      // caches the other has just warmed.
      const bool app_first = i % 2 == 0;
      std::optional<double> a, b;
      if (app_first) {
        a = first_frame_ms(desktop, probe, stamp, error);
        b = first_frame_ms(bare, probe, stamp, error);
      } else {
        b = first_frame_ms(bare, probe, stamp, error);
        a = first_frame_ms(desktop, probe, stamp, error);
      }
      if (!a || !b) {
        state.SkipWithError(error.c_str());
        return;
      }
      if (i == 0) continue;  // warm-up
      app_ms.push_back(*a);
      bare_ms.push_back(*b);
    }
    state.SetIterationTime(median(app_ms) / 1000.0);
  }
  const double app = median(app_ms), peer = median(bare_ms);
  state.counters["desktop_ms"] = app;
  state.counters["bare_ms"] = peer;
  state.counters["ratio"] = peer > 0 ? app / peer : 0;
  std::printf("first frame, median of %d offscreen starts: quorvex-desktop %.1f ms, bare 1120x760 QMainWindow %.1f ms, "
              "ratio %.2f\n",
              n, app, peer, peer > 0 ? app / peer : 0.0);
}

BENCHMARK(BM_FirstFrame)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
