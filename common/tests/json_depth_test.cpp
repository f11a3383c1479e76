/*
 * Pins down a nesting check that works on raw text rather than parsed JSON: a table compares its
 * answer with small limits on balanced, broken and non-JSON input, then the default limit is
 * probed at its edge and far beyond.
 */
#include "common/src/json_depth.h"

#include <gtest/gtest.h>

#include <string>

namespace json_depth_test {

namespace {

using quorvex_common::json_depth_within;

TEST(JsonDepth, CountsOnlyBracketsOutsideStrings) {
  struct Case {
    const char* what;
    std::string text;
    size_t limit;
    bool within;
  };
  // Depth is the largest number of brackets open at once: "[[],[],[[]]]" holds five pairs but
  // reaches only 3.
  const Case cases[] = {
      {"flat", R"({"a":1,"b":[1,2]})", 2, true},
      {"one level too deep", R"({"a":[{"b":1}]})", 2, false},
      {"exactly at the limit", "[[[]]]", 3, true},
      {"siblings do not add up", "[[],[],[[]]]", 3, true},
      {"brackets inside strings", R"({"a":"[[[[{{{{"})", 1, true},
      {"an escaped quote does not end the string", R"(["\"[[[[", 1])", 1, true},
      {"an escaped backslash before the closing quote", R"(["\\", [[1]]])", 2, false},
      {"an unterminated string", R"(["abc [[[[)", 1, true},
      {"more closing than opening", "]]]][[", 2, true},
      {"not JSON at all", "hello", 0, true},
      {"a bare value with limit 0", "[]", 0, false},
      {"empty", "", 0, true},
  };
  for (const Case& c : cases) EXPECT_EQ(json_depth_within(c.text, c.limit), c.within) << c.what;
}

TEST(JsonDepth, DefaultLimitAndVeryDeepTexts) {
  const size_t n = quorvex_common::kMaxJsonDepth;
  EXPECT_TRUE(json_depth_within(std::string(n, '[') + std::string(n, ']')));
  EXPECT_FALSE(json_depth_within(std::string(n + 1, '[') + std::string(n + 1, ']')));
  // With no closing bracket at all, the opening ones alone must be enough to refuse the text.
  EXPECT_FALSE(json_depth_within(std::string(1000000, '{')));
}

}  // namespace

}  // namespace json_depth_test
