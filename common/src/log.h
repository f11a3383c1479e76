#pragma once
// Logging for one program component and its panic log.
//
// After init(app) every event goes through one filter to two outputs: standard
// error (plain lines, coloured unless NO_COLOR is non-empty) and the daily file
// logs/<app>.log.<UTC date> in the product folder (plain lines, or JSON lines
// when QUORVEX_LOG_JSON is exactly "true" or "1"). Events carry a target, the
// name of the logger they go through, by convention the module path such as
// "quorvex_common::config" or "tavorin_desktop::serve".
//
// The filter comes from SPDLOG_LEVEL when it holds a valid filter, else from
// "quorvex=info,warn": comma-separated directives, each a level ("warn", the
// level of targets no other directive names) or "target=level" (targets that
// begin with that text; the longest matching target wins).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

namespace quorvex_common::log {

inline constexpr std::string_view kDefaultFilter = "quorvex=info,warn";
// Target of the events of spdlog's default logger (spdlog::info(...) and the like).
inline constexpr std::string_view kFacadeTarget = "log";

// Sets up the pipeline for component `app` ("desktop"). Once per process; a
// second call changes nothing. Never fails: without a usable logs folder or
// day's file, logging goes to the console only.
void init(std::string_view app);

// The logger of `target`, its level set by the filter. Usable before init
// (console only, default filter); init then points it at the full pipeline.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Appends `report` and a line break to logs/<app>-panic.log, creating the
// folder and the file when missing. Failures are ignored.
void append_panic(std::string_view app, std::string_view report);

// Where an exported logs archive goes by default: quorvex-logs-<millis>.zip in
// the home's Desktop folder, or in the home itself when there is none.
std::filesystem::path default_export_dest(uint64_t millis);

// The logs folder of the product folder (not created).
std::filesystem::path logs_dir();

// Records crashes in the panic log: an uncaught exception (std::terminate) and
// the fatal signals SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT each append
// "<prefix> panic: <description>" to <app>-panic.log, then hand over to the
// handler that was installed before. Install once, after init.
void install_panic_hook(std::string_view app, std::string_view prefix);

// Description of an exception for the panic log: its type and what().
std::string describe_exception(std::exception_ptr e);

// "<app>.log.<YYYY-MM-DD>" of the UTC day of `t`.
std::string daily_file_name(std::string_view app, std::chrono::system_clock::time_point t);

class Filter {
 public:
  // Nullopt when the text is not a valid filter (blank, an unknown level,
  // an empty target, span syntax).
  static std::optional<Filter> parse(std::string_view text);
  spdlog::level::level_enum level_for(std::string_view target) const;

 private:
  // Targets without a directive are off unless a bare level is given.
  spdlog::level::level_enum fallback_ = spdlog::level::off;
  std::vector<std::pair<std::string, spdlog::level::level_enum>> targets_;
};

// The filter init would use: SPDLOG_LEVEL when valid, else the default.
Filter filter_from_env();

namespace detail {
// A sink writing <dir>/<app>.log.<UTC date of each event>, opening the next
// day's file at UTC midnight and appending to an existing one. Null when the
// current day's file cannot be opened.
std::shared_ptr<spdlog::sinks::sink> make_daily_file_sink(const std::filesystem::path& dir,
                                                          std::string_view app, bool json);
// Tests only: drops the pipeline and every logger so init can run again.
void reset();
}  // namespace detail

}  // namespace quorvex_common::log
