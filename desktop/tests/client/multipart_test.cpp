/*
 * Builds multipart/form-data bodies and reads them back with a strict parser written here, so a
 * framing mistake shows as a failed parse or a wrong part. Tests of build_multipart get a whole
 * body and a content type; boundary_of cuts the boundary from the type, and parse needs it to
 * split the body. Tests of multipart_pieces get a head and a tail, which they join around the file
 * bytes before parsing. Some of them also pass a function that supplies the boundaries, which
 * makes the redraws predictable.
 */
#include "desktop/src/engine/multipart.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace multipart_test {

namespace {

using namespace tavorin_desktop::serve;

struct Part {
  std::string headers;
  std::string name;
  // Stays nullopt when the headers have no filename attribute, which keeps that case apart from an
  // empty file name.
  std::optional<std::string> filename;
  std::string content;
};

// A strict reader of multipart bodies: every delimiter must be
// "--{boundary}" at the start or "\r\n--{boundary}" inside, the body must end
// with the closing delimiter, and nothing may follow it.
std::optional<std::vector<Part>> parse(const std::string& body, const std::string& boundary) {
  const std::string first = "--" + boundary + "\r\n";
  // The leading line break belongs to the delimiter, so it is not counted as content, and "--"
  // plus the boundary in the middle of a line remains content.
  const std::string delim = "\r\n--" + boundary;
  if (body.compare(0, first.size(), first) != 0) return std::nullopt;
  std::vector<Part> parts;
  size_t pos = first.size();
  for (;;) {
    const size_t hdr_end = body.find("\r\n\r\n", pos);
    if (hdr_end == std::string::npos) return std::nullopt;
    Part p;
    p.headers = body.substr(pos, hdr_end - pos);
    // This text also occurs inside filename=", so the lookup relies on name coming before filename
    // in the headers. The 6 and the 10 below are the lengths of the two search texts.
    const size_t n = p.headers.find("name=\"");
    if (n == std::string::npos) return std::nullopt;
    p.name = p.headers.substr(n + 6, p.headers.find('"', n + 6) - (n + 6));
    const size_t f = p.headers.find("filename=\"");
    if (f != std::string::npos) p.filename = p.headers.substr(f + 10, p.headers.find('"', f + 10) - (f + 10));
    // The search starts after the blank line, so an empty part needs a line break of its own
    // before the delimiter and then gives a content of length 0.
    const size_t end = body.find(delim, hdr_end + 4);
    if (end == std::string::npos) return std::nullopt;
    p.content = body.substr(hdr_end + 4, end - hdr_end - 4);
    parts.push_back(std::move(p));
    pos = end + delim.size();
    // Comparing the position with the body size is what refuses bytes after the closing delimiter.
    if (body.compare(pos, 4, "--\r\n") == 0) return pos + 4 == body.size() ? std::optional(parts) : std::nullopt;
    if (body.compare(pos, 2, "\r\n") != 0) return std::nullopt;
    pos += 2;
  }
}

// Uses EXPECT because an ASSERT would need a function returning void. After a mismatch it still
// returns what follows the prefix length, and substr throws if the type is shorter than that.
std::string boundary_of(const std::string& content_type) {
  const std::string prefix = "multipart/form-data; boundary=";
  EXPECT_EQ(content_type.compare(0, prefix.size(), prefix), 0) << content_type;
  return content_type.substr(prefix.size());
}

TEST(Multipart, FieldsInOrderForEachOptionSet) {
  struct Case {
    bool words, punct;
    std::optional<std::string> context;
    std::vector<std::string> names;
  };
  // The file part comes last in each case. A context of white space alone adds no field, while one
  // with text keeps its outer spaces.
  const std::vector<Case> cases = {
      {false, false, std::nullopt, {"model", "file"}},
      {true, false, std::nullopt, {"model", "response_format", "timestamp_granularities[]", "file"}},
      {false, true, std::string("  \n\t"), {"model", "punctuate", "file"}},
      {true, true, std::string(" 会议 纪要 "),
       {"model", "response_format", "timestamp_granularities[]", "punctuate", "context", "file"}},
  };
  for (const Case& c : cases) {
    auto [body, type] = build_multipart("asr-1", "RIFFdata", "chunk.wav", c.words, c.punct,
                                        c.context ? &*c.context : nullptr);
    auto parts = parse(body, boundary_of(type));
    // Stops here on a failed parse, because the lines below dereference the optional.
    ASSERT_TRUE(parts) << body;
    std::vector<std::string> names;
    for (auto& p : *parts) names.push_back(p.name);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(parts->front().content, "asr-1");
    EXPECT_EQ(parts->back().content, "RIFFdata");
    EXPECT_EQ(parts->back().filename, "chunk.wav");
    EXPECT_NE(parts->back().headers.find("Content-Type: application/octet-stream"), std::string::npos);
    for (auto& p : *parts) {
      if (p.name == "response_format") {
        EXPECT_EQ(p.content, "verbose_json");
      } else if (p.name == "timestamp_granularities[]") {
        EXPECT_EQ(p.content, "word");
      } else if (p.name == "punctuate") {
        EXPECT_EQ(p.content, "true");
      } else if (p.name == "context") {
        EXPECT_EQ(p.content, " 会议 纪要 ");  // sent unchanged
      }
    }
  }
}

TEST(Multipart, FreshBoundaryPerBodyAndAbsentFromContent) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto [body, type] = build_multipart("m", "x", "chunk.wav", false, false, nullptr);
    seen.insert(boundary_of(type));
  }
  EXPECT_EQ(seen.size(), 20u);

  // File bytes that hold the boundary text of another body, a whole forged
  // part included, still come out unchanged.
  const std::string other = boundary_of(build_multipart("m", "", "f", false, false, nullptr).second);
  const std::string file = "\r\n--" + other + "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nevil\r\n--" +
                           other + "--\r\n" + "----quorvexDesktopBoundary";
  auto [body, type] = build_multipart("m", file, "chunk.wav", false, false, nullptr);
  const std::string b = boundary_of(type);
  EXPECT_EQ(file.find(b), std::string::npos);
  auto parts = parse(body, b);
  ASSERT_TRUE(parts);
  // If the reader had taken the forged delimiter for a real one, there would be more than two
  // parts.
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[1].content, file);
}

