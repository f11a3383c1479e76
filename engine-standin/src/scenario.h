#pragma once
// The scenario switch: how a test makes the stand-in misbehave on purpose.
//
// Scenarios are names, optionally with a parameter ("serve.status.fail",
// "config.show.slow=1500", "serve.status.reply={\"loaded\":\"m\"}"). They come
// from two places, read afresh on every query so a test can change the
// behaviour of an already running server:
//   - the environment variable QUORVEX_STANDIN_SCENARIO, names separated by ",";
//   - the file `standin-scenario` in the active profile folder
//     ($HOME/.quorvex/profiles/<name>/standin-scenario), one name per line (so a
//     parameter may hold commas); blank lines and lines starting with "#" are
//     skipped. For a name given in both, the file wins; within one source the
//     last mention wins.
//
// `hang` (no command key): every command, the server included, stops before
// doing anything and waits until it is killed.
//
// Generic command scenarios, applied by the dispatcher to every command; <cmd>
// is the command path joined by "." ("serve.status", "log.stats.memory",
// "config.set"):
//   <cmd>.slow=<ms>        wait (time-scaled) before doing anything
//   <cmd>.hold             a gate (the bare line, no value): wait before doing
//                          anything for as long as the line stays, so a test
//                          sees the state a running command shows, then
//                          releases it by removing the line
//   <cmd>.ignore-term      ignore SIGTERM (only SIGKILL ends it), then run
//                          normally; with .hold or .slow a test sees what a
//                          command that will not stop when asked costs
//   <cmd>.logs             print engine log records with colour codes on stderr
//                          first, then run normally
//   <cmd>.fail[=<msg>]     "Error: <msg>" on stderr, exit 1
//   <cmd>.fail-color[=<msg>]  the same wrapped in colour codes, after a log record
//   <cmd>.fail-logs        only log records and runtime advice on stderr, exit 1
//   <cmd>.panic[=<msg>]    a panic report ("thread 'main' panicked at …", the
//                          message, the backtrace advice) on stderr, exit 101
//   <cmd>.invalid-json     print text that is not JSON, exit 0
//   <cmd>.reply=<text>     print <text> instead of the real reply, exit 0
//   <cmd>.exit=<n>         exit with <n> after the reply (real or canned)
// HTTP scenarios (every request but /health unless named):
//   http.delay=<ms>        wait (time-scaled) before handling a request
//   http.work=<ms>         keep the processor busy (time-scaled) before handling
//                          a request, as an engine computing a long answer does
//   health.down            /health answers 503
//   health.slow=<ms>       /health waits first
//   health.service=<name>  /health names another service
//   health.invalid         /health answers 200 with text that is not JSON
// Command groups define their own scenarios next to their handlers (listed in
// their files); prefix them with the command key.
//
// QUORVEX_STANDIN_TIME_SCALE (a positive number, default 1) multiplies every
// built-in delay, so tests run long simulated work fast.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace standin::scenario {

// Whether `name` is active, with or without a parameter.
bool active(std::string_view name);
// The parameter of `name` ("" for a bare name); nothing when inactive.
std::optional<std::string> param(std::string_view name);
// The parameter as an integer; `fallback` when inactive or not a number.
long long param_int(std::string_view name, long long fallback);

// The scenario file of the active profile.
std::filesystem::path file();

double time_scale();
std::chrono::milliseconds scaled(std::chrono::milliseconds d);
// Sleeps for `d` times the time scale, or until end_sleeps() is called.
void sleep_scaled(std::chrono::milliseconds d);
// Keeps the calling thread's processor busy for `d` times the time scale, or
// until end_sleeps() is called.
void work_scaled(std::chrono::milliseconds d);
// Waits for as long as the scenario `name` is active (a gate a test releases
// by removing the line), or until end_sleeps() is called.
void hold_while(std::string_view name);
// Cuts every running and later sleep_scaled short: the server is stopping,
// and a request held by a scenario must not keep it from ending.
void end_sleeps();

}  // namespace standin::scenario
