// Process start to first frame: quorvex-desktop against a bare Qt window of
// the same size (first_frame_bare), started alternately in the same run, each
// through the same LD_PRELOAD probe (first_frame_probe), which notes the first
// paint of a top-level window and ends the process after that cycle. The
// desktop gets a temporary HOME with a fresh profile whose engine port is
// free, and the stand-in engine next to it, as a first launch would.
//
// A second peer in the same rounds is that bare window showing one line of
// text in the desktop's fonts: what any window with text pays before its
// first frame, however little else it does. Its ratio to the bare window is
// printed too, as the floor under the desktop's.
//
// A third peer is the signed-in start every user sees after the first day:
// the desktop on a profile whose account is signed in (and was at the last
// start), measured to the first paint of its engine page (which only shows
// once the account's state is read from the engine), against the same bare
// window.
//
// Both are measured offscreen, then in a real X server: an Xvfb of the run's
// own (it picks a free display itself) when Xvfb is on PATH; otherwise that
// half says it is skipped. Beside that X server runs a session bus of the
// run's own, as in every desktop session: without one, Qt's accessibility
// bridge spends the window's first show failing to reach it, which no user's
// start does. QV_FIRST_FRAME_NO_BUS set measures the X half without it.
//
// Each start is measured twice: to the probe's stamp (the frame), and from
// outside, to the moment the process has ended and been reaped. The probe
// ends the process right after its stamp, so the two agree to within the
// exit; both medians are printed, as a check on the probe.
//
// QV_FIRST_FRAME_ROUNDS sets the number of measured rounds (default 21); one
// warm-up round of each program is not counted. Prints the medians and the
// ratios for each platform; the benchmark's own time is the desktop's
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

#include "desktop/src/system/process.h"
#include "desktop/src/ui/theme.h"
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

// A program measured, with its arguments, the environment it gets beside
// ours, and the objectName of the widget whose first paint ends it (empty:
// the first paint of a window).
struct Program {
  fs::path path;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env = {};
  std::string until_painted = {};
};

constexpr int kPrograms = 4;  // the desktop, bare, one line of text, signed in

struct Start {
  double frame_ms = 0;  // to the probe's stamp
  double exit_ms = 0;   // to the process's end, seen from outside
};

// Where the programs show their window: QT_QPA_PLATFORM and, for xcb, DISPLAY.
struct Platform {
  std::string name;  // "offscreen" or "Xvfb"
  std::string qpa;
  std::string display;
  std::string bus;  // DBUS_SESSION_BUS_ADDRESS, when the run has a bus of its own
};

// One start of `program` through the probe; nothing when no frame came or the
// program failed.
std::optional<Start> first_frame(const Program& program, const fs::path& probe, const fs::path& stamp,
                                 const Platform& where, std::string& error) {
  std::error_code ec;
  fs::remove(stamp, ec);
  process::Command cmd(program.path.string());
  cmd.args(program.args)
      .env("LD_PRELOAD", probe.string())
      .env("QV_FIRST_FRAME_OUT", stamp.string())
      .env("QT_QPA_PLATFORM", where.qpa)
      .env("QV_FIRST_FRAME_WIDGET", program.until_painted)
      .env_remove("QUORVEX_PARENT_PID")
      .set_stdin(process::Stdio::null())
      .set_stdout(process::Stdio::null())
      .set_stderr(process::Stdio::null())
      .time_limit(60s);
  for (const auto& [name, value] : program.env) cmd.env(name, value);
  if (where.display.empty())
    cmd.env_remove("DISPLAY");
  else
    cmd.env("DISPLAY", where.display);
  if (!where.bus.empty()) cmd.env("DBUS_SESSION_BUS_ADDRESS", where.bus);
  const long long start = now_ns();
  auto st = cmd.status();
  const long long ended = now_ns();
  const std::string who = program.path.filename().string() + " (" + where.name + ")";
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

// The first line a child writes to `out` within 30 s, without its line
// break; nothing when none came.
std::optional<std::string> first_line(const process::Fd& out) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (text.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out.get(), POLLIN, 0};
    if (::poll(&p, 1, int(left.count())) <= 0) return std::nullopt;
    char buf[256];
    const ssize_t n = ::read(out.get(), buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    text.append(buf, size_t(n));
  }
  return text.substr(0, text.find('\n'));
}

