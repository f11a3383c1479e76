// Reasoning split and display-math rewrite of conversation answers.
#include <gtest/gtest.h>

#include <string>

#include "desktop/src/convo_text.h"

namespace {

using tavorin_desktop::convo_text::rewrite_display_math;
using tavorin_desktop::convo_text::split_think;
using tavorin_desktop::convo_text::ThinkSplit;

struct SplitCase {
  const char* name;
  std::string text;
  ThinkSplit want;
};

TEST(SplitThink, Cases) {
  const SplitCase cases[] = {
      {"no block", "  plain answer \n", {"", "plain answer"}},
      {"unclosed while streaming", "<think>\n  weighing options\nstill", {"weighing options\nstill", ""}},
      {"unclosed after an answer piece", "Intro <think>half", {"half", "Intro"}},
      {"empty block then answer", "<think>\n \n</think>\n\nThe answer", {"", "The answer"}},
      {"two blocks with pieces around", "A<think> one </think>B<think>\ntwo\n</think>C", {"one\ntwo", "ABC"}},
      {"empty block between two thoughts", "<think>a</think><think> </think><think>b</think>x", {"a\nb", "x"}},
      {"stray closer stays in the answer", "x </think> y", {"", "x </think> y"}},
      {"only the opener", "<think>", {"", ""}},
      {"multi-byte text kept whole", "<think>想一想</think>答案：四", {"想一想", "答案：四"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_think(c.text), c.want) << c.name;
  }
}

struct MathCase {
  const char* name;
  std::string in;
  std::string want;
};

TEST(RewriteDisplayMath, Cases) {
  const MathCase cases[] = {
      {"no marker: unchanged", "a\nb\\c", "a\nb\\c"},
      {"link only: unchanged though it has a bracket", "see [docs](http://x/y)\nok", "see [docs](http://x/y)\nok"},
      {"single-line dollars", "Area:\n  $$ \\pi r^2 $$\nend", "Area:\n```\n\\pi r^2\n```\nend"},
      {"single-line dollars with blanks only", "$$   $$", "$$   $$"},
      {"short dollars line", "$$$", "$$$"},
      {"single-line backslash brackets", "\\[x+y\\]", "```\nx+y\n```"},
      {"dollar block", "$$\na = b\nc = d\n$$\nafter", "```\na = b\nc = d\n```\nafter"},
      {"empty dollar block", "$$\n$$", "```\n```"},
      {"backslash-bracket block", " \\[\n\\frac{1}{2}\n\\] \nx", "```\n\\frac{1}{2}\n```\nx"},
      {"bracket block without backslash", "[\nx + y\n]", "[\nx + y\n]"},
      {"bracket block with backslash", "[\n\\sum_i x_i\n]", "```\n\\sum_i x_i\n```"},
      {"bracket closer right after opener", "[\n]", "[\n]"},
      {"bracket with no closer", "[\n\\alpha\nmore", "[\n\\alpha\nmore"},
      {"dollar opener with no closer", "$$\nx", "$$\nx"},
      {"two blocks in one answer", "$$\na\n$$\ntext\n\\[\nb\n\\]", "```\na\n```\ntext\n```\nb\n```"},
      {"indented lines inside kept as written", "$$\n  x = 1\n$$", "```\n  x = 1\n```"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rewrite_display_math(c.in), c.want) << c.name;
  }
}

}  // namespace
