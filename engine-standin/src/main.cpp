// Entry of the stand-in engine: strips `--json`, finds the longest registered
// command path, applies the command's generic scenarios and runs it.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/src/log.h"
#include "engine-standin/src/scenario.h"
#include "engine-standin/src/standin.h"

namespace standin {
namespace {
std::vector<std::pair<std::vector<std::string>, Handler>>& table() {
  static std::vector<std::pair<std::vector<std::string>, Handler>> t;
  return t;
}

std::string utc_stamp() {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  long us = static_cast<long>(duration_cast<microseconds>(now.time_since_epoch()).count() % 1000000);
  char out[96];
  std::snprintf(out, sizeof out, "%s.%06ldZ", buf, us);
  return out;
}

// A log record as the engine writes it to standard error, with colour codes.
void log_record(const char* level, const char* colour, const std::string& msg) {
  std::fprintf(stderr, "\x1b[2m%s\x1b[0m \x1b[%sm%5s\x1b[0m \x1b[2mquorvex::engine\x1b[0m: %s\n",
               utc_stamp().c_str(), colour, level, msg.c_str());
}

void noise(const std::string& key) {
  log_record("INFO", "32", "running " + key);
  log_record("WARN", "33", "stand-in scenario noise for " + key);
}

const char* kAdvice = "note: run with `QUORVEX_BACKTRACE=1` environment variable to display a backtrace";

std::string param_or(const std::string& name, const std::string& fallback) {
  auto p = scenario::param(name);
  return p && !p->empty() ? *p : fallback;
}

// Applies the generic scenarios that replace the command's own behaviour;
// returns the exit code when one did.
std::optional<int> generic_scenario(const std::string& key) {
  // Before anything that waits: a command that will not stop when asked.
  if (scenario::active(key + ".ignore-term")) std::signal(SIGTERM, SIG_IGN);
  if (scenario::active("hang"))
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  if (auto ms = scenario::param_int(key + ".slow", -1); ms >= 0)
    scenario::sleep_scaled(std::chrono::milliseconds(ms));
  // A bare line only: a command may give "<cmd>.hold=<value>" a meaning of its
  // own (the fine-tune download holds at a percentage).
  for (auto h = scenario::param(key + ".hold"); h && h->empty(); h = scenario::param(key + ".hold"))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (scenario::active(key + ".logs")) noise(key);
  if (scenario::active(key + ".panic")) {
    std::fflush(stdout);
    std::fprintf(stderr, "\nthread 'main' panicked at standin/src/scenario.cpp:42:9:\n%s\n%s\n",
                 param_or(key + ".panic", "stand-in panic in " + key).c_str(), kAdvice);
    return 101;
  }
  if (scenario::active(key + ".fail")) return fail(param_or(key + ".fail", "stand-in failure in " + key));
  if (scenario::active(key + ".fail-color")) {
    log_record("ERROR", "31", key + " failed");
    std::fprintf(stderr, "\x1b[1;31mError:\x1b[0m \x1b[1m%s\x1b[0m\n",
                 param_or(key + ".fail-color", "stand-in failure in " + key).c_str());
    return 1;
  }
  if (scenario::active(key + ".fail-logs")) {
    noise(key);
    std::fprintf(stderr, "%s\n", kAdvice);
    return 1;
  }
  if (scenario::active(key + ".invalid-json")) {
    std::printf("{\"truncated\": [1, 2,\n");
    return 0;
  }
  if (auto reply = scenario::param(key + ".reply")) {
    std::printf("%s\n", reply->c_str());
    return 0;
  }
  return std::nullopt;
}

bool is_flag(const std::string& w) { return w.size() > 1 && w[0] == '-'; }

// With QUORVEX_STANDIN_ARGLOG naming a file, every run appends its arguments
// there as one JSON array a line, so a test can tell what the desktop asked
// for (and how often). One write with O_APPEND keeps concurrent runs' lines whole.
void log_arguments(int argc, char** argv) {
  const char* path = std::getenv("QUORVEX_STANDIN_ARGLOG");
  if (!path || !*path) return;
  nlohmann::json words = nlohmann::json::array();
  for (int i = 1; i < argc; ++i) words.push_back(argv[i]);
  std::string line = words.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
  ::close(fd);
}

// The longest registered path that `args` starts with; nothing when none does.
std::optional<std::pair<const Handler*, size_t>> find_command(const std::vector<std::string>& args) {
  const Handler* best = nullptr;
  size_t best_len = 0;
  for (auto& [path, handler] : table()) {
    if (path.size() > args.size() || path.size() < best_len) continue;
    bool match = true;
    for (size_t i = 0; i < path.size(); ++i)
      if (args[i] != path[i]) match = false;
    if (match && (!best || path.size() > best_len)) {
      best = &handler;
      best_len = path.size();
    }
  }
  if (!best) return std::nullopt;
  return std::make_pair(best, best_len);
}

// Opens the HTTP part (libquorvex_standin_http.so beside the program), whose
// static registrars add the `serve` commands and the server's routes. Only
// the commands that serve or call HTTP need it: the others start without
// loading cpp-httplib and its TLS and compression libraries. The part stays
// loaded until the process ends.
bool load_http_part() {
  const std::filesystem::path lib = std::filesystem::path(self_exe()).parent_path() / "libquorvex_standin_http.so";
  if (::dlopen(lib.c_str(), RTLD_NOW | RTLD_GLOBAL)) return true;
  const char* why = ::dlerror();
  std::fprintf(stderr, "Error: cannot load %s: %s\n", lib.c_str(), why ? why : "unknown error");
  return false;
}

}  // namespace

Registrar::Registrar(std::vector<std::string> path, Handler handler) {
  table().emplace_back(std::move(path), std::move(handler));
}

int fail(const std::string& message) {
  std::fprintf(stderr, "Error: %s\n", message.c_str());
  return 1;
}

int print_json(const nlohmann::json& value) {
  std::printf("%s\n", value.dump(2).c_str());
  return 0;
}

std::string self_exe() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("quorvex") : p.string();
}