// A child of the run's own that prints where to reach it on its first line
// (an X server's display number, a bus's address); killed when this goes.
class OwnServer {
 public:
  // Nothing (and `why` says so) when `program` is not on PATH or printed no
  // line within 30 s.
  static std::optional<OwnServer> start(const std::string& program, const std::vector<std::string>& args,
                                        std::string& why) {
    if (!on_path(program)) {
      why = "no " + program + " on PATH";
      return std::nullopt;
    }
    auto child = process::Command(program)
                     .args(args)
                     .set_stdin(process::Stdio::null())
                     .set_stdout(process::Stdio::pipe())
                     .set_stderr(process::Stdio::null())
                     .spawn();
    if (!child) {
      why = program + " did not start: " + child.error().message();
      return std::nullopt;
    }
    OwnServer s;
    s.child_ = std::move(*child);
    std::optional<std::string> line = first_line(s.child_.take_stdout());
    if (!line || line->empty()) {
      why = program + " did not come up within 30 s";
      return std::nullopt;
    }
    s.where_ = std::move(*line);
    return s;
  }

  OwnServer(OwnServer&&) = default;
  ~OwnServer() {
    if (child_.running()) (void)child_.kill_and_reap();
  }
  // What the first line said.
  const std::string& where() const { return where_; }

 private:
  OwnServer() = default;
  process::Child child_;
  std::string where_;
};

