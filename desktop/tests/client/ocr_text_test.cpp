// Which files go to the OCR engine, which table blocks are drawn as tables,
// and the busy line.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "desktop/src/rules/i18n.h"
#include "desktop/src/rules/ocr_text.h"
#include "desktop/tests/client/lang_guard.h"

namespace ocr_text_test {

namespace {

namespace ocr_text = tavorin_desktop::ocr_text;
using namespace std::chrono_literals;

std::string rep(const std::string& unit, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += unit;
  return s;
}

TEST(IsImageFile, Cases) {
  struct Case {
    const char* path;
    bool want;
  } cases[] = {
      {"/tmp/scan.png", true},     {"/tmp/SCAN.PNG", true},      {"photo.JPG", true},
      {"a.jpeg", true},            {"a.bmp", true},              {"a.gif", true},
      {"a.tif", true},             {"a.TiFf", true},             {"a.webp", true},
      {"archive.tar.png", true},   {"/tmp/scan.pdf", false},     {"/tmp/scan", false},
      {"/tmp/scan.", false},       {"/tmp/.png", false},         {"/tmp/dir.png/scan", false},
      {"/tmp/scan.png.txt", false}, {"/tmp/scan.pngx", false},   {"/tmp/scan.svg", false},
      {"", false},                 {"/tmp/scan.p\xffg", false},  {"/tmp/扫描件.png", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ocr_text::is_image_file(c.path), c.want) << c.path;
}

TEST(TableShaped, AcceptsPlainTables) {
  const char* cases[] = {
      "<table></table>",
      "<table><tr><td>a</td><td>b</td></tr></table>",
      "<table><tr><td >a</td></tr></table>",
      "<table><tr><td colspan=\"2\">a</td></tr><tr><td>b</td><td>c</td></tr></table>",
      "<table><tr><td rowspan=\"3\" colspan=\"12\">a</td></tr></table>",
      "<table><tr><td\tcolspan=\"2\"\n rowspan=\"2\">a</td></tr></table>",
      // Entities and other text between tags are not looked at.
      "<table><tr><td>a&lt;b &amp; c > d</td></tr></table>",
      "<table><tr><td>&lt;script&gt;</td></tr></table>",
      // White space around the table is fine (Unicode white space included).
      "\n  <table><tr><td>1</td></tr></table>\t\u3000",
      // A table in a cell, within the nesting limit.
      "<table><tr><td><table><tr><td><table><tr><td>x</td></tr></table></td></tr></table></td></tr></table>",
  };
  for (const char* c : cases) EXPECT_TRUE(ocr_text::table_shaped(c)) << c;
}

TEST(TableShaped, RejectsEverythingElse) {
  const char* cases[] = {
      "",
      "plain text",
      "<table>",
      "<TABLE><tr><td>a</td></tr></TABLE>",
      "<table border=\"1\"><tr><td>a</td></tr></table>",
      "<table><tr><th>a</th></tr></table>",
      "<table><tr><TD>a</TD></tr></table>",
      "<table><tr class=\"x\"><td>a</td></tr></table>",
      "<table><tr ><td>a</td></tr></table>",
      "<table><tr><td colspan=2>a</td></tr></table>",
      "<table><tr><td colspan=\"\">a</td></tr></table>",
      "<table><tr><td colspan='2'>a</td></tr></table>",
      "<table><tr><td colspan=\"2x\">a</td></tr></table>",
      "<table><tr><td style=\"color:red\">a</td></tr></table>",
      "<table><tr><td onclick=\"x()\">a</td></tr></table>",
      "<table><tr><td/></tr></table>",
      // A tag name ends at white space or "/": these are no cells.
      "<table><tr><tdrowspan=\"2\">a</td></tr></table>",
      "<table><tr><tdcolspan=2>a</td></tr></table>",
      "<table><tr><tdx>a</td></tr></table>",
      "<table><tr><td>a<br>b</td></tr></table>",
      "<table><tr><td><></td></tr></table>",
      "<table><tr><td><x></td></tr></table>",
      // The cases a hostile or confused engine could send.
      "<table><tr><td><script>alert(1)</script></td></tr></table>",
      "<table><tr><td><a href=\"https://example.com\">link</a></td></tr></table>",
      "<table><tr><td><img src=\"file:///etc/passwd\"></td></tr></table>",
      "<table><tr><td><b>bold</b></td></tr></table>",
      "<table><tr><td><!-- note --></td></tr></table>",
      // A "<" in a cell opens a tag whose name is not accepted.
      "<table><tr><td>1 < 2</td></tr></table>",
      "<table><tr><td>a</td></tr></table><table",
      "<table><tr><td>a</td></tr></table> trailing",
      "leading <table><tr><td>a</td></tr></table>",
  };
  for (const char* c : cases) EXPECT_FALSE(ocr_text::table_shaped(c)) << c;
}

// Grids that would hold the UI thread for seconds (or hours) in Qt's table
// layout are refused.
TEST(TableShaped, RefusesTablesTooCostlyToLayOut) {
  auto nested = [](size_t depth) {
    std::string s;
    for (size_t i = 0; i < depth; ++i) s += "<table><tr><td>";
    s += "x";
    for (size_t i = 0; i < depth; ++i) s += "</td></tr></table>";
    return s;
  };
  EXPECT_TRUE(ocr_text::table_shaped(nested(ocr_text::kMaxTableDepth)));
  EXPECT_FALSE(ocr_text::table_shaped(nested(ocr_text::kMaxTableDepth + 1)));
  EXPECT_FALSE(ocr_text::table_shaped(nested(30)));
  // Siblings do not add depth.
  EXPECT_TRUE(ocr_text::table_shaped("<table><tr><td>" + rep("<table><tr><td>x</td></tr></table>", 20) +
                                     "</td></tr></table>"));

  auto grid = [](size_t rows, size_t cols, const std::string& cell = "<td>c</td>") {
    return "<table>" + rep("<tr>" + rep(cell, cols) + "</tr>", rows) + "</table>";
  };
  EXPECT_TRUE(ocr_text::table_shaped(grid(100, 50)));   // 5000 slots
  EXPECT_FALSE(ocr_text::table_shaped(grid(101, 50)));
  EXPECT_FALSE(ocr_text::table_shaped(grid(1, 1, "<td colspan=\"5001\">c</td>")));
  EXPECT_FALSE(ocr_text::table_shaped(grid(1, 1, "<td colspan=\"99999999999999999999999\">c</td>")));
  // A rowspan past the last row costs nothing (the layout clamps it).
  EXPECT_TRUE(ocr_text::table_shaped(grid(1, 1, "<td rowspan=\"100000\">c</td>")));
  // Cells spanning rows push the cells below to the right: 50 rows of one
  // cell 50 wide and 50 high make a grid of 50 x 2500.
  EXPECT_FALSE(ocr_text::table_shaped(grid(50, 1, "<td rowspan=\"50\" colspan=\"50\">c</td>")));
  EXPECT_TRUE(ocr_text::table_shaped(grid(50, 1, "<td rowspan=\"2\" colspan=\"2\">c</td>")));
  // One wide row widens every row of its table.
  EXPECT_FALSE(ocr_text::table_shaped("<table><tr><td colspan=\"1000\">w</td></tr>" + rep("<tr><td>c</td></tr>", 10) +
                                      "</table>"));
  // The budget covers all tables of the block together.
  EXPECT_FALSE(ocr_text::table_shaped("<table><tr><td>" + rep(grid(30, 30), 6) + "</td></tr></table>"));
}

TEST(OcrBusyText, ElapsedSecondsAfterTheFirst) {
  quorvex::testing::LangGuard en(true);
  const std::string busy = "Recognizing… (first model load can be slow)";
  struct Case {
    std::optional<std::chrono::steady_clock::duration> elapsed;
    std::string want;
  } cases[] = {
      {std::nullopt, busy},
      {0ms, busy},
      {999ms, busy},
      {1000ms, busy + " · 1s"},
      {65s + 400ms, busy + " · 65s"},
  };
  for (const auto& c : cases) EXPECT_EQ(ocr_text::busy_text(c.elapsed), c.want);
  quorvex::testing::LangGuard zh(false);
  EXPECT_EQ(ocr_text::busy_text(3s), "识别中…（首次加载模型可能较慢） · 3s");
}

}  // namespace

}  // namespace ocr_text_test
