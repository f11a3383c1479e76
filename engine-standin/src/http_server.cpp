#include "engine-standin/src/http_server.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <optional>
#include <thread>
#include <vector>

#include "common/src/config.h"
#include "common/src/json_depth.h"
#include "engine-standin/src/scenario.h"
#include "engine-standin/src/standin.h"

namespace standin::http {
namespace {

struct Registered {
  RouteKey key;
  Handler handler;
};

std::vector<Registered>& routes() {
  static std::vector<Registered> r;
  return r;
}

std::atomic<httplib::Server*> g_server{nullptr};

constexpr size_t kMaxBody = size_t(1) << 30;       // any request
constexpr size_t kMaxJsonBody = size_t(64) << 20;  // a JSON request

std::string expected_key() {
  using quorvex_common::config::Config;
  auto cfg = Config::load();
  return cfg ? cfg->effective_api_key() : Config::defaults().effective_api_key();
}

// Compares without stopping at the first difference.
bool same_secret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

void health(const httplib::Request&, httplib::Response& res) {
  using namespace std::chrono;
  if (auto ms = scenario::param_int("health.slow", -1); ms >= 0) scenario::sleep_scaled(milliseconds(ms));
  if (scenario::active("health.down")) return reply_error(res, 503, "unavailable", "engine is starting");
  if (scenario::active("health.invalid")) return res.set_content("ok", "text/plain");
  std::string service = scenario::param("health.service").value_or("quorvex");
  if (service.empty()) service = "quorvex";
  reply_json(res, 200, {{"service", service}, {"status", "ok"}, {"pid", ::getpid()}});
}

bool is_open(const httplib::Request& req) {
  for (const auto& r : routes())
    if (r.key.open && r.key.method == req.method && r.key.pattern == req.path) return true;
  return false;
}

bool is_anthropic(const httplib::Request& req) {
  for (const auto& r : routes())
    if (r.key.anthropic && r.key.pattern == req.path) return true;
  return false;
}

// The token of "Authorization: <scheme> <token>" when the scheme is Bearer,
// in any case (RFC 9110 makes auth schemes case-insensitive).
std::optional<std::string> bearer_token(const std::string& header) {
  const size_t sp = header.find(' ');
  if (sp == std::string::npos) return std::nullopt;
  const std::string scheme = header.substr(0, sp);
  if (scheme.size() != 6) return std::nullopt;
  for (size_t i = 0; i < 6; ++i)
    if (std::tolower(static_cast<unsigned char>(scheme[i])) != "bearer"[i]) return std::nullopt;
  size_t at = sp;
  while (at < header.size() && header[at] == ' ') ++at;
  return header.substr(at);
}

bool authorized(const httplib::Request& req, bool anthropic) {
  const std::string key = expected_key();
  if (auto token = bearer_token(req.get_header_value("Authorization")); token && same_secret(*token, key)) return true;
  return anthropic && req.has_header("x-api-key") && same_secret(req.get_header_value("x-api-key"), key);
}

bool looks_like_json(const std::string& body) {
  const size_t at = body.find_first_not_of(" \t\r\n");
  return at != std::string::npos && (body[at] == '{' || body[at] == '[');
}

// Every route runs behind the same checks: a JSON body past the size or
// nesting limit is refused before any handler parses it (a parsed document is
// copied and freed recursively, so a deep one would overflow the stack), and
// anything a handler throws ends as an error object instead of an empty 500.
Handler guarded(Handler handler) {
  return [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    if (!req.is_multipart_form_data() && looks_like_json(req.body)) {
      if (req.body.size() > kMaxJsonBody)
        return reply_error(res, 413, "payload_too_large",
                           "a JSON body may hold at most " + std::to_string(kMaxJsonBody >> 20) + " MB");
      if (!quorvex_common::json_depth_within(req.body))
        return reply_error(res, 400, "invalid_request",
                           "JSON nested deeper than " + std::to_string(quorvex_common::kMaxJsonDepth) + " levels");
    }
    try {
      handler(req, res);
    } catch (const nlohmann::json::exception& e) {
      reply_error(res, 400, "invalid_request", std::string("a field has the wrong type: ") + e.what());
    } catch (const std::exception& e) {
      reply_error(res, 500, "internal", e.what());
    }
  };
}

void install(httplib::Server& svr) {
  // Uploads (audio, images) are read whole into memory: past this the server
  // answers 413 without reading further.
  svr.set_payload_max_length(kMaxBody);
  svr.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.status == 413 && res.body.empty())
      reply_error(res, 413, "payload_too_large",
                  "a request body may hold at most " + std::to_string(kMaxBody >> 20) + " MB");
  });
  svr.Get("/health", health);
  // Every request answered goes into the engine's log (the key never does).
  svr.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    if (req.path == "/health") return;
    engine_log("quorvex::serve", req.method + " " + req.path + " " + std::to_string(res.status));
  });
  svr.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/health" || is_open(req)) return httplib::Server::HandlerResponse::Unhandled;
    const bool anthropic = is_anthropic(req);
    if (!authorized(req, anthropic)) {
      if (anthropic)
        reply_anthropic_error(res, 401, "authentication_error", "invalid x-api-key");
      else
        reply_error(res, 401, "invalid_api_key", "missing or wrong API key");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (auto ms = scenario::param_int("http.delay", -1); ms >= 0)
      scenario::sleep_scaled(std::chrono::milliseconds(ms));
    if (auto ms = scenario::param_int("http.work", -1); ms >= 0) scenario::work_scaled(std::chrono::milliseconds(ms));
    return httplib::Server::HandlerResponse::Unhandled;
  });
  for (const auto& r : routes()) {
    const auto& m = r.key.method;
    if (m == "GET")
      svr.Get(r.key.pattern, guarded(r.handler));
    else if (m == "POST")
      svr.Post(r.key.pattern, guarded(r.handler));
    else if (m == "PUT")
      svr.Put(r.key.pattern, guarded(r.handler));
    else if (m == "DELETE")
      svr.Delete(r.key.pattern, guarded(r.handler));
  }
}

}  // namespace

