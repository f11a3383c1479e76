// UTF-8 helpers behind titles, blank checks, searches and path display.
#include <gtest/gtest.h>

#include "common/src/utf8.h"

namespace utf8_test {

namespace {

namespace utf8 = quorvex_common::utf8;

// The rows probe the edges of the encoding: shortest form only, no surrogates, nothing above
// U+10FFFF. Those with eight or more ASCII bytes guard against a fast path over whole blocks:
// after "abcdefgh", the two bytes of an unfinished three-byte character must still be examined.
TEST(Utf8, ValidityRejectsMalformedSequences) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  } cases[] = {
      {"ascii", "abc", true},
      {"two, three and four bytes", "\u00e9\u4e2d\U0001F600", true},
      {"lone continuation byte", "\x80", false},
      {"overlong slash", "\xc0\xaf", false},
      {"overlong three bytes", "\xe0\x80\xaf", false},
      {"surrogate", "\xed\xa0\x80", false},
      {"above U+10FFFF", "\xf4\x90\x80\x80", false},
      {"truncated at the end", "ok\xe4\xb8", false},
      {"Latin-1 byte", "caf\xe9", false},
      {"empty", "", true},
      {"ASCII longer than one 8-byte step", "plain ascii text that is longer than eight bytes", true},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", true},
      {"overlong NUL", "\xC0\x80", false},
      {"stray byte after ASCII", "abc\x80", false},
      {"cut right after an 8-byte ASCII run", "abcdefgh\xE4\xBD", false},
      {"multi-byte between ASCII runs", "12345678\xC3\xA9" "12345678", true},
      {"0xFF", "\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::valid(c.text), c.valid) << c.name;
}

TEST(Utf8, LossyPutsOneReplacementPerBrokenSequence) {
  // 0xE9 announces a three-byte character, but "!" cannot continue it. Only the lead byte is
  // replaced and the "!" is kept.
  EXPECT_EQ(utf8::lossy("caf\xe9!"), "caf\uFFFD!");
  EXPECT_EQ(utf8::lossy("a\xe4\xb8z"), "a\uFFFDz");  // a truncated sequence is one mark
  // Neither byte can begin a sequence, so they are not merged and each gets its own mark.
  EXPECT_EQ(utf8::lossy("\xff\xfe"), "\uFFFD\uFFFD");
  EXPECT_EQ(utf8::lossy("中文"), "中文");
}

TEST(Utf8, TrimCountAndTake) {
  EXPECT_EQ(utf8::trim("\u3000\u00a0 \t\r\nx y\u2003\n"), "x y");
  EXPECT_EQ(utf8::trim("\u200b"), "\u200b");  // a zero-width space is not white space
  EXPECT_TRUE(utf8::is_blank(" \u3000\u2028 "));
  EXPECT_FALSE(utf8::is_blank(" . "));
  // Code points are counted, not bytes: 1 + 3 + 4 bytes make 3 characters. take_chars uses the
  // same unit, so it never cuts through a character here.
  EXPECT_EQ(utf8::char_count("a中\U0001F600"), 3u);
  EXPECT_EQ(utf8::take_chars("a中\U0001F600b", 3), "a中\U0001F600");
  EXPECT_EQ(utf8::take_chars("ab", 5), "ab");
}

TEST(Utf8, LowerMapsEveryScriptNotJustAscii) {
  struct Case {
    const char* name;
    std::string text;
    std::string lower;
  } cases[] = {
      {"ascii", "Nova2:7B-Q8_0", "nova2:7b-q8_0"},
      {"Latin-1 letters", "\u00C4\u00D6\u00DC \u00C9\u00C8", "\u00E4\u00F6\u00FC \u00E9\u00E8"},
      {"every other code point (Latin Extended-A)", "\u0100\u0101\u0102", "\u0101\u0101\u0103"},
      {"digraph capital and title case", "\u01C4\u01C5", "\u01C6\u01C6"},
      {"capital sharp s", "\u1E9E", "\u00DF"},
      {"Kelvin sign", "\u212A", "k"},
      {"full-width letters", "\uFF21\uFF22\uFF23", "\uFF41\uFF42\uFF43"},
      {"Roman numeral", "\u216B", "\u217B"},
      {"four-byte Deseret", "\U00010400", "\U00010428"},
      {"capital I with dot above grows", "\u0130stanbul", "i\u0307stanbul"},
      {"Chinese has no case", "\u901A\u4E49\u5343\u95EE", "\u901A\u4E49\u5343\u95EE"},
      {"lower case stays", "\u00DF\u03B1", "\u00DF\u03B1"},
      {"an invalid byte stays", "\xFF" "A\xC3", "\xFF" "a\xC3"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::lower(c.text), c.lower) << c.name;
}

// A capital sigma becomes the final form when a letter stands before it and none follows, looking
// past accents and apostrophes. In the apostrophe row another letter follows, so the ordinary form
// stays; alone, it has no letter before it.
TEST(Utf8, LowerWritesTheFinalSigmaAtTheEndOfAWordOnly) {
  struct Case {
    const char* name;
    std::string text;
    std::string lower;
  } cases[] = {
      {"end of the text", "\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},
      {"before a colon and a digit", "\u0391\u03A3:7b", "\u03B1\u03C2:7b"},
      {"start of a word", "\u03A3\u0391", "\u03C3\u03B1"},
      {"alone", "\u03A3", "\u03C3"},
      {"inside a word across an apostrophe", "\u0391\u03A3'\u0391", "\u03B1\u03C3'\u03B1"},
      {"a combining accent after it", "\u0391\u03A3\u0301", "\u03B1\u03C2\u0301"},
      {"after an accent on the letter before", "\u0391\u0301\u03A3 x", "\u03B1\u0301\u03C2 x"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::lower(c.text), c.lower) << c.name;
}

}  // namespace

}  // namespace utf8_test
