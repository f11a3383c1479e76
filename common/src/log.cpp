/*
 * Builds one logging pipeline shared by the whole process and records crashes beside it. An event
 * goes from a named logger, whose level comes from the filter, to the console sink and, once init
 * has run and the day's file opens, to the daily file sink as well. Loggers, sinks and filter sit
 * in one state object guarded by its mutex, so loggers handed out early can be re-pointed when
 * init runs. Crash reports bypass the pipeline: they go to their own file through plain system
 * calls and need no logger or sink.
 */
#include "common/src/log.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <map>
#include <mutex>
#include <typeinfo>

#include <nlohmann/json.hpp>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/base_sink.h>

#include "common/src/profile.h"

namespace fs = std::filesystem;
using spdlog::level::level_enum;

namespace quorvex_common::log {

namespace {

// ---- formats ------------------------------------------------------------------

std::string utc_timestamp(std::chrono::system_clock::time_point tp) {
  using namespace std::chrono;
  // Rounding down, not towards zero, keeps the remainder between 0 and 999999 even before 1970:
  // -0.25 s becomes second -1 plus 750000 microseconds.
  auto secs = floor<seconds>(tp);
  auto us = duration_cast<microseconds>(tp - secs).count();
  time_t t = system_clock::to_time_t(secs);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[64];
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 0 print as 2026-01. The six-digit
  // padding keeps the fraction true: 42 microseconds print as .000042.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<long long>(us));
  return buf;
}

// Serves both as the suffix of the daily file's name and as the value that decides when to change
// files, so the two agree on where a day ends.
std::string utc_date(std::chrono::system_clock::time_point tp) {
  time_t t = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(tp));
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

const char* level_name(level_enum l) {
  switch (l) {
    case spdlog::level::trace: return "TRACE";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO";
    case spdlog::level::warn: return "WARN";
    case spdlog::level::err: return "ERROR";
    case spdlog::level::critical: return "CRITICAL";
    default: return "OFF";
  }
}

void append(spdlog::memory_buf_t& dest, std::string_view s) { dest.append(s.data(), s.data() + s.size()); }

// "<time> <LEVEL> <target>: <message>", the level marked for colouring.
class PlainFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    append(dest, utc_timestamp(msg.time));
    append(dest, " ");
    std::string_view lvl = level_name(msg.level);
    // Right-aligns the level to five columns, so INFO gets one space before it; CRITICAL is longer
    // and gets none. The padding comes before the colour range and stays uncoloured.
    for (size_t i = lvl.size(); i < 5; ++i) append(dest, " ");
    msg.color_range_start = dest.size();
    append(dest, lvl);
    msg.color_range_end = dest.size();
    append(dest, " ");
    append(dest, std::string_view(msg.logger_name.data(), msg.logger_name.size()));
    append(dest, ": ");
    append(dest, std::string_view(msg.payload.data(), msg.payload.size()));
    append(dest, "\n");
  }
  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<PlainFormatter>();
  }
};

// One JSON object per event and line.
class JsonFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    nlohmann::ordered_json j;
    j["timestamp"] = utc_timestamp(msg.time);
    j["level"] = level_name(msg.level);
    j["fields"]["message"] = std::string(msg.payload.data(), msg.payload.size());
    j["target"] = std::string(msg.logger_name.data(), msg.logger_name.size());
    // Invalid UTF-8 in a message is replaced instead of making dump throw. Indent -1 keeps the
    // object on one line, and line breaks inside the message are escaped, so one event remains one
    // line.
    append(dest, j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    append(dest, "\n");
  }
  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<JsonFormatter>();
  }
};

// ---- the daily file ----------------------------------------------------------------

class DailyFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  DailyFileSink(fs::path dir, std::string app, bool json)
      : spdlog::sinks::base_sink<std::mutex>(json ? std::unique_ptr<spdlog::formatter>(
                                                        std::make_unique<JsonFormatter>())
                                                  : std::make_unique<PlainFormatter>()),
        dir_(std::move(dir)),
        app_(std::move(app)) {}
  ~DailyFileSink() override {
    if (file_) std::fclose(file_);
  }

  // Takes the sink's own mutex because reopen expects it to be held; sink_it_ is already called
  // under it by base_sink.
  bool open_for(std::chrono::system_clock::time_point t) {
    std::lock_guard<std::mutex> lock(mutex_);
    return reopen(t);
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // The event's own time picks the file, not the current clock: one stamped 23:59:59 but written
    // after midnight still lands in its own day's file.
    if (utc_date(msg.time) != date_) reopen(msg.time);
    if (!file_) return;
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    std::fwrite(buf.data(), 1, buf.size(), file_);
    // Flushed after each event, so a crash leaves no finished line behind in the stdio buffer.
    std::fflush(file_);
  }
  void flush_() override {
    if (file_) std::fflush(file_);
  }
  // The file's format is fixed at creation.
  void set_pattern_(const std::string&) override {}
  void set_formatter_(std::unique_ptr<spdlog::formatter>) override {}

 private:
  bool reopen(std::chrono::system_clock::time_point t) {
    if (file_) std::fclose(file_);
    // The date is stored before the open is tried, so a failed open is not repeated for every
    // further event of that day; those events are dropped by the null check in sink_it_.
    date_ = utc_date(t);
    // Cleared before the open can fail: an early return must not leave a pointer to the closed
    // stream for the next write or the destructor.
    file_ = nullptr;
    // The log quotes what the user worked on: it is the owner's alone, as a
    // file an older version left readable to others becomes once reopened.
    const int fd = ::open((dir_ / daily_file_name(app_, t)).c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    (void)::fchmod(fd, 0600);
    file_ = ::fdopen(fd, "a");
    // On success the stream owns the descriptor and fclose closes it; when fdopen fails it is
    // still ours to close.
    if (!file_) ::close(fd);
    return file_ != nullptr;
  }

  fs::path dir_;
  std::string app_;
  // UTC day of the last open attempt; empty before the first one, so it differs from any real
  // date.
  std::string date_;
  std::FILE* file_ = nullptr;
};

// ---- the pipeline ------------------------------------------------------------------

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

spdlog::sink_ptr make_console_sink() {
  bool colours = env_or_empty("NO_COLOR").empty();
  auto sink = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(
      colours ? spdlog::color_mode::always : spdlog::color_mode::never);
  sink->set_formatter(std::make_unique<PlainFormatter>());
  return sink;
}

