/*
 * Decodes, checks, trims, lower-cases and cuts UTF-8 text held in plain byte strings. Apart from
 * valid(), which has its own faster loop, the functions that walk code points step through the
 * text with decode() and advance by the length it reports, on failure as well as on success.
 * lower() adds sorted tables searched by binary search and a little context for the Greek sigma.
 * Functions returning a string_view point into the caller's bytes, so those must outlive the
 * result.
 */
#include "common/src/utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace quorvex_common::utf8 {

// `pos` must be below s.size(), as the first byte is read unchecked. On failure `cp` is left
// unset, so callers must test the result before using it. `len` is at least 1 either way, which
// keeps every caller's loop moving.
bool decode(std::string_view s, size_t pos, char32_t& cp, size_t& len) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    cp = b0;
    len = 1;
    return true;
  }
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  char32_t v;
  // C0 and C1 could only start overlong forms, and 80 to BF are continuation bytes, so two-byte
  // sequences begin at C2.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    v = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    v = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    v = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    len = 1;
    return false;
  }
  // On failure `len` covers the maximal valid prefix, so a lossy conversion
  // puts one replacement character per broken sequence.
  size_t i = 1;
  // Each byte adds six bits. For E2 82 AC, v goes 0x2, 0x82, 0x20AC. For E2 82 41, the byte at i =
  // 2 fails and len is 2, so the next call starts at the 41.
  for (; i <= need; ++i) {
    if (pos + i >= s.size()) {
      len = i;
      return false;
    }
    const auto b = static_cast<unsigned char>(s[pos + i]);
    const unsigned char l = (i == 1) ? lo : 0x80;
    const unsigned char h = (i == 1) ? hi : 0xBF;
    if (b < l || b > h) {
      len = i;
      return false;
    }
    v = (v << 6) | (b & 0x3F);
  }
  cp = v;
  len = need + 1;
  return true;
}

bool valid(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char* end = p + s.size();
  while (p < end) {
    // Eight ASCII bytes at a time: the usual case for JSON payloads.
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      // Tests the top bit of all eight bytes at once, so byte order does not matter. memcpy above
      // allows a read from any alignment.
      if (w & 0x8080808080808080ull) break;
      p += 8;
    }
    if (p >= end) break;
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int len;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;       // overlong
      else if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;       // overlong
      else if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    // Must precede the reads of p[1] and later bytes, which would otherwise run past the end.
    if (end - p < len) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (int i = 2; i < len; ++i)
      if ((p[i] & 0xC0) != 0x80) return false;
    p += len;
  }
  return true;
}

// Does no checking: `cp` must be a valid code point up to 0x10FFFF. For example 0x20AC takes the
// three-byte branch and gives E2 82 AC.
void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    char32_t cp;
    size_t len;
    if (!decode(s, begin, cp, len) || !is_white_space(cp)) break;
    begin += len;
  }
  // Walk forward once more to find where the trailing run of white space starts.
  size_t end = begin, pos = begin;
  while (pos < s.size()) {
    char32_t cp;
    size_t len;
    const bool ok = decode(s, pos, cp, len);
    pos += len;
    if (!ok || !is_white_space(cp)) end = pos;
  }
  return s.substr(begin, end - begin);
}

