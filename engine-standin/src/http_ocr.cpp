// POST /v1/ocr: reads the posted image's size (PNG or JPEG) and answers with
// a text segment naming the file and its size, a table segment in HTML with
// the size, and the same as Markdown.
//
// Scenarios:
//   ocr.text-only       only "text" (no "segments", no "markdown")
//   ocr.segments-only   only "segments" (no "markdown")
//   ocr.fail[=<msg>]    500 with an error object
//   ocr.slow=<ms>       a valid request takes that much longer (time-scaled), all
//                       of it while the scheduler reports it (sched.h)
//   ocr.hold            a gate: a valid request waits, reported by the
//                       scheduler, for as long as the line stays
//   ocr.table=<html>    the table segment carries <html> instead (a reply whose
//                       table the desktop must not draw as HTML)
#include <chrono>
#include <optional>
#include <string>

#include "engine-standin/src/http_forms.h"
#include "engine-standin/src/http_server.h"
#include "engine-standin/src/scenario.h"
#include "engine-standin/src/sched.h"

namespace http_ocr {

using nlohmann::json;
using standin::http::reply_error;
using standin::http::reply_json;
namespace sc = standin::scenario;

struct Size {
  uint32_t w = 0, h = 0;
};

uint32_t be32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3]));
}
uint32_t be16(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1]));
}

std::optional<Size> image_size(const std::string& b) {
  if (b.size() >= 24 && b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0 && b.compare(12, 4, "IHDR") == 0)
    return Size{be32(b, 16), be32(b, 20)};
  if (b.size() >= 4 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xD8) {
    for (size_t at = 2; at + 9 <= b.size();) {
      if (static_cast<unsigned char>(b[at]) != 0xFF) return std::nullopt;
      const unsigned char marker = static_cast<unsigned char>(b[at + 1]);
      if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
        return Size{be16(b, at + 7), be16(b, at + 5)};
      at += 2 + be16(b, at + 2);
    }
  }
  return std::nullopt;
}

void ocr(const httplib::Request& req, httplib::Response& res) {
  const auto started = std::chrono::steady_clock::now();
  if (auto msg = sc::param("ocr.fail"))
    return reply_error(res, 500, "internal", msg->empty() ? "the OCR model crashed" : *msg);
  if (auto bad = standin::forms::check(req, {{"model", "file"}, {}, {}}))
    return reply_error(res, 400, "invalid_request", *bad);
  const auto& file = req.files.find("file")->second;
  auto size = image_size(file.content);
  if (!size) return reply_error(res, 400, "invalid_image", "not a PNG or JPEG image");
  standin::sched::Job job("ocr", standin::forms::field(req, "model"));
  if (const long long ms = sc::param_int("ocr.slow", 0); ms > 0) sc::sleep_scaled(std::chrono::milliseconds(ms));
  sc::hold_while("ocr.hold");

  const std::string w = std::to_string(size->w), h = std::to_string(size->h);
  const std::string text = "Image " + file.filename + " is " + w + "x" + h + " pixels";
  const std::string html = sc::param("ocr.table").value_or(
      "<table><tr><td>width</td><td>height</td></tr><tr><td>" + w + "</td><td>" + h + "</td></tr></table>");
  const std::string markdown = text + "\n\n| width | height |\n|---|---|\n| " + w + " | " + h + " |\n";
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started).count();
  json timings = {{"tok_per_s", 8.0}, {"elapsed_ms", elapsed}, {"load_ms", 0}};

  if (sc::active("ocr.text-only")) return reply_json(res, 200, {{"text", text}, {"timings", timings}});
  json reply = {{"segments", json::array({{{"type", "text"}, {"content", text}},
                                          {{"type", "table"}, {"html", html}}})},
                {"timings", timings}};
  if (!sc::active("ocr.segments-only")) reply["markdown"] = markdown;
  reply_json(res, 200, reply);
}

standin::http::Route ocr_route({"POST", "/v1/ocr"}, ocr);

}  // namespace http_ocr
