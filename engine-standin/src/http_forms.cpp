/*
 * Checks a parsed multipart form against a handler's Spec and reads text out of it. A handler
 * calls check first and answers with its error text if there is one; after that a required part is
 * known to be present and can be looked up directly. Both readers work on the same multimap,
 * req.files, which keeps parts of the same name side by side.
 */
#include "engine-standin/src/http_forms.h"

#include <algorithm>

#include "common/src/utf8.h"

namespace standin::forms {
namespace {

// Takes what follows "boundary=" up to the next ';' and strips one pair of quotes:
// `multipart/form-data; boundary="a1"; charset=utf-8` gives `a1`. Returns an empty string when
// there is none, which check refuses.
std::string boundary_of(const httplib::Request& req) {
  const std::string type = req.get_header_value("Content-Type");
  const std::string key = "boundary=";
  auto at = type.find(key);
  if (at == std::string::npos) return {};
  std::string b = type.substr(at + key.size());
  if (auto semi = b.find(';'); semi != std::string::npos) b.resize(semi);
  if (b.size() >= 2 && b.front() == '"' && b.back() == '"') b = b.substr(1, b.size() - 2);
  return b;
}

bool listed(const std::vector<std::string>& names, const std::string& n) {
  return std::find(names.begin(), names.end(), n) != names.end();
}

}  // namespace

std::optional<std::string> check(const httplib::Request& req, const Spec& spec) {
  if (!req.is_multipart_form_data()) return "expected a multipart/form-data body";
  const std::string boundary = boundary_of(req);
  // An empty boundary must stop here, because find("") matches at position 0 and the search below
  // would then reject every part.
  if (boundary.empty()) return "the multipart body has no boundary";
  for (const auto& [name, part] : req.files) {
    // Names and texts go into replies and the scheduler's picture as JSON
    // texts, which must be UTF-8; the file's bytes are the only binary part.
    if (!quorvex_common::utf8::valid(name)) return "a form field's name is not UTF-8";
    // The name has passed its own UTF-8 test by now, so this message and the later ones can quote
    // it.
    if (!quorvex_common::utf8::valid(part.filename)) return "the file name of form field \"" + name + "\" is not UTF-8";
    if (name != "file" && !quorvex_common::utf8::valid(part.content)) return "form field \"" + name + "\" is not UTF-8";
    const bool repeatable = listed(spec.repeatable, name);
    if (!listed(spec.required, name) && !listed(spec.optional, name) && !repeatable)
      return "unexpected form field \"" + name + "\"";
    // Required and optional fields may occur once; only names in spec.repeatable may occur more
    // often.
    if (!repeatable && req.files.count(name) > 1) return "form field \"" + name + "\" sent twice";
    if (part.content.find(boundary) != std::string::npos || part.filename.find(boundary) != std::string::npos)
      return "the boundary occurs inside form field \"" + name + "\"";
  }
  for (const std::string& r : spec.required)
    if (!req.files.count(r)) return "missing form field \"" + r + "\"";
  return std::nullopt;
}

// An absent field and one sent empty look the same here.
std::string field(const httplib::Request& req, const std::string& name) {
  auto it = req.files.find(name);
  return it == req.files.end() ? std::string() : it->second.content;
}

std::vector<std::string> fields(const httplib::Request& req, const std::string& name) {
  std::vector<std::string> out;
  auto [a, b] = req.files.equal_range(name);
  for (auto it = a; it != b; ++it) out.push_back(it->second.content);
  return out;
}

}  // namespace standin::forms
