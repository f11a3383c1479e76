// Process start to first frame: quorvex-desktop against a bare Qt window of
// the same size (first_frame_bare), started alternately in the same run, each
// through the same LD_PRELOAD probe (first_frame_probe), which notes the first
// paint of a top-level window and ends the process after that cycle. The
// desktop gets a temporary HOME with a fresh profile whose engine port is
// free, and the stand-in engine next to it, as a first launch would.
//
// Both are measured offscreen, then in a real X server: an Xvfb of the run's
// own (it picks a free display itself) when Xvfb is on PATH; otherwise that
// half says it is skipped.
//
// Each start is measured twice: to the probe's stamp (the frame), and from
// outside, to the moment the process has ended and been reaped. The probe
// ends the process right after its stamp, so the two agree to within the
// exit; both medians are printed, as a check on the probe.
//
// QV_FIRST_FRAME_ROUNDS sets the number of measured rounds (default 21); one
// warm-up round of each program is not counted. Prints the medians and their
// ratio for each platform; the benchmark's own time is the desktop's
// offscreen median.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <unistd.h>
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

struct Start {
  double frame_ms = 0;  // to the probe's stamp
  double exit_ms = 0;   // to the process's end, seen from outside
};

// Where the programs show their window: QT_QPA_PLATFORM and, for xcb, DISPLAY.
struct Platform {
  std::string name;  // "offscreen" or "Xvfb"
  std::string qpa;
  std::string display;
};

// One start of `program` through the probe; nothing when no frame came or the
// program failed.
std::optional<Start> first_frame(const fs::path& program, const fs::path& probe, const fs::path& stamp,
                                 const Platform& where, std::string& error) {
  std::error_code ec;
  fs::remove(stamp, ec);
  process::Command cmd(program.string());
  cmd.env("LD_PRELOAD", probe.string())
      .env("QV_FIRST_FRAME_OUT", stamp.string())
      .env("QT_QPA_PLATFORM", where.qpa)
      .env_remove("QUORVEX_PARENT_PID")
      .set_stdin(process::Stdio::null())
      .set_stdout(process::Stdio::null())
      .set_stderr(process::Stdio::null())
      .time_limit(60s);
  if (where.display.empty())
    cmd.env_remove("DISPLAY");
  else
    cmd.env("DISPLAY", where.display);
  const long long start = now_ns();
  auto st = cmd.status();
  const long long ended = now_ns();
  const std::string who = program.filename().string() + " (" + where.name + ")";
  if (!st) {
    error = who + ": " + st.error().message();
    return std::nullopt;
  }
  if (!st->success()) {
    error = who + (st->timed_out ? ": no frame within 60 s" : ": did not end cleanly");
    return std::nullopt;
  }
  std::string text = quorvex::testing::read_file(stamp);
  if (text.empty()) {
    error = who + ": the probe saw no frame";
    return std::nullopt;
  }
  return Start{double(std::stoll(text) - start) / 1e6, double(ended - start) / 1e6};
}

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string dirs = path;
  for (size_t at = 0; at <= dirs.size();) {
    const size_t end = std::min(dirs.find(':', at), dirs.size());
    const fs::path dir = dirs.substr(at, end - at);
    if (!dir.empty() && ::access((dir / program).c_str(), X_OK) == 0) return true;
    at = end + 1;
  }
  return false;
}

// An X server of the run's own, on a display number it picks itself (it
// writes the number once it accepts clients); killed when this goes.
class OwnXvfb {
 public:
  // Nothing (and `why` says so) when there is no Xvfb or it did not come up.
  static std::optional<OwnXvfb> start(std::string& why) {
    if (!on_path("Xvfb")) {
      why = "no Xvfb on PATH";
      return std::nullopt;
    }
    auto child = process::Command("Xvfb")
                     // -noreset: by default the server resets when its last
                     // client leaves, and a program starting just then
                     // cannot connect (and aborts).
                     .args({"-displayfd", "1", "-noreset", "-screen", "0", "1280x800x24", "-nolisten", "tcp"})
                     .set_stdin(process::Stdio::null())
                     .set_stdout(process::Stdio::pipe())
                     .set_stderr(process::Stdio::null())
                     .spawn();
    if (!child) {
      why = "Xvfb did not start: " + child.error().message();
      return std::nullopt;
    }
    OwnXvfb x;
    x.child_ = std::move(*child);
    process::Fd out = x.child_.take_stdout();
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (number.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{out.get(), POLLIN, 0};
      if (::poll(&p, 1, int(left.count())) <= 0) break;
      char buf[32];
      const ssize_t n = ::read(out.get(), buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, size_t(n));
    }
    if (number.find('\n') == std::string::npos) {
      why = "Xvfb did not come up within 30 s";
      return std::nullopt;
    }
    x.display_ = ":" + number.substr(0, number.find('\n'));
    return x;
  }

