#pragma once
// Lenient reading of the engine's JSON replies, member by member: a member
// that is missing, or of the wrong JSON type, reads as absent and the caller
// takes its default.
//
// Every engine reply and result file is parsed through parse() or
// parse_or_reader_error(): both refuse a text nested deeper than
// quorvex_common::kMaxJsonDepth before the parser sees it, since a parsed
// document that deep overflows the stack of the code walking it.
//
//   member(j, "a")        the member of an object; absent for anything that is
//                         not an object (so member(member(j, "a"), "b") is safe)
//   text(p)               a JSON string
//   yes_no(p)             true or false
//   count(p)              an integer >= 0 written without fraction or exponent,
//                         as unsigned 64-bit (negative, 20.0 or 2e1: absent)
//   number(p)             any JSON number as a 64-bit float
//
// and the shorthands the typed readers use on one member of an object:
//   text_or(j, "a")       the string, or the fallback ("" unless given)
//   flag(j, "a")          the boolean, or the fallback (false unless given)
//   count_or_zero(j, "a") the count, or 0
//   texts(p)              the strings of an array, other elements skipped
//   parse_or_reader_error(reply)  the JSON, or the parser's own description
//
//   auto j = read::parse(reply);                   // nothing when not JSON
//   auto ability = read::text(read::member(read::member(&*j, "current"), "ability"));
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/src/error.h"
#include "common/src/json_depth.h"

#include <nlohmann/json.hpp>

namespace tavorin_desktop::serve::read {

// Nothing when the text is not JSON or nests too deeply.
inline std::optional<nlohmann::json> parse(std::string_view text) {
  if (!quorvex_common::json_depth_within(text)) return std::nullopt;
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

inline const nlohmann::json* member(const nlohmann::json* j, std::string_view key) {
  if (!j || !j->is_object()) return nullptr;
  auto it = j->find(key);
  return it == j->end() ? nullptr : &*it;
}
inline const nlohmann::json* member(const nlohmann::json& j, std::string_view key) { return member(&j, key); }

inline std::optional<std::string> text(const nlohmann::json* p) {
  if (!p || !p->is_string()) return std::nullopt;
  return p->get<std::string>();
}

inline std::optional<bool> yes_no(const nlohmann::json* p) {
  if (!p || !p->is_boolean()) return std::nullopt;
  return p->get<bool>();
}

inline std::optional<uint64_t> count(const nlohmann::json* p) {
  if (!p || !p->is_number_unsigned()) return std::nullopt;
  return p->get<uint64_t>();
}

inline std::optional<double> number(const nlohmann::json* p) {
  if (!p || !p->is_number()) return std::nullopt;
  return p->get<double>();
}

inline std::string text_or(const nlohmann::json& j, std::string_view key, std::string fallback = "") {
  return text(member(j, key)).value_or(std::move(fallback));
}

inline bool flag(const nlohmann::json& j, std::string_view key, bool fallback = false) {
  return yes_no(member(j, key)).value_or(fallback);
}

inline uint64_t count_or_zero(const nlohmann::json& j, std::string_view key) {
  return count(member(j, key)).value_or(0);
}

inline std::vector<std::string> texts(const nlohmann::json* arr) {
  std::vector<std::string> out;
  if (!arr || !arr->is_array()) return out;
  for (const nlohmann::json& e : *arr)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// For readers whose failure shows the syntax error itself.
inline quorvex::Result<nlohmann::json> parse_or_reader_error(std::string_view reply) {
  if (!quorvex_common::json_depth_within(reply))
    return quorvex::Error("JSON nested deeper than " + std::to_string(quorvex_common::kMaxJsonDepth) + " levels");
  try {
    return nlohmann::json::parse(reply);
  } catch (const nlohmann::json::exception& e) {
    return quorvex::Error(e.what());
  }
}

}  // namespace tavorin_desktop::serve::read
