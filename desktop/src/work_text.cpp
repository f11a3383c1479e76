/*
 * Turns a number of seconds into a clock label and cuts text into paragraphs of bounded length.
 * The two functions are independent and keep no state between calls.
 */
#include "desktop/src/work_text.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "common/src/utf8.h"

namespace tavorin_desktop::work_text {
namespace {

namespace utf8 = quorvex_common::utf8;

std::string two_digits(uint64_t v) { return v < 10 ? "0" + std::to_string(v) : std::to_string(v); }

// The ASCII full stop is not in the list, so "3.14" is not cut at its dot.
bool sentence_end(char32_t cp) {
  switch (cp) {
    case U'!':
    case U';':
    case U'?':
    case U'。':
    case U'！':
    case U'；':
    case U'？':
      return true;
    default:
      return false;
  }
}

constexpr size_t kSentenceParagraph = 120;  // a sentence end closes a paragraph from this length on
constexpr size_t kMaxParagraph = 360;       // no paragraph is longer

}  // namespace

std::string time_label(double seconds) {
  uint64_t s = 0;
  // NaN must be caught here: it fails every comparison below and would reach the cast, which is
  // undefined for it.
  if (std::isnan(seconds) || seconds <= 0) {
    s = 0;
  } else if (seconds >= 18446744073709551616.0) {  // 2^64
    s = std::numeric_limits<uint64_t>::max();
  } else {
    s = static_cast<uint64_t>(seconds);  // truncates toward zero
  }
  const uint64_t h = s / 3600, m = (s % 3600) / 60, r = s % 60;
  // 3725.9 becomes 3725 and gives "1:02:05"; 59.9 gives "00:59".
  if (s >= 3600) return std::to_string(h) + ":" + two_digits(m) + ":" + two_digits(r);
  return two_digits(m) + ":" + two_digits(r);
}

std::vector<std::string> split_paragraphs(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  size_t count = 0;  // characters in `cur`
  for (size_t pos = 0; pos < text.size();) {
    char32_t cp = 0;
    size_t len = 1;
    const bool decoded = utf8::decode(text, pos, cp, len);
    cur.append(text.substr(pos, len));
    pos += len;
    const size_t before = count++;
    // `before + 1` counts the current character, so a "!" closes a paragraph as its 120th
    // character but not as its 119th.
    const bool ends = (decoded && cp == U'\n') || (decoded && sentence_end(cp) && before + 1 >= kSentenceParagraph) ||
                      before + 1 >= kMaxParagraph;
    if (ends) {
      out.push_back(std::move(cur));
      cur.clear();
      count = 0;
    }
  }
  // Empty text gives one empty paragraph, while "a\n" gives just "a\n" with no empty one after it.
  if (!cur.empty() || out.empty()) out.push_back(std::move(cur));
  return out;
}

}  // namespace tavorin_desktop::work_text
