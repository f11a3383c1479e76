#include "desktop/src/rules/work_text.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "common/src/utf8.h"

namespace tavorin_desktop::work_text {
namespace {

namespace utf8 = quorvex_common::utf8;

std::string two_digits(uint64_t v) { return v < 10 ? "0" + std::to_string(v) : std::to_string(v); }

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

// Characters of a text as the split counts them (an invalid byte is one).
size_t chars(std::string_view text) {
  size_t n = 0;
  for (size_t pos = 0; pos < text.size(); ++n) {
    char32_t cp = 0;
    size_t len = 1;
    utf8::decode(text, pos, cp, len);
    pos += len;
  }
  return n;
}

constexpr size_t kSentenceParagraph = 120;  // a sentence end closes a paragraph from this length on
constexpr size_t kMaxParagraph = 360;       // no paragraph is longer

}  // namespace

std::string time_label(double seconds) {
  uint64_t s = 0;
  if (std::isnan(seconds) || seconds <= 0) {
    s = 0;
  } else if (seconds >= 18446744073709551616.0) {  // 2^64
    s = std::numeric_limits<uint64_t>::max();
  } else {
    s = static_cast<uint64_t>(seconds);  // truncates toward zero
  }
  const uint64_t h = s / 3600, m = (s % 3600) / 60, r = s % 60;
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
    const bool ends = (decoded && cp == U'\n') || (decoded && sentence_end(cp) && before + 1 >= kSentenceParagraph);
    if (ends) {
      out.push_back(std::move(cur));
      cur.clear();
      count = 0;
    } else if (before + 1 >= kMaxParagraph) {
      // A paragraph at its longest ends between two words: after its last
      // space, the word it is in going on into the next paragraph. Only a
      // paragraph without a space (a run of CJK text, one long token) is cut
      // at the length itself.
      const size_t last_space = cur.find_last_of(" \t");
      if (last_space == std::string::npos) {
        out.push_back(std::move(cur));
        cur.clear();
        count = 0;
      } else {
        std::string rest = cur.substr(last_space + 1);
        cur.resize(last_space + 1);
        out.push_back(std::move(cur));
        cur = std::move(rest);
        count = chars(cur);
      }
    }
  }
  if (!cur.empty() || out.empty()) out.push_back(std::move(cur));
  return out;
}

}  // namespace tavorin_desktop::work_text
