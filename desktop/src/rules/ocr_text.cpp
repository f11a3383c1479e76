#include "desktop/src/rules/ocr_text.h"

#include <algorithm>
#include <array>
#include <vector>

#include "common/src/utf8.h"
#include "desktop/src/rules/i18n.h"

namespace tavorin_desktop::ocr_text {
namespace {

namespace utf8 = quorvex_common::utf8;

constexpr std::array<std::string_view, 8> kImageExtensions = {"png", "jpg",  "jpeg", "bmp",
                                                              "gif", "tif", "tiff", "webp"};

// The grid of one open table as a browser lays it out: rows, the columns
// reached so far, and per column how many further rows a rowspan keeps it
// taken.
struct Grid {
  size_t rows = 0;
  size_t cols = 0;
  std::vector<size_t> carry;     // rows still covered below the current one
  std::vector<bool> taken;       // columns of the current row already covered
  size_t cursor = 0;             // where the next cell of the current row goes
  bool in_row = false;

  size_t slots() const { return rows * cols; }
};

// Follows the tags through the grids they make; fails as soon as the tables
// grow beyond the budget.
class GridBudget {
 public:
  bool open_table() {
    if (open_.size() >= kMaxTableDepth) return false;
    open_.emplace_back();
    return true;
  }
  void close_table() {
    if (open_.empty()) return;
    closed_slots_ += open_.back().slots();
    open_.pop_back();
  }
  bool start_row() {
    if (open_.empty()) return true;  // a stray row outside every table draws nothing
    Grid& g = open_.back();
    g.rows += 1;
    g.cursor = 0;
    g.in_row = true;
    for (size_t c = 0; c < g.cols; ++c) {
      g.taken[c] = g.carry[c] > 0;
      if (g.carry[c] > 0) g.carry[c] -= 1;
    }
    return within();
  }
  void end_row() {
    if (!open_.empty()) open_.back().in_row = false;
  }
  bool cell(size_t rowspan, size_t colspan) {
    if (open_.empty()) return true;
    if (!open_.back().in_row && !start_row()) return false;
    Grid& g = open_.back();
    while (g.cursor < g.cols && g.taken[g.cursor]) ++g.cursor;
    const size_t end = g.cursor + colspan;  // both are at most a few thousand here
    if (end > g.cols) {
      // Every earlier row gets the new columns too: check before growing.
      if (end * g.rows + others(g) > kMaxTableSlots) return false;
      g.cols = end;
      g.carry.resize(end, 0);
      g.taken.resize(end, false);
    }
    for (size_t c = g.cursor; c < end; ++c) {
      g.taken[c] = true;
      g.carry[c] = std::max(g.carry[c], rowspan - 1);
    }
    g.cursor = end;
    return within();
  }

 private:
  size_t others(const Grid& except) const {
    size_t n = closed_slots_;
    for (const Grid& g : open_)
      if (&g != &except) n += g.slots();
    return n;
  }
  bool within() const {
    size_t n = closed_slots_;
    for (const Grid& g : open_) n += g.slots();
    return n <= kMaxTableSlots;
  }

  std::vector<Grid> open_;
  size_t closed_slots_ = 0;
};

// One `rowspan="N"` / `colspan="N"` token; the value saturates above the
// budget (a larger span cannot fit in any case).
bool span_token(std::string_view tok, size_t& rowspan, size_t& colspan) {
  size_t* target = nullptr;
  if (tok.starts_with("rowspan=\"")) {
    target = &rowspan;
  } else if (tok.starts_with("colspan=\"")) {
    target = &colspan;
  } else {
    return false;
  }
  std::string_view digits = tok.substr(9);
  if (digits.size() < 2 || digits.back() != '"') return false;
  digits.remove_suffix(1);
  size_t v = 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return false;
    v = std::min(v * 10 + size_t(ch - '0'), kMaxTableSlots + 1);
  }
  *target = std::max<size_t>(1, v);  // a span of 0 counts as 1
  return true;
}

// The attributes after "td": white-space separated span tokens, nothing else.
bool td_attributes(std::string_view rest, size_t& rowspan, size_t& colspan) {
  size_t pos = 0;
  size_t start = std::string_view::npos;
  auto flush = [&](size_t end) {
    if (start == std::string_view::npos) return true;
    const bool ok = span_token(rest.substr(start, end - start), rowspan, colspan);
    start = std::string_view::npos;
    return ok;
  };
  while (pos < rest.size()) {
    char32_t cp = 0;
    size_t len = 1;
    const bool decoded = utf8::decode(rest, pos, cp, len);
    if (decoded && utf8::is_white_space(cp)) {
      if (!flush(pos)) return false;
    } else if (start == std::string_view::npos) {
      start = pos;
    }
    pos += len;
  }
  return flush(rest.size());
}

// A tag name ends at white space or "/" (the ">" is already cut off): "<td
// rowspan=2>" is a cell, "<tdrowspan=2>" is some other tag.
bool td_name_ends(std::string_view tag) {
  if (tag.size() == 2) return true;
  if (tag[2] == '/') return true;
  char32_t cp = 0;
  size_t len = 1;
  return utf8::decode(tag, 2, cp, len) && utf8::is_white_space(cp);
}

}  // namespace

std::span<const std::string_view> image_extensions() { return kImageExtensions; }

bool is_image_file(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return false;
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;  // no extension; ".png" is a hidden file's name
  std::string ext = name.substr(dot + 1);
  if (ext.empty() || !utf8::valid(ext)) return false;
  for (char& ch : ext)
    if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
  return std::find(kImageExtensions.begin(), kImageExtensions.end(), ext) != kImageExtensions.end();
}

bool table_shaped(std::string_view segment) {
  const std::string_view t = utf8::trim(segment);
  if (!t.starts_with("<table>") || !t.ends_with("</table>")) return false;
  GridBudget grid;
  size_t pos = 0;
  while (pos < t.size()) {
    if (t[pos] != '<') {
      ++pos;
      continue;
    }
    const size_t close = t.find('>', pos + 1);
    if (close == std::string_view::npos) return false;
    const std::string_view tag = t.substr(pos + 1, close - pos - 1);
    pos = close + 1;
    bool ok = true;
    if (tag == "table") {
      ok = grid.open_table();
    } else if (tag == "/table") {
      grid.close_table();
    } else if (tag == "tr") {
      ok = grid.start_row();
    } else if (tag == "/tr") {
      grid.end_row();
    } else if (tag == "/td") {
    } else if (tag.starts_with("td") && td_name_ends(tag)) {
      size_t rowspan = 1, colspan = 1;
      ok = td_attributes(tag.substr(2), rowspan, colspan) && grid.cell(rowspan, colspan);
    } else {
      ok = false;
    }
    if (!ok) return false;
  }
  return true;
}

std::string busy_text(std::optional<std::chrono::steady_clock::duration> elapsed) {
  std::string text(i18n::tr("cap.ocr.busy"));
  if (!elapsed) return text;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(*elapsed).count();
  if (secs >= 1) text += " · " + std::to_string(secs) + "s";
  return text;
}

}  // namespace tavorin_desktop::ocr_text