// mu guards all the other fields. An empty sinks list or an absent filter means that nothing has
// been set up yet, and logger_locked then fills in the early defaults.
struct State {
  std::mutex mu;
  bool initialised = false;
  std::optional<Filter> filter;
  std::vector<spdlog::sink_ptr> sinks;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

// Never destroyed: loggers stay usable from static destructors and late threads.
State& state() {
  static State* s = new State;
  return *s;
}

// The caller must hold s.mu. init calls this directly because get would lock the same
// non-recursive mutex again. The fallback console sink is stored in the state, so all loggers made
// before init share it.
std::shared_ptr<spdlog::logger> logger_locked(State& s, std::string_view target) {
  if (auto it = s.loggers.find(target); it != s.loggers.end()) return it->second;
  if (s.sinks.empty()) s.sinks.push_back(make_console_sink());
  if (!s.filter) s.filter = filter_from_env();
  auto lg = std::make_shared<spdlog::logger>(std::string(target), s.sinks.begin(), s.sinks.end());
  lg->set_level(s.filter->level_for(target));
  s.loggers.emplace(std::string(target), lg);
  return lg;
}

std::optional<level_enum> parse_level(std::string_view t) {
  std::string l;
  // Lowers ASCII letters only, independent of the locale: 'W' is 87, plus 32 gives 119, 'w'.
  for (char c : t) l += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (l == "trace") return spdlog::level::trace;
  if (l == "debug") return spdlog::level::debug;
  if (l == "info") return spdlog::level::info;
  if (l == "warn" || l == "warning") return spdlog::level::warn;
  if (l == "error" || l == "err") return spdlog::level::err;
  if (l == "critical") return spdlog::level::critical;
  if (l == "off") return spdlog::level::off;
  return std::nullopt;
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// ---- Filter ------------------------------------------------------------------------

std::optional<Filter> Filter::parse(std::string_view text) {
  Filter f;
  bool any = false;
  size_t start = 0;
  // The bound includes text.size() so that the last directive, or an empty text, still gets its
  // round. For "quorvex=info,warn" the comma is at 12 and start becomes 13; the second round takes
  // 17 as its end, start becomes 18 and the loop stops.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view d = trim_ascii(text.substr(start, comma - start));
    start = comma + 1;
    if (d.empty()) continue;
    if (d.find_first_of("[]{}\"") != std::string_view::npos) return std::nullopt;
    size_t eq = d.find('=');
    if (eq == std::string_view::npos) {
      // A bare level sets the fallback, the last one winning. Any other bare word is a target
      // prefix with everything enabled, so "tavorin" lets even TRACE through for targets that
      // begin with it.
      if (auto l = parse_level(d)) {
        f.fallback_ = *l;
      } else {
        f.targets_.emplace_back(std::string(d), spdlog::level::trace);
      }
    } else {
      std::string_view target = trim_ascii(d.substr(0, eq));
      auto l = parse_level(trim_ascii(d.substr(eq + 1)));
      // One bad directive voids the whole text, so a filter is never applied in part;
      // filter_from_env then turns to the default.
      if (target.empty() || !l) return std::nullopt;
      f.targets_.emplace_back(std::string(target), *l);
    }
    any = true;
  }
  // Text made only of blanks and commas, such as " , ", holds no directive and counts as invalid.
  if (!any) return std::nullopt;
  return f;
}

level_enum Filter::level_for(std::string_view target) const {
  const std::pair<std::string, level_enum>* best = nullptr;
  for (const auto& t : targets_) {
    // Plain text prefix, not a module boundary: "quorvex" also covers "quorvex_common::log". A
    // target shorter than the prefix simply compares unequal.
    if (target.substr(0, t.first.size()) != t.first) continue;
    // With equal lengths the later directive wins: "a=info,a=debug" gives debug.
    if (!best || t.first.size() >= best->first.size()) best = &t;
  }
  return best ? best->second : fallback_;
}

Filter filter_from_env() {
  if (const char* v = std::getenv("SPDLOG_LEVEL")) {
    if (auto f = Filter::parse(v)) return *f;
  }
  // The dereference relies on kDefaultFilter being valid; any change to that constant must still
  // parse.
  return *Filter::parse(kDefaultFilter);
}

// ---- set-up -----------------------------------------------------------------------

std::string daily_file_name(std::string_view app, std::chrono::system_clock::time_point t) {
  return std::string(app) + ".log." + utc_date(t);
}

fs::path logs_dir() { return profile::root() / "logs"; }

void init(std::string_view app) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.initialised) return;
  s.initialised = true;

  s.filter = filter_from_env();
  std::string json_env = env_or_empty("QUORVEX_LOG_JSON");
  bool json = json_env == "true" || json_env == "1";

  std::vector<spdlog::sink_ptr> sinks{make_console_sink()};
  std::error_code ec;
  fs::path dir = logs_dir();
  fs::create_directories(dir, ec);
  if (!ec && fs::is_directory(dir, ec)) {
    // A null sink means today's file could not be opened; it is left out, since loggers call each
    // sink in their list.
    if (auto file = detail::make_daily_file_sink(dir, app, json)) sinks.push_back(file);
  }
  s.sinks = sinks;

  // Callers may already hold these loggers, so they are changed in place; replacing the map
  // entries would leave those callers on the console alone.
  for (auto& [target, lg] : s.loggers) {
    lg->sinks() = sinks;
    lg->set_level(s.filter->level_for(target));
  }
  // Code that logs through spdlog's own functions joins the same pipeline.
  spdlog::set_default_logger(logger_locked(s, kFacadeTarget));
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  return logger_locked(s, target);
}

void append_panic(std::string_view app, std::string_view report) {
  fs::path dir = logs_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  fs::path file = dir / (std::string(app) + "-panic.log");
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string text(report);
  text += '\n';
  const char* p = text.data();
  size_t left = text.size();
  // write may take only part of the text: if 60 of 100 bytes go out, p moves on 60 and 40 are
  // left. An interrupted call is retried; any other failure ends the attempt quietly.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
}

fs::path default_export_dest(uint64_t millis) {
  fs::path home = home_dir();
  fs::path desktop = home / "Desktop";
  std::error_code ec;
  // An error while checking counts as no Desktop folder, so the home folder is used.
  fs::path folder = fs::is_directory(desktop, ec) ? desktop : home;
  return folder / ("quorvex-logs-" + std::to_string(millis) + ".zip");
}

namespace detail {

std::shared_ptr<spdlog::sinks::sink> make_daily_file_sink(const fs::path& dir, std::string_view app,
                                                          bool json) {
  auto sink = std::make_shared<DailyFileSink>(dir, std::string(app), json);
  // Opening the file now shows a failure during set-up, when the caller can still go on without
  // this sink.
  if (!sink->open_for(std::chrono::system_clock::now())) return nullptr;
  return sink;
}

void reset() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  s.initialised = false;
  s.filter.reset();
  s.sinks.clear();
  s.loggers.clear();
  // drop_all also releases spdlog's default logger, so a console one is installed right after it
  // for spdlog's free functions.
  spdlog::drop_all();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>(std::string(kFacadeTarget),
                                                              make_console_sink()));
}

}  // namespace detail

// ---- panic hook --------------------------------------------------------------------

