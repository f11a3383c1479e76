// The time labels and display paragraphs of the work areas.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "desktop/src/work_text.h"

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
  };
  for (const auto& c : cases) EXPECT_EQ(split_paragraphs(c.text), c.want) << c.name;
}

}  // namespace
