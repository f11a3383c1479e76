// The desktop's side of transcribing a one-hour recording: open the file,
// decode and cut it at quiet points, make each segment a 16 kHz WAV and a
// multipart body, post it to the stand-in engine answering at once
// (scenario asr.instant) — for an MP3 and an AAC-in-M4A file made here with
// ffmpeg. Each run happens in a child process, so its peak memory (maximum
// resident set) is its own. Printed per format: wall time and processor time
// (user + system, every thread of the client path, measured in-process around
// it; the engine's own work is not in it), the share of the wall time spent
// decoding and cutting, peak memory, and both ratios to the best peer in the
// same run: ffmpeg's command-line tool decoding the same file to 16 kHz mono
// (`-threads 1 … -f s16le -y /dev/null`, started without a shell; its
// processor time is its own rusage), which does no cutting and no sending.
// The peak memory is set against the whole file as 16 kHz samples, which a
// streaming run must never hold.
// QUORVEX_TRANSCRIBE_BENCH_MINUTES shortens the files.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "audio/src/split.h"
#include "desktop/src/flows/transcribe.h"
#include "desktop/tests/client/standin_server.h"
#include "testsupport/temp_home.h"

namespace fs = std::filesystem;
namespace tr = tavorin_desktop::transcribe;

namespace {

struct Format {
  const char* name;
  const char* file;
  const char* codec;
};
const Format kFormats[] = {
    {"mp3", "long.mp3", "-c:a libmp3lame -b:a 128k"},
    {"m4a", "long.m4a", "-c:a aac -b:a 128k"},
};

fs::path g_dir;
int g_minutes = 60;

struct Run {
  double wall = 0, decode = 0, cpu = 0;  // seconds
  double peak_mb = 0;
  uint64_t segments = 0;
  bool ok = false;
};
std::map<std::string, Run> g_best;      // "ours/mp3", "ffmpeg/mp3" -> fastest run
std::map<std::string, double> g_cpu;   // the same keys -> least processor time

int sh(const std::string& cmd) {
  const int st = std::system(cmd.c_str());
  return st == -1 ? -1 : WEXITSTATUS(st);
}

// Speech-like audio: a minute of tones with a pause every few seconds,
// 44.1 kHz stereo, repeated by stream copy (encoding an hour would take
// longer than the benchmark).
bool make_files() {
  const std::string src =
      "-f lavfi -i \"aevalsrc=0.3*sin(2*PI*(220+40*floor(t/3))*t)*gt(mod(t\\,4.3)\\,0.6):s=44100:d=60\" -ac 2";
  for (const auto& f : kFormats) {
    const fs::path piece = g_dir / (std::string("piece.") + fs::path(f.file).extension().string().substr(1));
    const fs::path list = g_dir / "list.txt";
    if (sh("ffmpeg -nostdin -v error -y " + src + " " + f.codec + " '" + piece.string() + "'") != 0) return false;
    {
      std::ofstream l(list);
      for (int i = 0; i < g_minutes; ++i) l << "file '" << piece.string() << "'\n";
    }
    if (sh("ffmpeg -nostdin -v error -y -f concat -safe 0 -i '" + list.string() + "' -c copy '" +
           (g_dir / f.file).string() + "'") != 0)
      return false;
    fs::remove(piece);
    fs::remove(list);
  }
  return true;
}

double secs_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double cpu_secs(const rusage& ru) {
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(ru.ru_utime) + s(ru.ru_stime);
}

// User + system time of every thread of this process so far.
double self_cpu() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return cpu_secs(ru);
}

// The client path, in this (child) process. Returns 0 on success.
int client_path(const fs::path& file, int out_fd) {
  const double cpu0 = self_cpu();
  const auto t0 = std::chrono::steady_clock::now();
  double decode = 0;
  auto result = quorvex_audio::split::Splitter::open(file, tr::segment_secs(false), tr::kSearchSecs);
  decode += secs_since(t0);
  if (!result) return 2;
  std::optional<quorvex_audio::split::Splitter> opened(std::move(*result));
  tr::Options o;
  o.model = "echo-asr-small";
  const tr::SendFn engine = tr::engine_sender(1.0, quorvex_common::CancelToken::none());
  uint64_t segments = 0;
  bool all_ok = true;
  // The cut is timed apart from the send: the first is the decoding share.
  for (;;) {
    const auto c0 = std::chrono::steady_clock::now();
    auto seg = opened->next_segment();
    decode += secs_since(c0);
    if (!seg) break;
    ++segments;
    if (!engine(seg->samples, o).ok()) all_ok = false;
  }
  const bool ok = all_ok && !opened->read_error();
  opened.reset();  // closing (and removing an intermediate file) is part of the path
  const double wall = secs_since(t0);
  const double cpu = self_cpu() - cpu0;
  char line[256];
  const int n = std::snprintf(line, sizeof line, "%.6f %.6f %.6f %llu %d\n", wall, decode, cpu,
                              static_cast<unsigned long long>(segments), ok ? 1 : 0);
  return ::write(out_fd, line, static_cast<size_t>(n)) == n ? 0 : 3;
}

