/*
 * Helpers for long-running jobs: picking a handler by flag, ending the job when its parent process
 * dies, clearing import leftovers, and playing out scripted failures. Handlers register through
 * FormRegistrar into a shared map that run_other_form searches. A job reports its progress to
 * Steps, which reads the scenario again on each call and may fail, panic, hang or wait there.
 * Early exits go through leave, which skips destructors, so cleanup has to happen in the callbacks
 * passed in.
 */
#include "common/src/numtext.h"
#include "engine-standin/src/jobs.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <vector>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "engine-standin/src/scenario.h"

namespace standin::jobs {
namespace {

// A function-local static is built on first use, so registrars that run during static
// initialization of other files find the map ready.
std::map<std::string, std::vector<std::pair<std::string, Handler>>>& forms() {
  static std::map<std::string, std::vector<std::pair<std::string, Handler>>> m;
  return m;
}

// _exit runs no atexit handlers or static destructors and does not flush stdio, hence the explicit
// flush of all output streams.
[[noreturn]] void leave(int code) {
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace

// Signal 0 only tests for existence, and a failure other than ESRCH (such as EPERM) does not count
// as gone. A zombie still passes that test, so its state is read from /proc; if that can't be
// read, the process counts as alive.
bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The command name in parentheses may itself contain ')', so the last one is sought: in "42 (a)
  // b) Z 1" the state is the 'Z' two characters after it.
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

// Deletes files named ".<name>.<pid>.part" in the folders under "imported" once their process is
// gone. For ".m.4242.part" the body is ".m.4242" and the pid 4242. Parts of a live process stay.
void remove_stale_import_parts(const std::filesystem::path& models_dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Paths are collected first and removed after the loops, so no directory changes while it is
  // being iterated.
  std::vector<fs::path> stale;
  for (fs::directory_iterator model(models_dir / "imported", ec), end; !ec && model != end; model.increment(ec)) {
    // A separate error code per folder keeps one unreadable folder from ending the outer loop.
    std::error_code me;
    if (!model->is_directory(me)) continue;
    for (fs::directory_iterator f(model->path(), me), fend; !me && f != fend; f.increment(me)) {
      const std::string n = f->path().filename().string();
      if (n.size() < 7 || n.front() != '.' || !n.ends_with(".part")) continue;
      const std::string body = n.substr(0, n.size() - 5);
      const size_t dot = body.rfind('.');
      if (dot == std::string::npos || dot + 1 >= body.size()) continue;
      long pid = 0;
      auto [end_ptr, err] = std::from_chars(body.data() + dot + 1, body.data() + body.size(), pid);
      // The whole piece must be a positive number; kill with 0 or a negative pid would address
      // process groups.
      if (err != std::errc() || end_ptr != body.data() + body.size() || pid <= 0) continue;
      if (process_gone(static_cast<pid_t>(pid))) stale.push_back(f->path());
    }
  }
  for (const auto& p : stale) fs::remove(p, ec);
}

namespace {

// "<pct>[:<msg>]" of a job scenario.
struct Threshold {
  double pct = 0;
  std::string msg;
};
// "40:disk full" gives 40 and "disk full"; an empty value gives 0 and the fallback message, so it
// triggers at the first non-negative progress. Only the first colon splits.
std::optional<Threshold> threshold(const std::string& name, const std::string& fallback_msg) {
  auto p = scenario::param(name);
  if (!p) return std::nullopt;
  Threshold t;
  std::string num = *p;
  if (auto colon = p->find(':'); colon != std::string::npos) {
    num = p->substr(0, colon);
    t.msg = p->substr(colon + 1);
  }
  t.pct = num.empty() ? 0 : quorvex_common::numtext::strtod_c(num.c_str(), nullptr);
  if (t.msg.empty()) t.msg = fallback_msg;
  return t;
}

}  // namespace

FormRegistrar::FormRegistrar(std::string key, std::string flag, Handler handler) {
  forms()[std::move(key)].emplace_back(std::move(flag), std::move(handler));
}

// Flags are tried in registration order and the first one present wins. On false, exit_code is
// left untouched.
bool run_other_form(const Invocation& inv, int& exit_code) {
  auto it = forms().find(inv.key);
  if (it == forms().end()) return false;
  for (const auto& [flag, handler] : it->second) {
    if (inv.has(flag)) {
      exit_code = handler(inv);
      return true;
    }
  }
  return false;
}

// Does nothing unless the variable holds a positive whole number. on_abort runs on the watcher
// thread while the job may still be working, so it must tolerate that.
void watch_parent(std::function<void()> on_abort) {
  const char* v = std::getenv("QUORVEX_PARENT_PID");
  if (!v || !*v) return;
  char* end = nullptr;
  long pid = std::strtol(v, &end, 10);
  if (!end || *end != '\0' || pid <= 0) return;
  std::fprintf(stderr, "（任务跟随桌面进程 %ld，它退出时任务中止）\n", pid);
  std::thread([pid, on_abort = std::move(on_abort)] {
    for (;;) {
      if (process_gone(static_cast<pid_t>(pid))) {
        if (on_abort) on_abort();
        std::fprintf(stderr, "Error: 桌面端进程 %ld 已退出，任务中止\n", pid);
        leave(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }).detach();
}

Steps::Steps(std::string key) : key_(std::move(key)) {}

// Fires at the first reported value at or past the threshold: with fail-at 40, calls with 25 and
// then 50 fail at 50. Failure is tested before panic, and panic before hang.
void Steps::reach(double pct, const std::function<void()>& on_fail) {
  if (auto t = threshold(key_ + ".fail-at", "stand-in failure in " + key_); t && pct >= t->pct) {
    if (on_fail) on_fail();
    std::fprintf(stderr, "\nError: %s\n", t->msg.c_str());
    leave(1);
  }
  if (auto t = threshold(key_ + ".panic-at", "stand-in panic in " + key_); t && pct >= t->pct) {
    if (on_fail) on_fail();
    panic_exit(t->msg);
  }
  if (auto t = threshold(key_ + ".hang", ""); t && pct >= t->pct) {
    // Never returns, even if the scenario changes; on_fail is not called.
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

void Steps::gate(const std::string& step) const {
  auto named = scenario::param(key_ + ".gate");
  if (!named || *named != step) return;
  const std::filesystem::path release = scenario::file().parent_path() / ("standin-gate-" + step + ".release");
  std::error_code ec;
  // A release file that already exists skips the wait and the "[gate]" line, so that line means
  // the job has reached a closed gate.
  if (std::filesystem::exists(release, ec)) return;
  std::fprintf(stderr, "[gate] %s\n", step.c_str());
  std::fflush(stderr);
  // Released by the file, or by a scenario that no longer names this step.
  while (!std::filesystem::exists(release, ec) && scenario::param(key_ + ".gate") == step)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void Steps::pause(int ms) { scenario::sleep_scaled(std::chrono::milliseconds(ms)); }

void panic_exit(const std::string& message) {
  std::fprintf(stderr,
               "\nthread 'main' panicked at standin/src/jobs.cpp:97:13:\n%s\n"
               "note: run with `QUORVEX_BACKTRACE=1` environment variable to display a backtrace\n",
               message.c_str());
  // 101 is the status a Rust program exits with after a panic, matching the message format above.
  leave(101);
}

}  // namespace standin::jobs
