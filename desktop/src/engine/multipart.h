#pragma once
// Hand-built multipart/form-data bodies for the engine's media endpoints.
//
// Every body gets a boundary drawn for it alone, and the boundary is checked
// against every part that goes into the body (field values, the file name, the
// file's bytes) and drawn again when any of them holds it, so no content can
// end a part early or forge one. File names are written so that they cannot
// leave their quoted header value.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavorin_desktop::serve {

// A text field of a form.
struct FormField {
  std::string name;
  std::string value;
};

// A fresh boundary for transcription and OCR bodies: "----quorvexDesktopBoundary"
// followed by 16 random lower-case hex digits.
std::string random_boundary();

// A fresh boundary for diarization bodies: "----quorvexDiarize", the time in
// nanoseconds since the epoch as at least 16 hex digits, then a process-wide
// request counter as at least 8 hex digits (so two requests within the same
// nanosecond still differ).
std::string diarize_boundary();

// Draws boundaries with `draw` until one occurs in none of `parts` (throws
// std::logic_error after 64 clashes, which only a draw that is not random makes).
std::string pick_boundary(const std::function<std::string()>& draw,
                          std::initializer_list<std::string_view> parts);

// A file name fit for a quoted Content-Disposition value: `"`, CR and LF are
// percent-encoded (%22, %0D, %0A), as browsers do for form uploads.
std::string quote_safe_file_name(std::string_view name);

// The pieces of one body. Sending `head`, the file's bytes, then `tail`, in
// that order, gives the whole body; the file is never copied in here.
struct MultipartPieces {
  std::string boundary;
  std::string head;  // the text fields and the file part's header
  std::string tail;  // "\r\n--{boundary}--\r\n"
  std::string content_type() const { return "multipart/form-data; boundary=" + boundary; }
};

// Builds the pieces around `file` (a part named "file" with `file_name`,
// escaped as above). `fields` come first, in order. The boundary comes from
// `draw` and is checked against the fields, the file name and the file bytes.
MultipartPieces multipart_pieces(const std::vector<FormField>& fields, std::string_view file,
                                 std::string_view file_name,
                                 const std::function<std::string()>& draw = random_boundary);
// The same for a file given as consecutive pieces (a header and the data
// behind it), sent one after the other between `head` and `tail`; the
// boundary is also kept from spanning two pieces.
MultipartPieces multipart_pieces(const std::vector<FormField>& fields, std::span<const std::string_view> file,
                                 std::string_view file_name,
                                 const std::function<std::string()>& draw = random_boundary);

// The fields of a transcription (or, with both flags off and no context, an
// OCR) body, as build_multipart lists them.
std::vector<FormField> transcription_fields(const std::string& model, bool word_timestamps, bool punctuate,
                                            const std::string* context);

// A transcription (or, with both flags off and no context, an OCR) body in one
// buffer: "model"; with word timestamps "response_format" = "verbose_json" and
// "timestamp_granularities[]" = "word"; with punctuation "punctuate" = "true";
// "context" when given and not blank; then the file. Returns (body, content type).
std::pair<std::string, std::string> build_multipart(const std::string& model, std::string_view file,
                                                    std::string_view file_name,
                                                    bool word_timestamps, bool punctuate,
                                                    const std::string* context);

}  // namespace tavorin_desktop::serve
