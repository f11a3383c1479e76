#pragma once
// A release's version number, read the one way both the update check and the
// application's own version stamp need.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tavorin_desktop::data {

struct Version {
  uint32_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const Version&) const = default;
};

// "  v1.2.3 " -> 1.2.3; two or four parts, signs other than one leading "+",
// pre-release tags and overflow give none.
std::optional<Version> parse_ver(std::string_view text);

}  // namespace tavorin_desktop::data
