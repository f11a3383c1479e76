#pragma once
// The engine client's runners: running the engine command `quorvex`, reading
// its output and errors, and starting its local HTTP server.
//
// A one-shot engine command has no time limit: it runs until it ends, is
// stopped (its cancel token), the application ends, or the engine's server is
// found stopped or hung while it waits (see run_watched). Runners return
// quorvex::Result<std::string> whose error has a single element,
// `error().message()`, already the message to show in the UI language.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/src/error.h"
#include "desktop/src/system/process.h"

namespace tavorin_desktop::serve {

// ------------------------------------------------------------------ runners

// Names the desktop's own process to the engine: set for long jobs and the
// device login, removed for the server and one-shot commands.
inline constexpr const char* kParentPidEnv = "QUORVEX_PARENT_PID";

// The engine program with no arguments, environment edits or redirections,
// tied to the application's life (its output() and status() runs end with it).
process::Command engine_cli_command();

// How long an engine command still running when the application ends has
// between SIGTERM and SIGKILL (see process::end_tied_children).
inline constexpr std::chrono::milliseconds kCommandEndGrace{500};

// The locator behind engine_cli_command, for a given running executable: the
// program path or the bare name "quorvex". A candidate that is `exe` itself
// (compared canonically when both paths resolve) is skipped.
std::string resolve_engine_from(const std::filesystem::path& exe);

// How a one-shot command run ended (see run_watched).
struct WatchedRun {
  quorvex::Result<process::Output> output;
  // Ended because the engine's server was found stopped or hung.
  bool unresponsive = false;
};
// Runs `cmd` with output() to its end, or until `cancel` or the engine's
// server is found stopped or hung (serve::HealthWatch, command rule): the
// command is then killed and reaped and its run fails. A command may take as
// long as it needs otherwise.
WatchedRun run_watched(const process::Command& cmd,
                       const quorvex_common::CancelToken& cancel = quorvex_common::CancelToken::none());

// engine_cli_command + args, QUORVEX_PARENT_PID removed, all three standard
// streams on the null device. The caller runs it (run_watched, spawn(), …).
process::Command engine_cmd(const std::vector<std::string>& args);

// For long jobs and the device login: sets QUORVEX_PARENT_PID to our pid.
process::Command& with_parent_pid(process::Command& cmd);

// Standard output of the finished command when it started and exited with
// status 0; nothing otherwise (standard error is discarded). Run watched.
std::optional<std::string> engine_cmd_capture(const std::vector<std::string>& args);
// The same for an already built command (null input, captured output).
std::optional<std::string> capture_output(const process::Command& cmd);

// Standard output as UTF-8 text (invalid sequences replaced), trimmed, when
// the command exited with status 0; otherwise the message to show: the cleaned
// standard error (see engine_error_text), "serve.err.unreachable_plain"
// when the command could not be started, or "serve.err.unresponsive" when the
// engine's server was found stopped or hung while it waited. Run watched.
quorvex::Result<std::string> engine_run(const std::vector<std::string>& args);
// Runs a command whose output is not used: nothing, or the message to show.
std::optional<std::string> engine_run_plain(const std::vector<std::string>& args);
// The same for an already built command (its stdio settings are replaced by
// null input and captured output).
quorvex::Result<std::string> run_for_text(const process::Command& cmd);

// The message of a failed command's standard error: escape sequences removed;
// the panic message when there is one; otherwise the lines without the
// engine's log records and runtime advice, joined by "\n", a leading
// "Error:"/"error:" dropped, trimmed; "命令失败" when nothing is left.
std::string engine_error_text(std::string_view stderr_text);

// The message lines that follow the first panic header ("thread '…' panicked
// at …") up to the runtime's advice or the next header; nothing when none.
std::optional<std::string> panic_message(std::string_view text);

// Removes terminal control sequences (CSI, OSC and two-character escapes).
std::string strip_ansi(std::string_view text);

// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The engine server's port: serve_port of the shared configuration, read once
// per process on first use (11520 when the configuration cannot be loaded).
uint16_t engine_port();

// Starts `quorvex serve --port <engine_port>` detached (new session, no
// zombie, keeps running after we quit). Returns why the program could not be
// started (none when it was); a server that starts and then ends is noticed
// through the health probe.
std::optional<std::string> try_start_serve();


// ------------------------------------------------------------------ tests only

namespace testing {
// Forgets the port read by engine_port(), so a test process that runs several
// cases against different servers reads the configuration again.
void reset_engine_port();
}  // namespace testing

}  // namespace tavorin_desktop::serve
