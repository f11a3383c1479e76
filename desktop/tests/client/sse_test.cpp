#include "desktop/src/engine/sse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sse_test {

namespace {

using tavorin_desktop::sse::LineSplitter;

std::vector<std::string> split_at(const std::string& stream, const std::vector<size_t>& cuts,
                                  std::string* rest = nullptr) {
  LineSplitter s;
  std::vector<std::string> lines;
  size_t from = 0;
  auto on_line = [&](std::string_view l) {
    lines.emplace_back(l);
    return true;
  };
  for (size_t cut : cuts) {
    s.feed(std::string_view(stream).substr(from, cut - from), on_line);
    from = cut;
  }
  s.feed(std::string_view(stream).substr(from), on_line);
  if (rest) *rest = std::string(s.rest());
  return lines;
}

TEST(LineSplitter, SameLinesWhereverTheStreamIsCut) {
  // A byte-order mark, multi-byte characters, CR LF, LF and lone CR endings,
  // empty lines; every single and double cut point (inside the mark and
  // between a CR and its LF included) must give the same lines as reading the
  // stream whole.
  const std::string stream =
      "\xEF\xBB\xBF" "data: {\"a\":\"\xE4\xBD\xA0\"}\r\n\r\n: comment\nevent: x\rmid\r\r\ndata: [DONE]\r\ntail";
  const std::vector<std::string> want = {
      "data: {\"a\":\"\xE4\xBD\xA0\"}", "", ": comment", "event: x", "mid", "", "data: [DONE]"};
  std::string rest;
  EXPECT_EQ(split_at(stream, {}, &rest), want);
  EXPECT_EQ(rest, "tail");
  for (size_t i = 0; i <= stream.size(); ++i) {
    for (size_t j = i; j <= stream.size(); j += 3) {
      ASSERT_EQ(split_at(stream, {i, j}, &rest), want) << "cuts " << i << "," << j;
      ASSERT_EQ(rest, "tail");
    }
  }
}

TEST(LineSplitter, ByteOrderMarkOnlyAtTheStart) {
  struct Case {
    const char* what;
    std::string stream;
    std::vector<std::string> lines;
    std::string rest;
  };
  const std::vector<Case> cases = {
      {"a mark later in the stream is text", "a\n\xEF\xBB\xBF" "b\n", {"a", "\xEF\xBB\xBF" "b"}, ""},
      {"two marks: the second is text", "\xEF\xBB\xBF\xEF\xBB\xBFx\n", {"\xEF\xBB\xBFx"}, ""},
      {"the start of a mark that turns out not to be one", "\xEF\xBBx\n", {"\xEF\xBBx"}, ""},
      {"a stream that is only part of a mark", "\xEF\xBB", {}, "\xEF\xBB"},
      {"a stream that is only the mark", "\xEF\xBB\xBF", {}, ""},
  };
  for (const Case& c : cases) {
    for (size_t cut = 0; cut <= c.stream.size(); ++cut) {
      std::string rest;
      EXPECT_EQ(split_at(c.stream, {cut}, &rest), c.lines) << c.what << " cut " << cut;
      EXPECT_EQ(rest, c.rest) << c.what << " cut " << cut;
    }
  }
}

TEST(LineSplitter, CrEndsALineAtOnceAndStopLeavesTheRest) {
  // A server ending lines with CR alone must not have its last line held
  // back until more bytes come; an LF in the next read belongs to that CR.
  LineSplitter s;
  std::vector<std::string> lines;
  auto keep = [&](std::string_view l) {
    lines.emplace_back(l);
    return true;
  };
  EXPECT_TRUE(s.feed("last\r", keep));
  EXPECT_EQ(lines, (std::vector<std::string>{"last"}));
  EXPECT_FALSE(s.has_rest());
  EXPECT_TRUE(s.feed("\nnext", keep));
  EXPECT_EQ(lines, (std::vector<std::string>{"last"}));
  EXPECT_EQ(s.rest(), "next");

  LineSplitter t;
  lines.clear();
  EXPECT_FALSE(t.feed("one\ntwo\nthree\n", [&](std::string_view l) {
    lines.emplace_back(l);
    return l != "two";
  }));
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
}

TEST(LineSplitter, LineLimit) {
  // Up to the limit a line is read, however it arrives; one byte more stops
  // the splitter for good, before any line end (which may never come).
  for (size_t step : {1u, 3u, 100u}) {
    LineSplitter s(8);
    std::vector<std::string> lines;
    auto keep = [&](std::string_view l) {
      lines.emplace_back(l);
      return true;
    };
    const std::string ok = "12345678\r\n\n";
    for (size_t i = 0; i < ok.size(); i += step) EXPECT_TRUE(s.feed(std::string_view(ok).substr(i, step), keep));
    EXPECT_EQ(lines, (std::vector<std::string>{"12345678", ""})) << step;
    EXPECT_FALSE(s.too_long());

    const std::string over = "123456789";
    bool go = true;
    for (size_t i = 0; i < over.size() && go; i += step) go = s.feed(std::string_view(over).substr(i, step), keep);
    EXPECT_FALSE(go) << step;
    EXPECT_TRUE(s.too_long()) << step;
    EXPECT_FALSE(s.feed("\nmore\n", keep));
    EXPECT_EQ(lines.size(), 2u) << step;
  }
}

}  // namespace

}  // namespace sse_test
