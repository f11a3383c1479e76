#pragma once
// The shared pieces of every HTTP call to the engine server: its address, the
// authorization header, error replies and the health probe.
//
// Every function blocks its thread: call it from a background thread, never
// from the UI thread. Failures that a page shows come back as text that is
// already the message to show, in the current UI language.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
// server still answers a health probe within 3 s, else "serve.err.unreachable".
std::string request_failed_msg();

// True when GET /health answered, within `limit` overall, a JSON object whose
// "service" text contains "quorvex".
bool health_within(std::chrono::milliseconds limit);
// The same against another base address.
bool health_within_at(const std::string& base, std::chrono::milliseconds limit);

}  // namespace tavorin_desktop::serve
