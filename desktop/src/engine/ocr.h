#pragma once
// OCR requests: an image file posted to the engine's /v1/ocr endpoint.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/src/cancel.h"
#include "common/src/error.h"
#include "desktop/src/rules/timings.h"

namespace tavorin_desktop::serve {

// One block of a recognised page: plain text, or a table as HTML.
struct OcrSegment {
  struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
  };
  struct Table {
    std::string html;
    bool operator==(const Table&) const = default;
  };
  std::variant<Text, Table> value;

  OcrSegment(Text t) : value(std::move(t)) {}
  OcrSegment(Table t) : value(std::move(t)) {}
  const Text* text() const { return std::get_if<Text>(&value); }
  const Table* table() const { return std::get_if<Table>(&value); }
  bool operator==(const OcrSegment&) const = default;
};

struct OcrResult {
  std::optional<timings::Timings> timings;
  std::vector<OcrSegment> segments;  // page order
  std::string markdown;              // may be empty
};

// Posts the image at `path` with `model` and reads the reply. Blocks for up
// to 600 s, or until `cancel` is cancelled (then it fails with the
// "serve.err.stopped" text); failures come back as the message to show (an
// unreadable file is reported before anything is sent).
quorvex::Result<OcrResult> ocr(const std::filesystem::path& path, const std::string& model,
                               const quorvex_common::CancelToken& cancel = quorvex_common::CancelToken::none());

// The reading of a successful reply: a "segments" array, else a "text"
// string, else a bad-response failure.
quorvex::Result<OcrResult> parse_ocr_response(const nlohmann::json& reply);

// One element of "segments"; nothing for another type or a missing member.
std::optional<OcrSegment> ocr_segment_from_json(const nlohmann::json& v);

// The file name sent for `path`: its last component when that is UTF-8, else
// "file".
std::string upload_file_name(const std::filesystem::path& path);

}  // namespace tavorin_desktop::serve
