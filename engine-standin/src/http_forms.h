#pragma once
// Strict reading of the multipart/form-data bodies the media endpoints get.
//
// The HTTP library splits the body at its boundary before a handler runs, so
// a body whose boundary also occurs inside a part shows up here as one of:
// the boundary text left inside a part's content, a part that was not sent
// (a forged part), the same name twice, or a file cut short (checked by the
// handlers against the file's own length fields). Each of these is refused,
// and so is a name, a file name or a text field (every part but "file") that
// is not UTF-8.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>

namespace standin::forms {

struct Spec {
  std::vector<std::string> required;  // text fields and the "file" part
  std::vector<std::string> optional;
  // Optional fields that may be sent more than once ("timestamp_granularities[]").
  std::vector<std::string> repeatable;
};

// An error text when the form breaks the rules above; nothing when it is sound.
std::optional<std::string> check(const httplib::Request& req, const Spec& spec);

// The text of a field; empty when absent.
std::string field(const httplib::Request& req, const std::string& name);
// Every text of a field, in the order sent.
std::vector<std::string> fields(const httplib::Request& req, const std::string& name);

}  // namespace standin::forms
