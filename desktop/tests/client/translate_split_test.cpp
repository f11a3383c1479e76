// Splitting text into chunks for translation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/src/rules/translate_split.h"
#include "common/src/utf8.h"

namespace translate_split_test {

namespace {

using tavorin_desktop::translate_split::split_for_translation;
using Chunks = std::vector<std::string>;

// Pins the exact chunks for a table of texts, then checks one mixed text against several maxima
// for size and valid UTF-8 only. The table shows the splitter's order of work: whole paragraphs
// are packed together while they fit, a paragraph that is too long is cut at line and sentence
// ends, and a piece without such a point is cut by count. rep builds texts of an exact length, so
// cases can sit right on either side of the limit.
std::string rep(const std::string& unit, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += unit;
  return s;
}

TEST(SplitForTranslation, Cases) {
  struct Case {
    const char* name;
    std::string text;
    // The limit counts characters, not bytes, and the blank line that joins two paragraphs counts
    // too: 299 + 2 + 299 = 600 stays whole, 300 + 2 + 299 = 601 is split. The joint disappears at
    // a split.
    size_t max;
    // Sentences packed into one chunk are joined by a line feed that counts as well. With a
    // maximum of 20, "Dr." and " Smith arrived." make 3 + 1 + 15 = 19, and the next sentence no
    // longer fits.
    Chunks want;
  } cases[] = {
      {"empty text", "", 600, {""}},
      {"white space only comes back whole", "   ", 600, {"   "}},
      {"blank paragraphs only", "\n\n \n\n", 600, {"\n\n \n\n"}},
      {"599 characters", rep("a", 599), 600, {rep("a", 599)}},
      {"600 characters", rep("a", 600), 600, {rep("a", 600)}},
      {"601 characters", rep("a", 601), 600, {rep("a", 600), "a"}},
      {"599 Chinese characters", rep("中", 599), 600, {rep("中", 599)}},
      {"600 Chinese characters (1,800 bytes)", rep("中", 600), 600, {rep("中", 600)}},
      {"601 Chinese characters", rep("中", 601), 600, {rep("中", 600), "中"}},
      {"two paragraphs packing to 599", rep("a", 298) + "\n\n" + rep("b", 299), 600,
       {rep("a", 298) + "\n\n" + rep("b", 299)}},
      {"two paragraphs packing to 600", rep("a", 299) + "\n\n" + rep("b", 299), 600,
       {rep("a", 299) + "\n\n" + rep("b", 299)}},
      {"two paragraphs packing to 601", rep("a", 300) + "\n\n" + rep("b", 299), 600,
       {rep("a", 300), rep("b", 299)}},
      {"two paragraphs of 300", rep("a", 300) + "\n\n" + rep("b", 300), 600, {rep("a", 300), rep("b", 300)}},
      {"long line without sentence marks", rep("x", 1500), 600, {rep("x", 600), rep("x", 600), rep("x", 300)}},
      {"a long paragraph flushes the pending chunk first", "short\n\n" + rep("y", 601) + "\n\ntail", 600,
       {"short", rep("y", 600), "y", "tail"}},
      {"maximum 0 behaves like 1", "abc", 0, {"a", "b", "c"}},
      {"full stop before a space ends a sentence; inside a number it does not",
       "Dr. Smith arrived. Pi is 3.14 today.", 20, {"Dr.\n Smith arrived.", " Pi is 3.14 today."}},
      {"fullwidth stops end a sentence in any position", "好。」好好", 3, {"好。", "」好好"}},
      {"spaces stay at the start of their sentences", "A. B. C.", 7, {"A.\n B.", " C."}},
      {"lines of a long paragraph are packed with line feeds", "aaaa\nbbbb\ncccc", 10, {"aaaa\nbbbb", "cccc"}},
      {"a carriage return stays with its line", "aa\r\nbb", 4, {"aa\r", "bb"}},
      {"paragraphs are never trimmed", "  hello  ", 600, {"  hello  "}},
      {"padded paragraphs keep their padding when packed", "  a  \n\n  b  ", 600, {"  a  \n\n  b  "}},
      {"three line feeds leave one at the start of the next paragraph", "a\n\n\nb", 3, {"a", "\nb"}},
      {"blank paragraphs in between are skipped", "a\n\n   \n\nb", 600, {"a\n\nb"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(split_for_translation(c.text, c.max), c.want);
  }
}

TEST(SplitForTranslation, NoChunkIsEverLongerThanTheMaximum) {
  // Mixes the hard spots: a sentence of 56 characters that must be cut by force at the smaller
  // maxima, both kinds of sentence marks, extra line feeds and a carriage return.
  const std::string text = "第一段。很长的句子" + rep("字", 50) + "！\n第二行 with words. And more? Yes!\n\n" +
                           rep("Sentence number one. ", 12) + "\n\n\n" + rep("中文。", 30) + "\r\nend";
  for (size_t m : {size_t(1), size_t(2), size_t(7), size_t(16), size_t(33), size_t(100), size_t(600)}) {
    SCOPED_TRACE(m);
    const Chunks chunks = split_for_translation(text, m);
    // Without this, an empty result would pass the loop below unseen.
    ASSERT_FALSE(chunks.empty());
    for (const auto& ch : chunks) {
      EXPECT_LE(quorvex_common::utf8::char_count(ch), m) << ch;
      EXPECT_TRUE(quorvex_common::utf8::valid(ch)) << ch;  // never cut inside a character
    }
  }
}

}  // namespace

}  // namespace translate_split_test
