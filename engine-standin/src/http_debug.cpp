// Test aids of the stand-in's HTTP server, not of the engine it stands in
// for: routes that exercise an HTTP client (echo, a slow drip of chunks, any
// status).
//
//   POST /standin/echo           {"method", "body", "content_length", "expect",
//                                 "content_type"} of the request
//   GET  /standin/drip?chunks=N&gap=MS&size=B
//                                N chunks of B bytes ("x"), MS apart (time-scaled),
//                                the first one after MS too
//   GET  /standin/status/<code>  that status with an error object
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "engine-standin/src/http_server.h"
#include "engine-standin/src/scenario.h"

namespace http_debug {

standin::http::Route echo({"POST", "/standin/echo"}, [](const httplib::Request& req, httplib::Response& res) {
  standin::http::reply_json(res, 200,
                            {{"method", req.method},
                             {"body", req.body},
                             {"content_length", req.get_header_value("Content-Length")},
                             {"expect", req.has_header("Expect")},
                             {"content_type", req.get_header_value("Content-Type")}});
});

// A whole number from 0 to `max` (the fallback when the parameter is absent);
// nothing for any other text.
std::optional<long> query_int(const httplib::Request& req, const char* name, long fallback, long max) {
  if (!req.has_param(name)) return fallback;
  const std::string v = req.get_param_value(name);
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(v.c_str(), &end, 10);
  if (v.empty() || *end != '\0' || errno == ERANGE || n < 0 || n > max) return std::nullopt;
  return n;
}

standin::http::Route drip({"GET", "/standin/drip"}, [](const httplib::Request& req, httplib::Response& res) {
  const auto chunks_p = query_int(req, "chunks", 3, 1'000'000), size_p = query_int(req, "size", 4, 1 << 20),
             gap_p = query_int(req, "gap", 100, 600'000);
  if (!chunks_p || !size_p || !gap_p)
    return standin::http::reply_error(res, 400, "invalid_request",
                                      "chunks, size and gap are whole numbers within their ranges");
  const long chunks = *chunks_p, size = *size_p;
  auto gap = standin::scenario::scaled(std::chrono::milliseconds(*gap_p));
  auto sent = std::make_shared<long>(0);
  res.set_chunked_content_provider("text/plain", [=](size_t, httplib::DataSink& sink) {
    if (*sent >= chunks) {
      sink.done();
      return true;
    }
    std::this_thread::sleep_for(gap);
    std::string piece(static_cast<size_t>(size), 'x');
    if (!sink.write(piece.data(), piece.size())) return false;
    ++*sent;
    return true;
  });
});

standin::http::Route status({"GET", R"(/standin/status/(\d+))"},
                            [](const httplib::Request& req, httplib::Response& res) {
                              // Only statuses HTTP has: a longer number would overflow.
                              const std::string digits = req.matches[1].str();
                              const int code = digits.size() <= 3 ? std::stoi(digits) : 0;
                              if (code < 100 || code > 599)
                                return standin::http::reply_error(res, 400, "invalid_request",
                                                                  "a status is a number from 100 to 599");
                              standin::http::reply_error(res, code, "test_status", "status " + std::to_string(code));
                            });

}  // namespace http_debug