TEST(Multipart, BoundaryFoundInAnyPartIsDrawnAgain) {
  struct Case {
    std::string field_value, file, file_name;
  };
  // BND1 sits in the field value, then in the file bytes, then in the file name. Each place alone
  // must cause a second draw.
  const std::vector<Case> cases = {
      {"model-BND1", "data", "a.png"},
      {"m", "xxBND1yy", "a.png"},
      {"m", "data", "BND1.png"},
  };
  for (const Case& c : cases) {
    // A third draw would make at() throw, so endless redrawing ends the test instead of reading
    // past the list.
    std::vector<std::string> draws = {"BND1", "BND2"};
    size_t next = 0;
    MultipartPieces p = multipart_pieces({{"model", c.field_value}}, c.file, c.file_name,
                                         [&] { return draws.at(next++); });
    EXPECT_EQ(p.boundary, "BND2");
    EXPECT_EQ(next, 2u);
    auto parts = parse(p.head + c.file + p.tail, p.boundary);
    ASSERT_TRUE(parts);
    EXPECT_EQ((*parts)[1].content, c.file);
  }
}

TEST(Multipart, FileInPiecesKeepsTheBoundaryFromSpanningAJoin) {
  struct Case {
    std::vector<std::string_view> file;
    size_t draws;  // BND1 clashes when 2
  };
  // The pieces count as one run of bytes: "xxBN" and "D1yy" join to "xxBND1yy", which holds BND1
  // and needs two draws. An empty piece does not break a match, but "BN" and "xD1" join to
  // "BNxD1", where one draw is enough.
  const std::vector<Case> cases = {
      {{"RIFF", "data"}, 1},
      {{"xxBN", "D1yy"}, 2},
      {{"xxB", "N", "D1yy"}, 2},  // across a piece shorter than the boundary
      {{"B", "N", "D", "1"}, 2},
      {{"BND", "", "1"}, 2},
      {{"BN", "xD1"}, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> draws = {"BND1", "BND2"};
    size_t next = 0;
    MultipartPieces p = multipart_pieces({{"model", "m"}}, std::span<const std::string_view>(c.file), "chunk.wav",
                                         [&] { return draws.at(next++); });
    EXPECT_EQ(next, c.draws) << c.file[0];
    std::string file;
    for (std::string_view piece : c.file) file += piece;
    auto parts = parse(p.head + file + p.tail, p.boundary);
    ASSERT_TRUE(parts);
    EXPECT_EQ((*parts)[1].content, file);
  }
}

TEST(Multipart, FileNamesCannotLeaveTheirQuotes) {
  struct Case {
    std::string in, out;
  };
  // Quote, carriage return and line feed become %22, %0D and %0A; spaces, colons and non-ASCII
  // letters stay as they are. A raw quote would end the filename value early, and a raw line break
  // would start a new header line.
  const std::vector<Case> cases = {
      {"scan.png", "scan.png"},
      {"发票 2024.jpg", "发票 2024.jpg"},
      {"a\"b.png", "a%22b.png"},
      {"x.png\"\r\nContent-Type: text/html\r\n\r\n", "x.png%22%0D%0AContent-Type: text/html%0D%0A%0D%0A"},
      {"line\nfeed.png", "line%0Afeed.png"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quote_safe_file_name(c.in), c.out);
    MultipartPieces p = multipart_pieces({{"model", "ocr"}}, "IMG", c.in);
    auto parts = parse(p.head + "IMG" + p.tail, p.boundary);
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 2u);
    EXPECT_EQ((*parts)[1].filename, c.out);
    EXPECT_EQ((*parts)[1].content, "IMG");
    // Exactly the two header lines of a file part, whatever the name held.
    EXPECT_EQ((*parts)[1].headers,
              "Content-Disposition: form-data; name=\"file\"; filename=\"" + c.out +
                  "\"\r\nContent-Type: application/octet-stream");
  }
}

// The calls follow each other in a tight loop, so a boundary made from the clock alone could
// repeat.
TEST(Multipart, DiarizeBoundariesDifferWithinOneInstant) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string b = diarize_boundary();
    ASSERT_EQ(b.rfind("----quorvexDiarize", 0), 0u);
    // The prefix is 18 characters long, so at least 24 more must follow it.
    ASSERT_GE(b.size(), 18u + 16 + 8);
    seen.insert(b);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace

}  // namespace multipart_test
