/*
 * Answers scenario queries by parsing the environment variable and the profile's file again on
 * each call, and provides the waits that scenarios stretch or cut short. active and param_int both
 * go through param, which builds a fresh map with load. The waits share one mutex, condition
 * variable and flag; end_sleeps sets that flag and nothing here resets it, so later waits return
 * at once too.
 */
#include "common/src/numtext.h"
#include "engine-standin/src/scenario.h"

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "common/src/profile.h"

namespace standin::scenario {
namespace {

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

// Splits at the first "=", so a value may hold more of them. The key is trimmed on both sides, but
// a blank right after "=" stays in the value: "a = 5" stores " 5" under "a".
void add_entry(std::map<std::string, std::string, std::less<>>& out, std::string_view entry) {
  std::string e = trim(entry);
  if (e.empty() || e[0] == '#') return;
  auto eq = e.find('=');
  if (eq == std::string::npos)
    out[e] = "";
  else
    out[trim(std::string_view(e).substr(0, eq))] = e.substr(eq + 1);
}

std::map<std::string, std::string, std::less<>> load() {
  std::map<std::string, std::string, std::less<>> out;
  if (const char* env = std::getenv("QUORVEX_STANDIN_SCENARIO"); env && *env) {
    std::string_view s(env);
    size_t start = 0;
    while (start <= s.size()) {
      size_t comma = s.find(',', start);
      if (comma == std::string_view::npos) comma = s.size();
      add_entry(out, s.substr(start, comma - start));
      start = comma + 1;
    }
  }
  // Read after the environment so that its entries overwrite those of the same name.
  std::ifstream in(file(), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) add_entry(out, line);
  return out;
}

}  // namespace

std::filesystem::path file() {
  if (auto d = quorvex_common::profile::dir(); d.ok()) return *d / "standin-scenario";
  return quorvex_common::profile::root() / "standin-scenario";
}

bool active(std::string_view name) { return param(name).has_value(); }

std::optional<std::string> param(std::string_view name) {
  auto all = load();
  auto it = all.find(name);
  if (it == all.end()) return std::nullopt;
  return it->second;
}

long long param_int(std::string_view name, long long fallback) {
  auto p = param(name);
  if (!p || p->empty()) return fallback;
  char* end = nullptr;
  long long v = std::strtoll(p->c_str(), &end, 10);
  // The whole value must be a number: "1500" gives 1500, "1500ms" the fallback.
  return end && *end == '\0' ? v : fallback;
}

double time_scale() {
  const char* s = std::getenv("QUORVEX_STANDIN_TIME_SCALE");
  if (!s || !*s) return 1.0;
  char* end = nullptr;
  double v = quorvex_common::numtext::strtod_c(s, &end);
  // Zero, negative or malformed text falls back to 1.0.
  return end && *end == '\0' && v > 0 ? v : 1.0;
}

std::chrono::milliseconds scaled(std::chrono::milliseconds d) {
  return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(d.count()) * time_scale()));
}

namespace {
std::mutex g_sleep_mu;
std::condition_variable g_sleep_cv;
bool g_sleeps_ended = false;
}  // namespace

void sleep_scaled(std::chrono::milliseconds d) {
  std::unique_lock lock(g_sleep_mu);
  g_sleep_cv.wait_for(lock, scaled(d), [] { return g_sleeps_ended; });
}

void work_scaled(std::chrono::milliseconds d) {
  const auto until = std::chrono::steady_clock::now() + scaled(d);
  volatile uint64_t sink = 0;
  while (std::chrono::steady_clock::now() < until) {
    {
      std::lock_guard lock(g_sleep_mu);
      if (g_sleeps_ended) return;
    }
    // The volatile sink keeps the compiler from dropping this loop; the lock is free while it
    // runs.
    for (int i = 0; i < 100000; ++i) sink = sink + static_cast<uint64_t>(i);
  }
}

void hold_while(std::string_view name) {
  std::unique_lock lock(g_sleep_mu);
  while (!g_sleeps_ended) {
    // The scenario sources are read without the lock, so other waits and end_sleeps are not held
    // up meanwhile.
    lock.unlock();
    const bool held = active(name);
    lock.lock();
    if (!held) return;
    g_sleep_cv.wait_for(lock, std::chrono::milliseconds(20), [] { return g_sleeps_ended; });
  }
}

void end_sleeps() {
  {
    // Setting the flag under the mutex keeps a waiter from missing the wake-up between its check
    // and its wait.
    std::lock_guard lock(g_sleep_mu);
    g_sleeps_ended = true;
  }
  g_sleep_cv.notify_all();
}

}  // namespace standin::scenario
