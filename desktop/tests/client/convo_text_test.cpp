// Reasoning split and display-math rewrite of conversation answers.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/src/rules/convo_text.h"

namespace convo_text_test {

namespace {

using tavorin_desktop::convo_text::rewrite_display_math;
using tavorin_desktop::convo_text::split_think;
using tavorin_desktop::convo_text::StreamedReply;
using tavorin_desktop::convo_text::ThinkSplit;

struct SplitCase {
  const char* name;
  std::string text;
  // Reasoning comes first and the answer second, so {"", "plain answer"} means no reasoning.
  ThinkSplit want;
};

TEST(SplitThink, Cases) {
  // Thoughts are trimmed and joined by a newline, while the pieces around them are joined with
  // nothing between: "A", "B" and "C" give "ABC", and " one " with "\ntwo\n" gives "one\ntwo". An
  // empty block adds no blank line. An opener without its closer makes the rest reasoning, as
  // happens while a reply is still arriving.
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
  // Openers and closers are recognised with white space around them, but the lines between them
  // are kept as written. A lone "[" also occurs in ordinary text, so its block needs a backslash
  // inside to count as math; "$$" and "\\[" need no such proof, and even an empty dollar block
  // becomes an empty fence.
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
      {"unclosed dollars, then a bracket block", "$$\nx\n[\n\\b\n]", "$$\nx\n```\n\\b\n```"},
      {"an opener inside the block of an earlier one", "[\n[\n\\a\n]", "```\n[\n\\a\n```"},
      {"plain bracket block, then a math one", "[\nplain\n]\n[\n\\c\n]", "[\nplain\n]\n```\n\\c\n```"},
      {"backslash only after the first closer", "[\nx\n]\n\\y\n[\nz\n]", "[\nx\n]\n\\y\n[\nz\n]"},
      {"unclosed backslash brackets share one closer", "\\[\n\\[\nq\n\\]\n\\[", "```\n\\[\nq\n```\n\\["},
      {"many unclosed openers, one closer at the end", "[\n\\[\n$$\n[\n\\[\n$$\n\\s\n]", "```\n\\[\n$$\n[\n\\[\n$$\n\\s\n```"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rewrite_display_math(c.in), c.want) << c.name;
  }
}

// The rewrite as first written: every opener searches the rest of the answer
// for its closer. Slow on many unclosed openers, but plainly right; the real
// one must give the same text.
std::string reference_rewrite(std::string_view a) {
  using tavorin_desktop::convo_text::trim;
  // Each opener contains "[" or "$$", "\\[" included, so a text with neither can be returned as it
  // is.
  if (a.find('[') == std::string_view::npos && a.find("$$") == std::string_view::npos) return std::string(a);
  std::vector<std::string_view> lines;
  // Splits so that joining with newlines gives the same text back: "a\n" becomes "a" and "", and
  // the empty last line keeps the final newline. The views point into a, which outlives them here.
  for (size_t start = 0;;) {
    const size_t nl = a.find('\n', start);
    lines.push_back(a.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  std::vector<std::string_view> out;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view t = trim(lines[i]);
    bool done = false;
    for (auto [open, close] : {std::pair<std::string_view, std::string_view>{"$$", "$$"}, {"\\[", "\\]"}}) {
      // The length test guards the subtraction below: "$$$" both starts and ends with "$$", but 3
      // - 2 - 2 would wrap round as an unsigned number.
      if (done || t.size() < 4 || !t.starts_with(open) || !t.ends_with(close)) continue;
      const std::string_view inner = trim(t.substr(open.size(), t.size() - open.size() - close.size()));
      // A formula of blanks alone, such as "$$   $$", is no formula. The line falls through,
      // matches no opener either, and is kept as written.
      if (inner.empty()) continue;
      out.insert(out.end(), {"```", inner, "```"});
      done = true;
    }
    if (done) continue;
    // An empty closer means that the line opens nothing. The trimmed line has to equal the opener,
    // so "[x" does not start a block.
    const std::string_view closer = t == "[" ? "]" : t == "$$" ? "$$" : t == "\\[" ? "\\]" : "";
    size_t j = i + 1;
    while (!closer.empty() && j < lines.size() && trim(lines[j]) != closer) ++j;
    // If the search ran off the end, j equals lines.size() and the opener is plain text. Later
    // lines are still looked at, so a block below an unclosed opener is found.
    bool math = !closer.empty() && j < lines.size();
    if (math && t == "[") {
      bool backslash = false;
      // Looks strictly between opener and closer: in "[\nx\n]\n\\y" the backslash comes after the
      // closer and does not make the block math.
      for (size_t k = i + 1; k < j; ++k) backslash = backslash || lines[k].find('\\') != std::string_view::npos;
      math = j > i + 1 && backslash;
    }
    if (!math) {
      // Pushes the line itself and not the trimmed t, so text outside math keeps its indentation
      // and trailing blanks.
      out.push_back(lines[i]);
      continue;
    }
    out.push_back("```");
    for (size_t k = i + 1; k < j; ++k) out.push_back(lines[k]);
    out.push_back("```");
    // Leaves i on the closer, and the loop's ++i then steps past it. Otherwise a closing "$$"
    // would be read as the opener of a new block.
    i = j;
  }
  std::string joined;
  for (size_t k = 0; k < out.size(); ++k) joined += (k ? "\n" : "") + std::string(out[k]);
  return joined;
}

// Every answer of up to six lines drawn from openers, closers, one-line
// formulas and plain lines with and without a backslash.
TEST(RewriteDisplayMath, SameAsTheReferenceOnEveryShortAnswer) {
  // " ]" and "\\] " carry a blank so that trimming is exercised, and "\\y" is the plain line that
  // can turn a bracket block into math.
  const std::vector<std::string> pieces = {"[", " ]", "$$", "\\[", "\\] ", "x", "\\y", "$$ a $$"};
  size_t checked = 0;
  // One index into pieces for each line, counted up like the digits of a number in base 8.
  std::vector<size_t> pick;
  for (size_t len = 1; len <= 6; ++len) {
    pick.assign(len, 0);
    while (true) {
      std::string answer;
      for (size_t k = 0; k < len; ++k) answer += (k ? "\n" : "") + pieces[pick[k]];
      ASSERT_EQ(rewrite_display_math(answer), reference_rewrite(answer)) << answer;
      ++checked;
      // Adds one to the first digit and carries: [7, 0] becomes [0, 1]. From [7, 7] each digit
      // wraps to 0, k reaches len, and this length is finished.
      size_t k = 0;
      while (k < len && ++pick[k] == pieces.size()) pick[k++] = 0;
      if (k == len) break;
    }
  }
  // Lengths 1 to 6 give 8 + 64 + 512 + 4096 + 32768 + 262144 = 299592 answers. Without length 6
  // there would be 37448, so the bound shows that the longest answers were really tried.
  EXPECT_GT(checked, 260000u);
}

// A reply fed in pieces of every size shows after each piece what its whole
// text gives, and a piece handed on as what the shown answer gained adds
// exactly that: reasoning that opens late (its opener cut between pieces),
// display math arriving, a "$$" made of two pieces' dollars, text cut inside
// a character of several bytes, white space before and after.
TEST(StreamedReply, EveryPieceShowsWhatTheWholeTextGives) {
  const std::string texts[] = {
      "  Plain answer\n\nwith paragraphs  \n and trailing space  \n",
      "<think>\nweighing\n</think>\n\nThe answer",
      "An answer, then <think>late thought</think> and more",
      "Text with math:\n$$\nx^2\n$$\nafter",
      "costs $5, then $",
      "a [link](x) and text",
      "Ends\n[\n\\frac{a}{b}\n]\n",
      "多字节的文字，一段又一段。\n\n第二段",
      " \n \n",
      "x </think> y",
  };
  for (const std::string& text : texts) {
    // A step of 1 cuts markers and multi-byte characters at each possible byte. 64 is longer than
    // any of these texts, so the whole reply arrives at once.
    for (size_t step : {1, 2, 3, 7, 64}) {
      StreamedReply r;
      std::string shown_before;
      // The first round passes an empty text, and the loop leaves only after the complete text has
      // been checked.
      for (size_t end = 0;; end = std::min(end + step, text.size())) {
        const std::string prefix = text.substr(0, end);
        const auto grown = r.update(prefix);
        const ThinkSplit want = split_think(prefix);
        EXPECT_EQ(r.text(), prefix);
        EXPECT_EQ(r.answer(), want.answer) << prefix;
        EXPECT_EQ(r.thinking(), want.thinking) << prefix;
        EXPECT_EQ(r.shown(), rewrite_display_math(want.answer)) << prefix;
        // Without a value the caller has to take shown() whole. With one, appending it to the
        // previous text must give the new text exactly.
        if (grown) {
          EXPECT_EQ(shown_before + std::string(*grown), r.shown()) << prefix;
        }
        // Kept as a copy, because the next update changes what r.shows.
        shown_before = r.shown();
        if (end == text.size()) break;
      }
    }
  }
}

// A plain answer, once begun, is handed on piece by piece; a text that is not
// the last one continued, or that opens reasoning or display math, is taken
// whole.
TEST(StreamedReply, APlainAnswerGrowsByItsPieces) {
  StreamedReply r;
  EXPECT_FALSE(r.update("  "));
  EXPECT_FALSE(r.update("  First"));
  // White space at the end is held back, since more text may or may not follow. The blank after
  // "words" is not handed on, the newlines add "", and once "next" arrives the held part comes
  // with it as " \n\nnext".
  const std::pair<std::string, std::string> pieces[] = {
      {"  First words ", " words"},
      {"  First words \n\n", ""},
      {"  First words \n\nnext", " \n\nnext"},
  };
  for (const auto& [text, added] : pieces) {
    const auto grown = r.update(text);
    // An empty addition is still a value: it says that nothing new is to be shown, whereas no
    // value says that the text must be replaced.
    ASSERT_TRUE(grown) << text;
    EXPECT_EQ(*grown, added) << text;
  }
  // "Other" does not continue the last text, so it replaces the answer; the next call continues it
  // and can be appended again.
  EXPECT_FALSE(r.update("Other"));
  EXPECT_TRUE(r.update("Other text"));
  // The rewrite leaves this line unchanged, yet the "$$" alone is enough to end the piecewise way.
  EXPECT_FALSE(r.update("Other text $$"));
  StreamedReply t;
  // A cut opener still counts as answer text, so "<thi" may grow to "<thin". When "<think>" is
  // complete, the shown answer shrinks back to "Answer", which no addition can express.
  t.update("Answer <thi");
  EXPECT_TRUE(t.update("Answer <thin"));
  EXPECT_FALSE(t.update("Answer <think>x"));
}

}  // namespace

}  // namespace convo_text_test
