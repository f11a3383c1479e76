// UTF-8 helpers behind titles, blank checks and path display.
#include <gtest/gtest.h>

#include "common/src/utf8.h"

namespace {

namespace utf8 = quorvex_common::utf8;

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
  EXPECT_EQ(utf8::lossy("caf\xe9!"), "caf\uFFFD!");
  EXPECT_EQ(utf8::lossy("a\xe4\xb8z"), "a\uFFFDz");  // a truncated sequence is one mark
  EXPECT_EQ(utf8::lossy("\xff\xfe"), "\uFFFD\uFFFD");
  EXPECT_EQ(utf8::lossy("中文"), "中文");
}

TEST(Utf8, TrimCountAndTake) {
  EXPECT_EQ(utf8::trim("\u3000\u00a0 \t\r\nx y\u2003\n"), "x y");
  EXPECT_EQ(utf8::trim("\u200b"), "\u200b");  // a zero-width space is not white space
  EXPECT_TRUE(utf8::is_blank(" \u3000\u2028 "));
  EXPECT_FALSE(utf8::is_blank(" . "));
  EXPECT_EQ(utf8::char_count("a中\U0001F600"), 3u);
  EXPECT_EQ(utf8::take_chars("a中\U0001F600b", 3), "a中\U0001F600");
  EXPECT_EQ(utf8::take_chars("ab", 5), "ab");
}

}  // namespace
