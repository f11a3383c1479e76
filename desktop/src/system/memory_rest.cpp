/*
 * Finds the font files mapped into this process and tells the kernel to drop their resident pages.
 * The parsing half takes plain text and touches no memory; the releasing half feeds it the live
 * mapping table and advises each span that comes back. Nothing is kept between calls.
 */
#include "desktop/src/system/memory_rest.h"

#include <sys/mman.h>

#include <cctype>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

namespace tavorin_desktop::memory_rest {

namespace {

bool ends_with_font_suffix(std::string_view path) {
  if (path.size() < 4) return false;
  std::string ext(path.substr(path.size() - 4));
  // The cast matters because tolower is undefined for a negative char, which a UTF-8 byte can be.
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".ttf" || ext == ".ttc" || ext == ".otf" || ext == ".otc";
}

// Next space-separated field of `line` from `pos`, or empty at the end.
std::string_view field(std::string_view line, std::size_t& pos) {
  while (pos < line.size() && line[pos] == ' ') ++pos;
  const std::size_t start = pos;
  while (pos < line.size() && line[pos] != ' ') ++pos;
  return line.substr(start, pos - start);
}

bool hex(std::string_view s, std::uintptr_t& out) {
  if (s.empty()) return false;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 16);
  // The whole field must be consumed, so "7f1g" is rejected although its first three digits parse.
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

std::vector<Span> font_spans(std::string_view maps) {
  std::vector<Span> out;
  while (!maps.empty()) {
    const std::size_t nl = maps.find('\n');
    const std::string_view line = maps.substr(0, nl);
    maps = nl == std::string_view::npos ? std::string_view{} : maps.substr(nl + 1);
    // address perms offset dev inode path
    std::size_t pos = 0;
    const std::string_view range = field(line, pos);
    const std::string_view perms = field(line, pos);
    // Skips offset, device and inode. The path is then the rest of the line, not one more field,
    // so a file name with spaces stays whole.
    for (int i = 0; i < 3; ++i) field(line, pos);
    while (pos < line.size() && line[pos] == ' ') ++pos;
    const std::string_view path = line.substr(pos);
    // A removed file is listed as "/a/b.ttf (deleted)", which fails the suffix test and is
    // skipped.
    if (perms != "r--p" || path.empty() || path.front() != '/' || !ends_with_font_suffix(path)) continue;
    const std::size_t dash = range.find('-');
    Span s;
    // Refusing an end at or below the begin keeps the later length subtraction from wrapping
    // around.
    if (dash == std::string_view::npos || !hex(range.substr(0, dash), s.begin) ||
        !hex(range.substr(dash + 1), s.end) || s.end <= s.begin)
      continue;
    out.push_back(s);
  }
  return out;
}

std::size_t release_font_pages() {
  std::ifstream in("/proc/self/maps");
  if (!in) return 0;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t bytes = 0;
  for (const Span& s : font_spans(text)) {
    // Counts address range, not memory that was resident; a span the kernel refuses adds nothing.
    if (::madvise(reinterpret_cast<void*>(s.begin), s.end - s.begin, MADV_DONTNEED) == 0) bytes += s.end - s.begin;
  }
  return bytes;
}

}  // namespace tavorin_desktop::memory_rest
