#pragma once
// One blocking HTTP exchange over libcurl, for background threads.
//
//   http::Request req;
//   req.method = "POST";
//   req.url = serve::base_url() + "/v1/ocr";
//   req.headers = {{"Content-Type", type}, {"Authorization", serve::auth_header()}};
//   req.body = std::move(bytes);            // or req.body_parts = {head, wav, tail}
//   req.total_timeout = std::chrono::seconds(600);
//   http::Outcome o = http::perform(req);
//   if (!o.complete()) -> no (whole) reply: serve::request_failed_msg()
//   else if (o.response->status >= 400) -> serve::error_body(status, o.response->body)
//   else -> use o.response->body
//
// Streaming a reply (server-sent events): set `on_body`. It receives the body
// of a successful reply (status < 400) chunk by chunk, as the bytes arrive;
// returning false stops the transfer (Failure::Kind::Aborted). An error reply
// (status >= 400) is never streamed: its body is collected into
// Response::body so that error_body can read it. `on_body_start`, when set,
// hears the reply's Content-Type just before the first chunk reaches on_body.
// `idle_timeout` is the "no byte for this long" rule (a read time limit), and
// `cancel` a stop request; both are checked every 50 ms while the transfer
// runs (a cancelled transfer closes its connection at once).
//
// Every request gets a fresh handle: no connection reuse, no redirects
// followed, no proxy for loopback addresses, no "Expect: 100-continue", and
// no FAILONERROR (error bodies are read). Header values are never logged.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavorin_desktop::http {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;  // sent in this order
  // The body. With `body_parts` non-empty, the parts are sent one after the
  // other without being joined (Content-Length is their total); the views must
  // stay valid for the call. Otherwise `body` is sent when non-empty or when
  // the method is not GET.
  std::string body;
  std::vector<std::string_view> body_parts;

  // Zero means no limit (for connect: libcurl's default).
  std::chrono::milliseconds connect_timeout{0};
  std::chrono::milliseconds total_timeout{0};  // the whole exchange
  std::chrono::milliseconds idle_timeout{0};   // no byte sent or received for this long

  std::function<bool(std::string_view chunk)> on_body;  // see the file comment
  // The Content-Type header value ("" when there is none); see the file comment.
  std::function<void(std::string_view content_type)> on_body_start;
  // The reply's announced length (Content-Length; none when it has none),
  // told with on_body_start.
  std::function<void(std::optional<uint64_t> length)> on_length;
  std::function<bool()> cancel;                         // true stops the transfer

  // Only https:// for the address and for every redirect, which are then
  // followed (at most 5); otherwise no redirect is followed.
  bool https_only = false;
  // A file of trusted certificate authorities in place of the system's store
  // ("" = ca_bundle_from_env()).
  std::string ca_file;
};

// The file of trusted certificate authorities that replaces the system's
// store, named the way curl's own tool takes it: $CURL_CA_BUNDLE, else
// $SSL_CERT_FILE; "" keeps the system's store.
std::string ca_bundle_from_env();

struct Response {
  uint16_t status = 0;
  std::string body;  // empty when streamed through on_body
  std::string content_type;  // the Content-Type header value, "" when none
};

struct Failure {
  enum class Kind {
    Connect,    // refused, unreachable, name not resolved
    Timeout,    // connect or total time limit
    Idle,       // idle_timeout passed without a byte
    Cancelled,  // `cancel` answered true
    Aborted,    // `on_body` returned false
    Transport,  // reset, broken reply, anything else
  };
  Kind kind = Kind::Transport;
  std::string detail;  // libcurl's description, for logs
};

// `response` is set as soon as a reply's status line arrived; `failure` when the
// exchange did not finish (before a reply, or while reading its body).
struct Outcome {
  std::optional<Response> response;
  std::optional<Failure> failure;
  bool complete() const { return response && !failure; }
};

Outcome perform(const Request& req);

}  // namespace tavorin_desktop::http