void engine_log(const std::string& target, const std::string& text) {
  const auto now = std::chrono::system_clock::now();
  const std::filesystem::path dir = quorvex_common::log::logs_dir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const std::string path = (dir / quorvex_common::log::daily_file_name("engine", now)).string();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  // One write of the whole line with O_APPEND: concurrent stand-ins never
  // interleave within a line.
  const std::string line = std::string(stamp) + "  INFO " + target + ": " + text + "\n";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

std::optional<std::string> Invocation::flag(const std::string& name) const {
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == "--") break;
    if (rest[i] == name) return i + 1 < rest.size() ? std::optional<std::string>(rest[i + 1]) : std::nullopt;
    if (rest[i].rfind(name + "=", 0) == 0) return rest[i].substr(name.size() + 1);
  }
  return std::nullopt;
}

bool Invocation::has(const std::string& name) const {
  for (const auto& w : rest) {
    if (w == "--") break;
    if (w == name) return true;
  }
  return false;
}

std::vector<std::string> Invocation::positional(const std::vector<std::string>& valued) const {
  std::vector<std::string> out;
  bool after = false;
  for (size_t i = 0; i < rest.size(); ++i) {
    const std::string& w = rest[i];
    if (after) {
      out.push_back(w);
    } else if (w == "--") {
      after = true;
    } else if (is_flag(w)) {
      for (const auto& v : valued)
        if (w == v) ++i;  // skip its value
    } else {
      out.push_back(w);
    }
  }
  return out;
}

}  // namespace standin

int main(int argc, char** argv) {
  standin::log_arguments(argc, argv);
  standin::Invocation inv;
  bool after_dashdash = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (!after_dashdash && a == "--json") {
      inv.json = true;
      continue;
    }
    if (a == "--") after_dashdash = true;
    inv.args.push_back(a);
  }
  // No command of the program itself: one of the HTTP part's (a light
  // command's path is never the start of one of those).
  auto found = standin::find_command(inv.args);
  if (!found) {
    if (!standin::load_http_part()) return 2;
    found = standin::find_command(inv.args);
  }
  const standin::Handler* best = found ? found->first : nullptr;
  const size_t best_len = found ? found->second : 0;
  if (!best) {
    std::string words;
    for (auto& a : inv.args) words += (words.empty() ? "" : " ") + a;
    std::fprintf(stderr, "Error: unknown command `%s`\n", words.c_str());
    return 2;
  }
  for (size_t i = 0; i < best_len; ++i) inv.key += (i ? "." : "") + inv.args[i];
  inv.rest.assign(inv.args.begin() + static_cast<std::ptrdiff_t>(best_len), inv.args.end());

  standin::engine_log("quorvex::cli", inv.key + " (pid " + std::to_string(::getpid()) + ")");
  std::optional<int> code;
  // Odd input (a path that is not UTF-8, a number out of range) ends a command
  // with a clear error, never with an abort.
  try {
    code = standin::generic_scenario(inv.key);
    if (!code) code = (*best)(inv);
  } catch (const std::exception& e) {
    std::fflush(stdout);
    code = standin::fail(std::string("内部错误：") + e.what());
  }
  std::fflush(stdout);
  if (auto forced = standin::scenario::param_int(inv.key + ".exit", -1); forced >= 0) return static_cast<int>(forced);
  return *code;
}