Route::Route(RouteKey key, Handler handler) { routes().push_back({std::move(key), std::move(handler)}); }

void reply_json(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

void reply_error(httplib::Response& res, int status, const std::string& code, const std::string& message,
                 const std::optional<std::string>& param) {
  const char* type = status >= 500 ? "server_error" : status == 429 ? "rate_limit_error" : "invalid_request_error";
  nlohmann::json p = param ? nlohmann::json(*param) : nlohmann::json(nullptr);
  reply_json(res, status, {{"error", {{"message", message}, {"type", type}, {"param", p}, {"code", code}}}});
}

void reply_anthropic_error(httplib::Response& res, int status, const std::string& type, const std::string& message) {
  reply_json(res, status, {{"type", "error"}, {"error", {{"type", type}, {"message", message}}}});
}

bool serve(uint16_t port, const std::function<void()>& on_bound) {
  // Termination signals are taken by one thread with sigwait, which stops the
  // server from a normal context; they are blocked before any thread starts.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGTERM);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

  httplib::Server svr;
  install(svr);
  // The library listens with room for 5 connections not yet taken: a stopped
  // engine (a test's SIGSTOP) then leaves every connection past the sixth
  // unanswered at its connect or reset, health probes included, long before
  // a real server's queue would. The socket is noted as it is made and
  // listens again with the system's full queue.
  int listening = -1;
  // The library's own socket options are not taken: they let any other
  // server that asks the same share the port (SO_REUSEPORT), and the kernel
  // then hands each connection to one of them. A port already served must
  // refuse the second server, as a real engine's does.
  svr.set_socket_options([&listening](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listening = sock;
  });
  if (!svr.bind_to_port("127.0.0.1", port)) return false;
  if (listening >= 0) ::listen(listening, SOMAXCONN);
  g_server.store(&svr);
  std::thread([sigs] {
    int sig = 0;
    sigwait(&sigs, &sig);
    stop();
  }).detach();
  if (on_bound) on_bound();
  svr.listen_after_bind();
  g_server.store(nullptr);
  return true;
}

void stop() {
  scenario::end_sleeps();
  if (auto* s = g_server.load()) s->stop();
}

}  // namespace standin::http
