#include "common/src/numtext.h"

#include <locale.h>
#include <stdlib.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace quorvex_common::numtext {

std::string fixed(double v, int decimals) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // The largest double has 309 digits before the point.
  std::array<char, 320 + 64> buf;
  if (decimals < 0) decimals = 0;
  if (decimals > 60) decimals = 60;
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, decimals);
  return std::string(buf.data(), r.ptr);
}

double strtod_c(const char* s, char** end) {
  // Made once, never freed: the C locale object lives as long as the process.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  if (!c) return std::strtod(s, end);
  return ::strtod_l(s, end, c);
}

}  // namespace quorvex_common::numtext
