#pragma once
// Numbers as text independently of the process locale. Once the UI toolkit has
// called setlocale(LC_ALL, ""), printf's "%.1f", std::to_string(double) and
// strtod follow the user's locale (a decimal comma under de_DE), while every
// number this system shows or reads uses a point.
#include <string>

namespace quorvex_common::numtext {

// `v` with exactly `decimals` digits after the point, rounded as printf's
// "%.Nf" rounds in the C locale ("nan", "inf" and "-inf" for those values).
std::string fixed(double v, int decimals);

// A size in decimal units with one digit after the point: "12.3 GB" from a
// gigabyte up, "512.0 MB" below it (a size under a gigabyte would read
// "0.0 GB"). Negative or non-finite sizes read as 0.
std::string size_text(double bytes);

// strtod in the C locale: the same syntax (leading white space, sign, hex,
// "inf", "nan") and the same `end` pointer, with "." as the decimal point.
double strtod_c(const char* s, char** end);

}  // namespace quorvex_common::numtext
