/*
 * Parses a release number into three comparable parts. Outer white space and then leading "v"
 * letters are stripped, and the rest is consumed dot by dot, one bad part rejecting the whole
 * text.
 */
#include "desktop/src/rules/version.h"

#include <charconv>
#include <system_error>

namespace tavorin_desktop::data {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::optional<uint32_t> parse_part(std::string_view p) {
  if (!p.empty() && p.front() == '+') p.remove_prefix(1);
  if (p.empty()) return std::nullopt;
  for (char c : p)
    if (c < '0' || c > '9') return std::nullopt;
  uint32_t v = 0;
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
  // 4294967296 is one past the uint32_t range, so from_chars reports an error and the part is
  // refused.
  if (ec != std::errc() || end != p.data() + p.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<Version> parse_ver(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  uint32_t parts[3];
  for (int i = 0; i < 3; ++i) {
    size_t dot = text.find('.');
    if ((i < 2) != (dot != std::string_view::npos)) return std::nullopt;
    auto v = parse_part(text.substr(0, dot));
    if (!v) return std::nullopt;
    parts[i] = *v;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return Version{parts[0], parts[1], parts[2]};
}

}  // namespace tavorin_desktop::data