std::string describe_exception(std::exception_ptr e) {
  if (!e) return "std::terminate called without an active exception";
  auto demangle = [](const char* name) {
    int status = 0;
    // The returned buffer comes from malloc and is released with free, which accepts null. If
    // demangling fails, the raw name is used.
    char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string out = status == 0 && d ? d : name;
    std::free(d);
    return out;
  };
  // An exception_ptr cannot be inspected directly, so it is rethrown to recover its type and text.
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return "uncaught exception of type " + demangle(typeid(ex).name()) + ": " + ex.what();
  } catch (...) {
    // Reached for thrown values outside std::exception; throw 42, for example, is described by its
    // type, int, without a value.
    const std::type_info* t = abi::__cxa_current_exception_type();
    return "uncaught exception of type " + (t ? demangle(t->name()) : std::string("unknown"));
  }
}

namespace {

// The signal names, the prepared reports and the saved dispositions share this array's index, so a
// new signal needs its name at the same position.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr const char* kSignalNames[] = {"SIGSEGV", "SIGBUS", "SIGFPE", "SIGILL", "SIGABRT"};
constexpr size_t kSignalCount = sizeof(kFatalSignals) / sizeof(kFatalSignals[0]);

// Everything the signal handler needs is prepared at install time: it may only
// call async-signal-safe functions (mkdir, open, write, close, sigaction).
struct PanicHook {
  std::string app;
  std::string prefix;
  std::string product_dir;
  std::string logs_dir;
  std::string panic_file;
  std::string signal_reports[kSignalCount];
  struct sigaction previous[kSignalCount];
  std::terminate_handler previous_terminate = nullptr;
};

PanicHook* g_hook = nullptr;
std::atomic<bool> g_hook_installed{false};
std::atomic<bool> g_in_terminate{false};
std::atomic<bool> g_signal_reported{false};

void on_terminate() {
  // std::abort after this raises SIGABRT; that one must not be recorded twice.
  g_in_terminate.store(true);
  // Building the report allocates and may throw; swallowing that still lets the previous handler
  // run.
  try {
    append_panic(g_hook->app,
                 g_hook->prefix + " panic: " + describe_exception(std::current_exception()));
  } catch (...) {
  }
  if (g_hook->previous_terminate) g_hook->previous_terminate();
  std::abort();
}

void on_fatal_signal(int sig, siginfo_t*, void*) {
  size_t idx = 0;
  while (idx < kSignalCount && kFatalSignals[idx] != sig) ++idx;
  if (idx == kSignalCount) return;
  // Only the first fatal signal is recorded, even if several threads crash at once; the later ones
  // go straight to the hand-over.
  if (!g_in_terminate.load() && !g_signal_reported.exchange(true)) {
    ::mkdir(g_hook->product_dir.c_str(), 0777);
    ::mkdir(g_hook->logs_dir.c_str(), 0777);
    int fd = ::open(g_hook->panic_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      const std::string& r = g_hook->signal_reports[idx];
      ssize_t ignored = ::write(fd, r.data(), r.size());
      (void)ignored;
      ::close(fd);
    }
  }
  // Hand over: the previous disposition gets the signal once this returns.
  ::sigaction(sig, &g_hook->previous[idx], nullptr);
  ::raise(sig);
}

}  // namespace

void install_panic_hook(std::string_view app, std::string_view prefix) {
  // The first caller wins; the app and prefix of later calls are ignored.
  if (g_hook_installed.exchange(true)) return;
  auto* h = new PanicHook;  // lives for the rest of the process
  h->app = std::string(app);
  h->prefix = std::string(prefix);
  h->product_dir = profile::root().string();
  h->logs_dir = logs_dir().string();
  // Must name the same file as append_panic, so that exceptions and signals end up in one panic
  // log.
  h->panic_file = (logs_dir() / (h->app + "-panic.log")).string();
  for (size_t i = 0; i < kSignalCount; ++i)
    h->signal_reports[i] = h->prefix + " panic: fatal signal " + kSignalNames[i] + "\n";
  // Published once complete and before any handler is registered, because both handlers use it
  // without a null check.
  g_hook = h;

  // A separate stack lets the handler run after a stack overflow.
  static char alt_stack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  ::sigaltstack(&ss, nullptr);

  for (size_t i = 0; i < kSignalCount; ++i) {
    struct sigaction sa {};
    sa.sa_sigaction = on_fatal_signal;
    // SA_ONSTACK makes the handler use the stack set above, and SA_SIGINFO selects its
    // three-argument form.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    ::sigaction(kFatalSignals[i], &sa, &h->previous[i]);
  }
  h->previous_terminate = std::set_terminate(on_terminate);
}

}  // namespace quorvex_common::log