// An X server of the run's own, on a display number it picks itself (it
// writes the number once it accepts clients).
std::optional<OwnServer> own_xvfb(std::string& why) {
  // -noreset: by default the server resets when its last client leaves, and
  // a program starting just then cannot connect (and aborts).
  return OwnServer::start("Xvfb", {"-displayfd", "1", "-noreset", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                          why);
}

// A session bus of the run's own (it prints its address once it listens).
std::optional<OwnServer> own_bus(std::string& why) {
  return OwnServer::start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"}, why);
}

// Medians to the frame and, seen from outside, to the end; one each for the
// desktop, the bare window, the one-line window and the signed-in desktop, in
// that order.
struct Medians {
  double frame[kPrograms] = {};
  double exit[kPrograms] = {};
  static double ratio(double a, double b) { return b > 0 ? a / b : 0; }
};

// `n` measured rounds (after one warm-up) of the three programs on one
// platform.
std::optional<Medians> measure(const Program (&programs)[kPrograms], const fs::path& probe, const fs::path& stamp,
                               const Platform& where, int n, std::string& error) {
  std::vector<double> frames[kPrograms], exits[kPrograms];
  for (int i = 0; i <= n; ++i) {
    // Rotate which program goes first, so none always starts on the caches
    // another has just warmed.
    for (int k = 0; k < kPrograms; ++k) {
      const int which = (i + k) % kPrograms;
      std::optional<Start> s = first_frame(programs[which], probe, stamp, where, error);
      if (!s) return std::nullopt;
      if (i == 0) continue;  // warm-up
      frames[which].push_back(s->frame_ms);
      exits[which].push_back(s->exit_ms);
    }
  }
  Medians m;
  for (int k = 0; k < kPrograms; ++k) {
    m.frame[k] = median(frames[k]);
    m.exit[k] = median(exits[k]);
  }
  return m;
}

void print(const Platform& where, const Medians& m, int n) {
  std::printf("first frame, median of %d %s starts: quorvex-desktop %.1f ms, bare 1120x760 QMainWindow %.1f ms, "
              "ratio %.2f (seen from outside, start to exit: %.1f ms and %.1f ms, ratio %.2f)\n",
              n, where.name.c_str(), m.frame[0], m.frame[1], Medians::ratio(m.frame[0], m.frame[1]), m.exit[0],
              m.exit[1], Medians::ratio(m.exit[0], m.exit[1]));
  std::printf("  the bare window with one line of text in the desktop's fonts: %.1f ms, ratio %.2f to the bare "
              "window; the desktop is %.2f times it\n",
              m.frame[2], Medians::ratio(m.frame[2], m.frame[1]), Medians::ratio(m.frame[0], m.frame[2]));
  std::printf("  signed in, to the engine page's first paint: %.1f ms, ratio %.2f to the bare window (seen from "
              "outside: %.1f ms, ratio %.2f)\n",
              m.frame[3], Medians::ratio(m.frame[3], m.frame[1]), m.exit[3], Medians::ratio(m.exit[3], m.exit[1]));
}

// A second profile like the first, on a port of its own, whose account is
// signed in; false when the engine could not prepare it.
bool prepare_signed_in(const fs::path& bin, const fs::path& home) {
  auto set = process::Command((bin / "quorvex").string())
                 .args({"config", "set", "serve-port", std::to_string(quorvex::testing::free_port())})
                 .env("HOME", home.string())
                 .time_limit(30s)
                 .output();
  if (!set || !set->status.success()) return false;
  const fs::path profile = home / ".quorvex" / "profiles" / "default";
  quorvex::testing::write_file(profile / "standin" / "auth.json",
                               R"({"logged_in": true, "email": "bench@example.com", "available": 100})");
  // What the desktop keeps of the last start's answer, as it stands the day
  // after the first sign-in.
  quorvex::testing::write_file(profile / "desktop-signed-in", "");
  return true;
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
  quorvex::testing::TempDir signed_in_home;
  if (!prepare_signed_in(bin, signed_in_home.path())) {
    state.SkipWithError("could not prepare the signed-in profile");
    return;
  }
  std::vector<std::string> families;
  for (const QString& f : tavorin_desktop::theme::font_families()) families.push_back(f.toStdString());
  const Program programs[kPrograms] = {
      {desktop, {}},
      {bare, {}},
      {bare, families},
      {desktop, {}, {{"HOME", signed_in_home.path().string()}}, "page-engine"}};

  const int n = rounds();
  std::string error;
  const Platform offscreen{"offscreen", "offscreen", ""};
  std::optional<Medians> off, xvfb;
  std::string xvfb_skipped, no_bus = "QV_FIRST_FRAME_NO_BUS is set";
  for (auto _ : state) {
    off = measure(programs, probe, stamp, offscreen, n, error);
    if (!off) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.SetIterationTime(off->frame[0] / 1000.0);
    if (auto x = own_xvfb(xvfb_skipped)) {
      std::optional<OwnServer> bus;
      if (!std::getenv("QV_FIRST_FRAME_NO_BUS"))
        if (auto b = own_bus(no_bus)) {
          bus.emplace(std::move(*b));
          no_bus.clear();
        }
      xvfb = measure(programs, probe, stamp, Platform{"Xvfb", "xcb", ":" + x->where(), bus ? bus->where() : ""}, n,
                     error);
      if (!xvfb) {
        state.SkipWithError(error.c_str());
        return;
      }
    }
  }
  state.counters["desktop_ms"] = off->frame[0];
  state.counters["bare_ms"] = off->frame[1];
  state.counters["ratio"] = Medians::ratio(off->frame[0], off->frame[1]);
  state.counters["text_ratio"] = Medians::ratio(off->frame[2], off->frame[1]);
  state.counters["signed_in_ratio"] = Medians::ratio(off->frame[3], off->frame[1]);
  print(offscreen, *off, n);
  if (xvfb) {
    state.counters["xvfb_desktop_ms"] = xvfb->frame[0];
    state.counters["xvfb_bare_ms"] = xvfb->frame[1];
    state.counters["xvfb_ratio"] = Medians::ratio(xvfb->frame[0], xvfb->frame[1]);
    state.counters["xvfb_text_ratio"] = Medians::ratio(xvfb->frame[2], xvfb->frame[1]);
    state.counters["xvfb_signed_in_ratio"] = Medians::ratio(xvfb->frame[3], xvfb->frame[1]);
    print(Platform{"Xvfb", "xcb", ""}, *xvfb, n);
    if (no_bus.empty())
      std::printf("  (Xvfb beside a session bus of the run's own)\n");
    else
      std::printf("  (Xvfb without a session bus: %s)\n", no_bus.c_str());
  } else {
    std::printf("first frame under Xvfb: skipped (%s)\n", xvfb_skipped.c_str());
  }
}

BENCHMARK(BM_FirstFrame)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
