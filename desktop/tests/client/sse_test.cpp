#include "desktop/src/sse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  // Multi-byte characters, CR LF and LF endings, an empty line and a CR that
  // is not at a line end; every single and double cut point must give the
  // same lines as reading the stream whole.
  const std::string stream =
      "data: {\"a\":\"\xE4\xBD\xA0\"}\r\n\r\n: comment\nevent: x\rmid\ndata: [DONE]\r\ntail";
  const std::vector<std::string> want = {
      "data: {\"a\":\"\xE4\xBD\xA0\"}", "", ": comment", "event: x\rmid", "data: [DONE]"};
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

TEST(LineSplitter, RestDropsTrailingCrAndStopLeavesTheRest) {
  LineSplitter s;
  std::vector<std::string> lines;
  EXPECT_TRUE(s.feed("last\r", [&](std::string_view l) {
    lines.emplace_back(l);
    return true;
  }));
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(s.has_rest());
  EXPECT_EQ(s.rest(), "last");

  LineSplitter t;
  lines.clear();
  EXPECT_FALSE(t.feed("one\ntwo\nthree\n", [&](std::string_view l) {
    lines.emplace_back(l);
    return l != "two";
  }));
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
}

}  // namespace
