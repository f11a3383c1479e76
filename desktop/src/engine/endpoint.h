#pragma once
// The shared pieces of every HTTP call to the engine server: its address, the
// authorization header, error replies and the health probe.
//
// Every function blocks its thread: call it from a background thread, never
// from the UI thread. Failures that a page shows come back as text that is
// already the message to show, in the current UI language.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <sys/types.h>

#include "common/src/cancel.h"

namespace tavorin_desktop::serve {

// ------------------------------------------------------------------ HTTP basics

// "http://127.0.0.1:<engine_port>", no trailing slash.
std::string base_url();

// "Bearer <key>", the key read anew from the configuration on every call (the
// fallback key when it cannot be loaded). Never log it.
std::string auth_header();

struct ErrorBody {
  std::optional<std::string> code;
  std::string message;
  bool operator==(const ErrorBody&) const = default;
};

// An HTTP error reply (status >= 400) as an optional error code and a message.
ErrorBody error_body(uint16_t status, std::string_view body);

// The message for a request that got no reply: "serve.err.unresponsive" at
// once when the server's process is stopped; else "serve.err.slow" when the
// server still answers a health probe within 3 s, "serve.err.unresponsive"
// when it takes the connection but gives no answer (a hung engine), else
// "serve.err.unreachable".
std::string request_failed_msg();

// What one health probe found.
enum class Health {
  Up,        // our engine answered that it is healthy
  Other,     // some reply came: an error status, or not our engine's
  Refused,   // nothing listens, or the connection failed
  NoAnswer,  // the connection was taken but no reply came in time
};
// GET /health at `base` within `limit`; `stop`, when set, cuts it short
// (NoAnswer then).
Health probe_health_at(const std::string& base, std::chrono::milliseconds limit,
                       const std::function<bool()>& stop = {});

// The engine server's process as the system shows it: the process of ours
// listening on the engine's port.
struct ServerProcess {
  enum class State { None, Running, Stopped };
  State state = State::None;  // None: no process of ours listens there
  pid_t pid = 0;              // set unless None
};
ServerProcess server_process();
ServerProcess server_process_on(uint16_t port);

// While a long request or a one-shot command waits on the engine, a thread
// watches the server. The request ends as unresponsive only when the engine
// cannot be working on it:
//   - its process is stopped (a stop signal): found within a fraction of a
//     second;
//   - (requests only) nothing listens any more: the engine is gone;
//   - two health probes in a row (every 2 s, each given 2.5 s) get no answer
//     while the process used no processor time in between: hung. A process
//     that computes is left alone however slowly it answers its probes, and so
//     is a request whose process cannot be looked at (another user's): it then
//     takes the two unanswered probes alone.
// A command is not ended when the server goes away (a restart makes it go),
// only when it is found stopped or hung. `unresponsive()` then holds, and
// `trip`, when given, is cancelled. The destructor ends the thread at once.
class HealthWatch {
 public:
  enum class Rule { Request, Command };
  explicit HealthWatch(std::string base, Rule rule = Rule::Request,
                       quorvex_common::CancelToken trip = quorvex_common::CancelToken::none());
  HealthWatch();  // a request at base_url()
  ~HealthWatch();
  HealthWatch(const HealthWatch&) = delete;
  HealthWatch& operator=(const HealthWatch&) = delete;
  bool unresponsive() const;

  // The probe period and each probe's limit, for tests; zero restores the defaults.
  static void set_timing(std::chrono::milliseconds period, std::chrono::milliseconds limit);

 private:
  struct Shared;
  std::shared_ptr<Shared> s_;
  std::thread thread_;
};

// True when GET /health answered, within `limit` overall, a JSON object whose
// "service" text contains "quorvex".
bool health_within(std::chrono::milliseconds limit);
// The same against another base address.
bool health_within_at(const std::string& base, std::chrono::milliseconds limit);

}  // namespace tavorin_desktop::serve
