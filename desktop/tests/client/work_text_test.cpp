// The time labels and display paragraphs of the work areas.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "desktop/src/rules/work_text.h"

namespace work_text_test {

namespace {

using tavorin_desktop::work_text::split_paragraphs;
using tavorin_desktop::work_text::time_label;
using Paras = std::vector<std::string>;

std::string rep(const std::string& unit, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += unit;
  return s;
}

TEST(TimeLabel, Cases) {
  struct Case {
    double seconds;
    const char* want;
  } cases[] = {
      {0, "00:00"},
      {59.9, "00:59"},
      {60, "01:00"},
      {754, "12:34"},
      {3599.9, "59:59"},
      {3600, "1:00:00"},
      {3725, "1:02:05"},
      {36000 + 59, "10:00:59"},
      {-1, "00:00"},
      {-0.5, "00:00"},
      {std::nan(""), "00:00"},
      {-std::numeric_limits<double>::infinity(), "00:00"},
      // Saturates at 2^64 - 1 seconds instead of wrapping or trapping.
      {std::numeric_limits<double>::infinity(), "5124095576030431:00:15"},
      {1e30, "5124095576030431:00:15"},
  };
  for (const auto& c : cases) EXPECT_EQ(time_label(c.seconds), c.want) << c.seconds;
}

TEST(SplitParagraphs, Cases) {
  struct Case {
    const char* name;
    std::string text;
    Paras want;
  } cases[] = {
      {"empty text", "", {""}},
      {"short text", "hello. world.", {"hello. world."}},
      {"line feeds end paragraphs and stay with them", "a\n\nb", {"a\n", "\n", "b"}},
      {"a final line feed leaves no empty paragraph", "a\n", {"a\n"}},
      {"119 characters then ? end at 120", rep("x", 119) + "?rest", {rep("x", 119) + "?", "rest"}},
      {"118 characters then ? do not end", rep("x", 118) + "?rest", {rep("x", 118) + "?rest"}},
      {"a full stop never ends one", rep("x", 200) + ".y", {rep("x", 200) + ".y"}},
      {"Chinese marks count from 120 characters", rep("字", 119) + "。后", {rep("字", 119) + "。", "后"}},
      {"every listed mark", rep("a", 119) + "!" + rep("b", 119) + ";" + rep("c", 119) + "！" + rep("d", 119) + "；" +
                                rep("e", 119) + "？",
       {rep("a", 119) + "!", rep("b", 119) + ";", rep("c", 119) + "！", rep("d", 119) + "；", rep("e", 119) + "？"}},
      {"400 characters without marks", rep("x", 400), {rep("x", 360), rep("x", 40)}},
      {"360 multi-byte characters make one paragraph", rep("中", 361), {rep("中", 360), "中"}},
      {"720 characters exactly", rep("x", 720), {rep("x", 360), rep("x", 360)}},
      // An invalid byte counts as one character and is kept as it is.
      {"invalid bytes are kept", "a\xff\nb", {"a\xff\n", "b"}},
      // At the longest length a paragraph ends after its last space: the word
      // the length falls in ("w4|50") goes on whole into the next one.
      {"a word at the length moves on whole", "ab " + rep("w450 ", 100),
       {"ab " + rep("w450 ", 71), rep("w450 ", 29)}},
      {"a space right after the length", rep("x", 360) + " y", {rep("x", 360), " y"}},
      {"the length ends on a space", rep("abcd ", 80), {rep("abcd ", 72), rep("abcd ", 8)}},
      {"multi-byte words", rep("語 ", 200), {rep("語 ", 180), rep("語 ", 20)}},
      {"a tab is a space too", "a\t" + rep("y", 400), {"a\t", rep("y", 360), rep("y", 40)}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_paragraphs(c.text), c.want) << c.name;
}

// Long speaker turns as a transcript holds them: the paragraphs give the
// text back, none is longer than 360 characters, and every paragraph but the
// last ends where a word ends.
TEST(SplitParagraphs, LongTurnsAreCutBetweenWordsOnly) {
  std::string words;
  for (int i = 0; i < 3000; ++i) words += "w" + std::to_string(400 + 10 * (i % 37)) + (i % 50 == 49 ? ". " : " ");
  const std::string texts[] = {words, "(context: call) " + words, rep("w450 ", 1000), rep("說話 ", 700)};
  for (const std::string& text : texts) {
    const Paras paras = split_paragraphs(text);
    std::string joined;
    for (size_t i = 0; i < paras.size(); ++i) {
      const std::string& p = paras[i];
      joined += p;
      size_t n = 0;
      for (unsigned char c : p) n += (c & 0xC0) != 0x80;
      EXPECT_LE(n, 360u);
      if (i + 1 < paras.size()) {
        EXPECT_EQ(p.back(), ' ') << "paragraph " << i << " ends inside a word: " << p;
      }
    }
    EXPECT_EQ(joined, text);
    EXPECT_GT(paras.size(), 5u);
  }
}

}  // namespace

}  // namespace work_text_test
