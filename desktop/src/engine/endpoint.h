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

// The message for a request that got no reply: "serve.err.slow" when the
// server still answers a health probe within 3 s, "serve.err.unresponsive" when
// it takes the connection but gives no answer (a stopped or hung engine), else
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

// While a long request waits on the engine, a thread probes the engine's
// health on a short period (every 2 s, each probe given 2.5 s). Two probes in
// a row without an answer mean the engine has stopped answering (stopped, hung,
// or gone): `unresponsive()` then holds, and the request's cancel check ends
// the request, so a stopped engine costs about 10 s, never the request's own
// limit of minutes. The destructor ends the thread at once.
class HealthWatch {
 public:
  explicit HealthWatch(std::string base);
  HealthWatch();  // at base_url()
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
