#pragma once
// The product account as the engine command reports it, and the device-code
// sign-in that the engine command runs.
//
// The engine owns the credentials; this module only runs `quorvex auth …` and
// reads what it prints. Every function that runs the engine blocks, so the
// controller calls them off the UI thread.
//
// One sign-in attempt, end to end:
//   UI thread     slot.begin(gen)                       refused while a process is held
//   background    start_login(slot, gen)                spawns the process, keeps it in
//                                                       the slot, starts the reader thread
//   reader thread read_login_stream(stdout, send)       Pending… then one final Done/Error
//   background    channel->recv_for(…)                  one event at a time
//   UI thread     cancel: slot.cancel()                 kills and reaps whatever is held
//   background    end of attempt: slot.finish(gen)      kills and reaps its own process only
//
// The slot remembers which attempt is current, so an attempt cancelled while
// its process is still being started never stores (and never leaves behind)
// that process, and an old attempt that ends late never touches the process
// of a newer one.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "common/src/error.h"
#include "desktop/src/system/channel.h"
#include "desktop/src/system/process.h"

namespace tavorin_desktop::auth {

// The signed-in account.
struct AuthStatus {
  std::string email;                // empty when the reply has no text `email`
  std::optional<double> available;  // the reply's numeric `available`, when there is one
  bool operator==(const AuthStatus&) const = default;
};

// (signed in, account): signed in exactly when the account is present.
using StatusPair = std::pair<bool, std::optional<AuthStatus>>;

// Runs `quorvex auth status --json`. Never fails: every failure (the command is
// missing, exits non-zero, prints no JSON object, `logged_in` is not the
// boolean true) reads as not signed in.
StatusPair status();
// The reading of the command's standard output alone.
StatusPair parse_status(std::string_view stdout_text);

// ------------------------------------------------------------------ events

struct Pending {
  std::string user_code;         // the code the user types
  std::string verification_uri;  // the address shown
  std::string link;              // the address opened
  bool operator==(const Pending&) const = default;
};
struct Done {
  bool operator==(const Done&) const = default;
};
struct Failed {
  std::string text;  // ready to show
  bool operator==(const Failed&) const = default;
};
using LoginEvent = std::variant<Pending, Done, Failed>;

// The event of one output line; nothing for a line that is skipped (blank, not
// JSON, no text `stage`, or another stage).
std::optional<LoginEvent> parse_login_line(std::string_view line);

// Unbounded channel from the reader thread to the attempt's task (channel.h).
// The reader closes its sending side after its final event; the task takes one
// event at a time with recv_for.
using LoginChannel = channel::Channel<LoginEvent>;

// ------------------------------------------------------------------ the process

// `login.log` in the product's logs folder.
std::filesystem::path login_log_path();

// Starts `quorvex auth login --device --json` with QUORVEX_PARENT_PID set,
// standard input on the null device, standard output a pipe and standard
// error into login.log (created or emptied, readable by the user only).
quorvex::Result<process::Child> spawn_device_login();

// The text shown when the process could not be started (the reason uncut).
std::string spawn_fail_message(const quorvex::Error& e);

// Reads the process's output line by line until it ends (or a read fails, or a
// line is not valid UTF-8) and hands each event to `on_event`. When the output
// ends without a Done or Failed, one last Failed follows: the crashed text with
// the reason found in login.log (see crash_reason), or the interrupted text.
void read_login_stream(process::Fd out, const std::function<void(LoginEvent)>& on_event);
// The same with the log read from `log_path`.
void read_login_stream(process::Fd out, const std::filesystem::path& log_path,
                       const std::function<void(LoginEvent)>& on_event);

// How much of the end of login.log is read back.
inline constexpr size_t kLogTailBytes = 64 * 1024;
inline constexpr size_t kReasonChars = 200;

// The last `max_bytes` of a file as text (starting at a character boundary);
// empty when it is missing or unreadable.
std::string read_tail(const std::filesystem::path& p, size_t max_bytes = kLogTailBytes);

// Why the process died, from its log text: the panic message when there is one,
// else the last non-blank line, trimmed; colour codes removed; cut to its first
// 200 characters. Nothing when the log is blank.
std::optional<std::string> crash_reason(std::string_view log_text);

// The final event of an output that ended without one.
Failed ended_without_result(std::string_view log_text);

// ------------------------------------------------------------------ attempts

// The sign-in process of the current attempt, shared by the controller and
// the attempt's task. Each attempt has a generation number.
class LoginSlot {
 public:
  // Opens attempt `gen` (the only one that may store a process from now on).
  // False, and nothing changes, while a process is still held.
  bool begin(uint64_t gen);
  // Stores the process of attempt `gen`. When that attempt is no longer the
  // open one (cancelled or superseded while its process started), the process
  // is killed and reaped instead and false is returned.
  bool store(uint64_t gen, process::Child child);
  // Closes the open attempt and kills and reaps the held process, if any.
  void cancel();
  // End of attempt `gen`: kills and reaps the held process when it is that
  // attempt's own; leaves a newer attempt's process alone.
  void finish(uint64_t gen);

  bool holds_process() const;
  std::optional<pid_t> pid() const;

 private:
  mutable std::mutex mu_;
  std::optional<uint64_t> open_;
  std::optional<std::pair<uint64_t, process::Child>> held_;
};

// The background part of starting attempt `gen`: spawns the process, stores it
// in `slot`, and starts the reader thread (never joined) that feeds the
// returned channel. The error is the text to show.
quorvex::Result<std::shared_ptr<LoginChannel>> start_login(LoginSlot& slot, uint64_t gen);

// Signs out (`quorvex auth logout`): nothing on success, else the error text.
quorvex::Result<void> logout();

// Whether an address from the engine may be opened in the browser: an https://
// address, or http:// to a loopback host (127.0.0.0/8, localhost, [::1]).
// Anything else is only shown as text.
bool openable_link(std::string_view url);

}  // namespace tavorin_desktop::auth