namespace {

// A run covers `first` to `last` inclusive. With first 0x100, step 2 and delta 1, 0x102 maps to
// 0x103 while 0x101 is not part of the run.
struct LowerRun {
  char32_t first, last;
  uint32_t step;  // distance between the mapped code points of the run
  int32_t delta;  // lower case minus the code point
};
struct CodeRange {
  char32_t first, last;
};
#include "common/src/utf8_lower.inc"

// The table must be sorted by `first` with no overlaps. upper_bound finds the first range starting
// after `cp`, so the one before it is the only range that can contain `cp`.
template <size_t N>
bool in_ranges(const CodeRange (&table)[N], char32_t cp) {
  auto it = std::upper_bound(std::begin(table), std::end(table), cp,
                             [](char32_t c, const CodeRange& r) { return c < r.first; });
  return it != std::begin(table) && cp <= std::prev(it)->last;
}

char32_t lower_cp(char32_t cp) {
  auto it = std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), cp,
                             [](char32_t c, const LowerRun& r) { return c < r.first; });
  if (it == std::begin(kLowerRuns)) return cp;
  const LowerRun& r = *std::prev(it);
  // Past the end of the run, or between two steps of it, the code point has no mapping and is
  // returned unchanged.
  if (cp > r.last || (cp - r.first) % r.step != 0) return cp;
  // The sum is done in a signed type because `delta` can be negative.
  return static_cast<char32_t>(static_cast<int64_t>(cp) + r.delta);
}

bool is_cased(char32_t cp) { return in_ranges(kCasedRanges, cp); }
bool is_case_ignorable(char32_t cp) { return in_ranges(kIgnorableRanges, cp); }

// Whether a cased letter follows `pos`, looking through case-ignorable ones.
bool cased_follows(std::string_view s, size_t pos) {
  while (pos < s.size()) {
    char32_t cp;
    size_t len;
    // A broken sequence ends the word, just as it resets `after_cased` in lower().
    if (!decode(s, pos, cp, len)) return false;
    if (!is_case_ignorable(cp)) return is_cased(cp);
    pos += len;
  }
  return false;
}

}  // namespace

std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Whether the last code point that is not case-ignorable was cased: a
  // capital sigma after one ends a word unless another cased letter follows.
  bool after_cased = false;
  size_t pos = 0;
  while (pos < s.size()) {
    char32_t cp;
    size_t len;
    if (!decode(s, pos, cp, len)) {
      out.append(s.substr(pos, len));
      after_cased = false;
      pos += len;
      continue;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp);
    } else if (cp == 0x130) {
      // The one mapping here that yields two code points, "i" and U+0307, so lower_cp() cannot
      // express it.
      out += "i\xCC\x87";
    } else if (cp == 0x3A3) {
      // In "ΣΑΣ" the first sigma has no cased letter before it and becomes σ (CF 83); the last has
      // one before and none after, so it becomes ς (CF 82).
      out += after_cased && !cased_follows(s, pos + len) ? "\xCF\x82" : "\xCF\x83";
    } else {
      append(out, lower_cp(cp));
    }
    // Uses the original code point, not the lowered one. Ignorable ones leave the flag alone, so
    // an apostrophe inside a word does not end it.
    if (!is_case_ignorable(cp)) after_cased = is_cased(cp);
    pos += len;
  }
  return out;
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

bool equal_ascii_nocase(std::string_view a, std::string_view b) {
  auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (low(a[i]) != low(b[i])) return false;
  return true;
}

size_t char_count(std::string_view s) {
  size_t n = 0, pos = 0;
  while (pos < s.size()) {
    char32_t cp;
    size_t len;
    // The result can be ignored because `len` is set on failure too; a broken sequence counts
    // once, however many bytes it covers.
    decode(s, pos, cp, len);
    pos += len;
    ++n;
  }
  return n;
}

std::string_view take_chars(std::string_view s, size_t n) {
  size_t pos = 0;
  while (pos < s.size() && n > 0) {
    char32_t cp;
    size_t len;
    // Steps exactly as char_count() does, so the cut never falls inside a valid sequence.
    decode(s, pos, cp, len);
    pos += len;
    --n;
  }
  return s.substr(0, pos);
}

std::string lossy(std::string_view s) {
  std::string out;
  // Only a first guess: a single bad byte grows to the three bytes of U+FFFD.
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    char32_t cp;
    size_t len;
    if (decode(s, pos, cp, len))
      out.append(s.substr(pos, len));
    else
      out += "\xEF\xBF\xBD";
    pos += len;
  }
  return out;
}

}  // namespace quorvex_common::utf8
