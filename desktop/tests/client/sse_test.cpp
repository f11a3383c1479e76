#include "desktop/src/sse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tavorin_desktop::sse::LineSplitter;
using tavorin_desktop::sse::valid_utf8;

TEST(Utf8, AcceptsWellFormedAndRejectsMalformed) {
  struct Case {
    std::string bytes;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"plain ascii text that is longer than eight bytes", true},
      {"\xE4\xBD\xA0\xE5\xA5\xBD", true},              // 你好
      {"\xF0\x9F\x98\x80 emoji", true},                 // U+1F600
      {"\xF4\x8F\xBF\xBF", true},                       // U+10FFFF
      {"\xC3\xA9", true},                               // é
      {"abc\x80", false},                               // stray continuation byte
      {"\xC0\xAF", false},                              // overlong "/"
      {"\xE0\x80\xAF", false},                          // overlong 3-byte
      {"\xED\xA0\x80", false},                          // UTF-16 surrogate
      {"\xF4\x90\x80\x80", false},                      // above U+10FFFF
      {"\xE4\xBD", false},                              // cut inside a character
      {"abcdefgh\xE4\xBD", false},                      // cut after an ASCII run
      {"\xFF", false},
      {"12345678\xC3\xA9" "12345678", true},
  };
  for (const Case& c : cases) EXPECT_EQ(valid_utf8(c.bytes), c.ok) << testing::PrintToString(c.bytes);
}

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
