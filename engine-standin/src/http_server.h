#pragma once
// The stand-in engine's HTTP server (cpp-httplib on 127.0.0.1).
//
// Route groups live in their own files and register themselves with a static
// Route, like command groups do:
//
//   standin::http::Route chat({"POST", "/v1/chat/completions"},
//                             [](const httplib::Request& req, httplib::Response& res) { … });
//
// Patterns are cpp-httplib's (exact paths, regular expressions, or ":name"
// path parameters). Every request except GET /health must carry
// "Authorization: Bearer <key>" (the scheme in any case), the key being the
// active profile's effective key (re-read per request, so `config set api-key`
// takes effect at once); the Anthropic-style routes (`anthropic`) take the key
// in "x-api-key" as well. The check is done here, once, before any route
// runs, and a mismatch answers 401 with an error object in the route's own
// shape. The "http.delay" scenario applies here too.
// Every route runs behind the same guard: bodies over 1 GB answer 413, JSON
// bodies over 64 MB 413 and JSON nested deeper than the client's own limit
// 400 before the handler sees them, and whatever a handler throws answers
// with an error object (400 for a field of the wrong type) instead of ending
// the server. Replies write text that is not UTF-8 with replacement
// characters rather than throwing.
// Routes marked `open` (exact paths of pages a browser opens, which cannot
// send the header) skip the key check.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace standin::http {

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

struct RouteKey {
  std::string method;  // "GET", "POST", "PUT", "DELETE"
  std::string pattern;
  bool open = false;   // answered without the key check; `pattern` must be an exact path
  bool anthropic = false;  // an Anthropic-style route: its key header and error shape; exact path
};

struct Route {
  Route(RouteKey key, Handler handler);
};

// A JSON reply.
void reply_json(httplib::Response& res, int status, const nlohmann::json& body);
// An error in the OpenAI shape, with that status:
// {"error": {"message": <message>, "type": <type of the status>, "param": <param or null>, "code": <code>}}.
// The type is "invalid_request_error" below 500 (a wrong key included, with
// the code "invalid_api_key"), "rate_limit_error" for 429 and "server_error"
// from 500 on.
void reply_error(httplib::Response& res, int status, const std::string& code, const std::string& message,
                 const std::optional<std::string>& param = std::nullopt);
// An error in the Anthropic shape: {"type": "error", "error": {"type": <type>, "message": <message>}}.
void reply_anthropic_error(httplib::Response& res, int status, const std::string& type, const std::string& message);

// Binds 127.0.0.1:<port> and serves until stop() (from any thread) or a
// SIGTERM/SIGINT; `on_bound` runs once the port is held. Returns false when
// the port could not be bound.
bool serve(uint16_t port, const std::function<void()>& on_bound);
void stop();

}  // namespace standin::http
