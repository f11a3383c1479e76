/*
 * Sends an image to the engine's OCR endpoint and turns the JSON reply into segments and markdown.
 * ocr() posts the file and hands a successful reply to parse_ocr_response(), which reads each
 * segment through ocr_segment_from_json(). Failures travel back as the error of the Result, so the
 * caller gets either a reading or a message.
 */
#include "desktop/src/engine/ocr.h"

#include <nlohmann/json.hpp>

#include "desktop/src/rules/i18n.h"
#include "desktop/src/engine/engine.h"
#include "desktop/src/engine/asr.h"
#include "common/src/utf8.h"

namespace tavorin_desktop::serve {
namespace {

using json = nlohmann::json;

quorvex::Error ocr_error(std::string_view msg) { return quorvex::Error(std::string(msg)); }

}  // namespace

// A path that ends in a separator has an empty last component and also gets the fallback name.
std::string upload_file_name(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || !quorvex_common::utf8::valid(name)) return "file";
  return name;
}

std::optional<OcrSegment> ocr_segment_from_json(const json& v) {
  if (!v.is_object()) return std::nullopt;
  auto type = v.find("type");
  if (type == v.end() || !type->is_string()) return std::nullopt;
  const std::string& t = type->get_ref<const std::string&>();
  if (t == "text") {
    auto c = v.find("content");
    if (c != v.end() && c->is_string()) return OcrSegment::Text{c->get<std::string>()};
  } else if (t == "table") {
    auto h = v.find("html");
    if (h != v.end() && h->is_string()) return OcrSegment::Table{h->get<std::string>()};
  }
  return std::nullopt;
}

quorvex::Result<OcrResult> parse_ocr_response(const json& reply) {
  if (!reply.is_object()) return ocr_error(i18n::tr("serve.err.bad_response"));
  OcrResult r;
  std::optional<std::string> markdown;
  // An empty markdown string counts as absent, so the text branch below can fill it: an empty
  // "markdown" with "text" of "Hi" gives "Hi".
  if (auto m = reply.find("markdown"); m != reply.end() && m->is_string() &&
                                       !m->get_ref<const std::string&>().empty())
    markdown = m->get<std::string>();
  r.timings = timings::Timings::parse(reply);
  // A "segments" array wins even when it is empty or all its elements are dropped; "text" is then
  // not read.
  if (auto s = reply.find("segments"); s != reply.end() && s->is_array()) {
    for (const json& e : *s)
      if (auto seg = ocr_segment_from_json(e)) r.segments.push_back(std::move(*seg));
    r.markdown = markdown.value_or("");
    return r;
  }
  if (auto t = reply.find("text"); t != reply.end() && t->is_string()) {
    r.segments.push_back(OcrSegment::Text{t->get<std::string>()});
    r.markdown = markdown ? *markdown : t->get<std::string>();
    return r;
  }
  return ocr_error(i18n::tr("serve.err.bad_response"));
}

}  // namespace tavorin_desktop::serve

namespace tavorin_desktop::serve {

quorvex::Result<OcrResult> ocr(const std::filesystem::path& path, const std::string& model,
                               const quorvex_common::CancelToken& cancel) {
  auto reply =
      serve::multipart_json(serve::base_url() + "/v1/ocr", model, path, std::chrono::seconds(600), cancel);
  // The transport's error passes through unchanged, and the parser sees just replies that arrived
  // as JSON.
  if (!reply) return std::move(reply).error();
  return parse_ocr_response(*reply);
}

}  // namespace tavorin_desktop::serve
