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

std::string size_text(double bytes) {
  if (!(bytes >= 0) || bytes > 1e300) bytes = 0;
  // Rounded first, so 999.96 MB reads "1.0 GB" rather than "1000.0 MB".
  if (bytes >= 0.99995e9) return fixed(bytes / 1e9, 1) + " GB";
  return fixed(bytes / 1e6, 1) + " MB";
}

}  // namespace quorvex_common::numtext