  OwnXvfb(OwnXvfb&&) = default;
  ~OwnXvfb() {
    if (child_.running()) (void)child_.kill_and_reap();
  }
  const std::string& display() const { return display_; }

 private:
  OwnXvfb() = default;
  process::Child child_;
  std::string display_;
};

struct Medians {
  double app = 0, peer = 0;          // to the frame
  double app_exit = 0, peer_exit = 0;  // to the end, from outside
  double ratio() const { return peer > 0 ? app / peer : 0; }
};

// `n` measured rounds (after one warm-up) of both programs on one platform.
std::optional<Medians> measure(const fs::path& desktop, const fs::path& bare, const fs::path& probe,
                               const fs::path& stamp, const Platform& where, int n, std::string& error) {
  std::vector<double> app_ms, bare_ms, app_exit, bare_exit;
  for (int i = 0; i <= n; ++i) {
    // Alternate which program goes first, so neither always starts on the
    // caches the other has just warmed.
    const bool app_first = i % 2 == 0;
    std::optional<Start> a, b;
    if (app_first) {
      a = first_frame(desktop, probe, stamp, where, error);
      if (a) b = first_frame(bare, probe, stamp, where, error);
    } else {
      b = first_frame(bare, probe, stamp, where, error);
      if (b) a = first_frame(desktop, probe, stamp, where, error);
    }
    if (!a || !b) return std::nullopt;
    if (i == 0) continue;  // warm-up
    app_ms.push_back(a->frame_ms);
    bare_ms.push_back(b->frame_ms);
    app_exit.push_back(a->exit_ms);
    bare_exit.push_back(b->exit_ms);
  }
  return Medians{median(app_ms), median(bare_ms), median(app_exit), median(bare_exit)};
}

void print(const Platform& where, const Medians& m, int n) {
  std::printf("first frame, median of %d %s starts: quorvex-desktop %.1f ms, bare 1120x760 QMainWindow %.1f ms, "
              "ratio %.2f (seen from outside, start to exit: %.1f ms and %.1f ms, ratio %.2f)\n",
              n, where.name.c_str(), m.app, m.peer, m.ratio(), m.app_exit, m.peer_exit,
              m.peer_exit > 0 ? m.app_exit / m.peer_exit : 0.0);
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

  const int n = rounds();
  std::string error;
  const Platform offscreen{"offscreen", "offscreen", ""};
  std::optional<Medians> off, xvfb;
  std::string xvfb_skipped;
  for (auto _ : state) {
    off = measure(desktop, bare, probe, stamp, offscreen, n, error);
    if (!off) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.SetIterationTime(off->app / 1000.0);
    if (auto x = OwnXvfb::start(xvfb_skipped)) {
      xvfb = measure(desktop, bare, probe, stamp, Platform{"Xvfb", "xcb", x->display()}, n, error);
      if (!xvfb) {
        state.SkipWithError(error.c_str());
        return;
      }
    }
  }
  state.counters["desktop_ms"] = off->app;
  state.counters["bare_ms"] = off->peer;
  state.counters["ratio"] = off->ratio();
  print(offscreen, *off, n);
  if (xvfb) {
    state.counters["xvfb_desktop_ms"] = xvfb->app;
    state.counters["xvfb_bare_ms"] = xvfb->peer;
    state.counters["xvfb_ratio"] = xvfb->ratio();
    print(Platform{"Xvfb", "xcb", ""}, *xvfb, n);
  } else {
    std::printf("first frame under Xvfb: skipped (%s)\n", xvfb_skipped.c_str());
  }
}

BENCHMARK(BM_FirstFrame)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