// Runs `body` in a child; its result line and its peak memory.
Run in_child(const std::function<int(int)>& body) {
  Run r;
  int fds[2];
  if (::pipe(fds) != 0) return r;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::_exit(body(fds[1]));
  }
  ::close(fds[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  rusage ru{};
  if (::wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return r;
  r.peak_mb = static_cast<double>(ru.ru_maxrss) / 1024.0;  // kB on Linux
  unsigned long long segs = 0;
  int ok = 0;
  if (std::sscanf(text.c_str(), "%lf %lf %lf %llu %d", &r.wall, &r.decode, &r.cpu, &segs, &ok) == 5) {
    r.segments = segs;
    r.ok = ok == 1;
  }
  return r;
}

void keep_best(const std::string& key, const Run& r) {
  auto [it, fresh] = g_best.emplace(key, r);
  if (!fresh && r.wall < it->second.wall) it->second = r;
  auto [c, first] = g_cpu.emplace(key, r.cpu);
  if (!first && r.cpu < c->second) c->second = r.cpu;
}

// Runs ffmpeg (no shell) and waits for it: its wall time and its own
// processor time. False when it could not start or failed.
bool run_ffmpeg(const fs::path& file, double& wall, double& cpu) {
  const std::string in = file.string();
  const char* argv[] = {"ffmpeg", "-nostdin", "-v",  "fatal", "-threads", "1",     "-i",        in.c_str(), "-ac",
                        "1",      "-ar",      "16000", "-f",  "s16le",    "-y",    "/dev/null", nullptr};
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return false;
  int status = 0;
  rusage ru{};
  if (::wait4(pid, &status, 0, &ru) != pid) return false;
  wall = secs_since(t0);
  cpu = cpu_secs(ru);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_ClientPath(benchmark::State& state, const Format* f) {
  const fs::path p = g_dir / f->file;
  for (auto _ : state) {
    Run r = in_child([&](int fd) { return client_path(p, fd); });
    if (!r.ok) {
      state.SkipWithError("the client path failed");
      return;
    }
    state.SetIterationTime(r.wall);
    state.counters["cpu_s"] = r.cpu;
    state.counters["decode_share"] = r.decode / r.wall;
    state.counters["peak_MB"] = r.peak_mb;
    state.counters["segments"] = static_cast<double>(r.segments);
    keep_best(std::string("ours/") + f->name, r);
  }
}

void BM_FfmpegDecode(benchmark::State& state, const Format* f) {
  const fs::path p = g_dir / f->file;
  for (auto _ : state) {
    Run r = in_child([&](int fd) {
      double wall = 0, cpu = 0;
      if (!run_ffmpeg(p, wall, cpu)) return 1;
      char line[128];
      const int n = std::snprintf(line, sizeof line, "%.6f 0 %.6f 0 1\n", wall, cpu);
      return ::write(fd, line, static_cast<size_t>(n)) == n ? 0 : 3;
    });
    if (!r.ok) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    state.SetIterationTime(r.wall);
    state.counters["cpu_s"] = r.cpu;
    keep_best(std::string("ffmpeg/") + f->name, r);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* m = std::getenv("QUORVEX_TRANSCRIBE_BENCH_MINUTES")) g_minutes = std::max(1, std::atoi(m));
  quorvex::testing::TempHome home;
  std::string templ = (fs::temp_directory_path() / "quorvex-transcribe-bench-XXXXXX").string();
  if (!::mkdtemp(templ.data())) return 1;
  g_dir = templ;
  std::printf("making %d-minute files in %s …\n", g_minutes, g_dir.c_str());
  std::fflush(stdout);
  if (!make_files()) {
    std::fprintf(stderr, "could not make the benchmark files with ffmpeg\n");
    fs::remove_all(g_dir);
    return 1;
  }
  quorvex::testing::set_scenarios(home, "asr.instant\nsched.load-ms=0\n");
  int rc = 0;
  {
    quorvex::testing::StandinServer server;
    for (const auto& f : kFormats) {
      benchmark::RegisterBenchmark((std::string("ffmpeg/") + f.name).c_str(), BM_FfmpegDecode, &f)
          ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(3);
      benchmark::RegisterBenchmark((std::string("ours/") + f.name).c_str(), BM_ClientPath, &f)
          ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(3);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }

  const double whole_mb = g_minutes * 60.0 * 16000 * 2 / (1024.0 * 1024.0);
  std::printf("\n%d-minute files; the whole file as 16 kHz samples would be %.0f MB\n", g_minutes, whole_mb);
  std::printf("%-5s %9s %9s %7s %9s %9s %7s %9s %7s %9s %11s\n", "file", "ours s", "ffmpeg s", "ratio", "ours cpu",
              "ffm cpu", "ratio", "decode %", "segs", "peak MB", "peak/whole");
  for (const auto& f : kFormats) {
    const auto o = g_best.find(std::string("ours/") + f.name), c = g_best.find(std::string("ffmpeg/") + f.name);
    if (o == g_best.end() || c == g_best.end()) {
      rc = 1;
      continue;
    }
    const Run& r = o->second;
    const double our_cpu = g_cpu[o->first], their_cpu = g_cpu[c->first];
    std::printf("%-5s %9.3f %9.3f %7.3f %9.3f %9.3f %7.3f %8.1f%% %7llu %9.1f %11.3f\n", f.name, r.wall,
                c->second.wall, r.wall / c->second.wall, our_cpu, their_cpu, our_cpu / their_cpu,
                100.0 * r.decode / r.wall, static_cast<unsigned long long>(r.segments), r.peak_mb,
                r.peak_mb / whole_mb);
  }
  fs::remove_all(g_dir);
  return rc;
}
