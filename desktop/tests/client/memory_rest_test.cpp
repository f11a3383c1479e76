/*
 * Checks how font files' mappings are found in a process's memory map and how their resident pages
 * are given back. The first test passes a written listing to font_spans and compares the address
 * ranges. The second maps two real files with the same bytes, one of them named like a font, reads
 * both in, calls release_font_pages and measures the effect through /proc/self/smaps. Dropping
 * pages loses nothing here because the mappings are read-only and backed by a file, so the next
 * read fetches the bytes again.
 */
#include "desktop/src/system/memory_rest.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "testsupport/temp_home.h"

namespace tavorin_desktop::memory_rest::memory_rest_test {
namespace {

TEST(FontSpans, KeepsOnlyReadOnlyPrivateMappingsOfFontFiles) {
  // The path is the rest of the line, spaces included, and its extension is compared without
  // regard to case. A " (deleted)" suffix means the name no longer ends in a font extension, so
  // that mapping is left out. A range whose end lies before its start is skipped, as its size
  // would wrap around. The last line has no newline and must still be read.
  const std::string maps =
      "7f0000000000-7f0000010000 r--p 00000000 08:01 11 /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc\n"
      "7f0000010000-7f0000020000 r--p 00000000 08:01 12 /usr/share/fonts/truetype/dejavu/DejaVuSans.TTF\n"
      "7f0000020000-7f0000030000 r--p 00000000 08:01 13 /home/a/b c/Font Name.otf\n"
      "7f0000030000-7f0000040000 r--p 00000000 08:01 14 /x/y.OTC\n"
      // written or writable, shared, executable: left alone
      "7f0000040000-7f0000050000 rw-p 00000000 08:01 15 /x/rw.ttf\n"
      "7f0000050000-7f0000060000 r--s 00000000 08:01 16 /x/shared.ttf\n"
      "7f0000060000-7f0000070000 r-xp 00000000 08:01 17 /x/code.ttf\n"
      // not a font file
      "7f0000070000-7f0000080000 r--p 00000000 08:01 18 /usr/lib/libQt6Gui.so.6\n"
      "7f0000080000-7f0000090000 r--p 00000000 08:01 19 /var/cache/fontconfig/x.cache-8\n"
      "7f0000090000-7f00000a0000 r--p 00000000 08:01 20 /x/gone.ttf (deleted)\n"
      "7f00000a0000-7f00000b0000 r--p 00000000 00:00 0 \n"
      "7f00000b0000-7f00000c0000 r--p 00000000 00:00 0 [vvar]\n"
      // lines it cannot read
      "zz-7f00000d0000 r--p 00000000 08:01 21 /x/bad.ttf\n"
      "7f00000e0000-7f00000d0000 r--p 00000000 08:01 22 /x/backwards.ttf\n"
      "7f00000f0000 r--p\n"
      "\n"
      "7f0000100000-7f0000110000 r--p 00000000 08:01 23 /x/last.ttf";
  // Ranges that touch stay separate: the first four follow one another without a gap and still
  // give four spans.
  const std::vector<Span> want = {{0x7f0000000000, 0x7f0000010000},
                                  {0x7f0000010000, 0x7f0000020000},
                                  {0x7f0000020000, 0x7f0000030000},
                                  {0x7f0000030000, 0x7f0000040000},
                                  {0x7f0000100000, 0x7f0000110000}};
  EXPECT_EQ(font_spans(maps), want);
  EXPECT_TRUE(font_spans("").empty());
}

// The resident kB of the mapping that starts at `at`, from /proc/self/smaps.
long resident_kb(const void* at) {
  std::ifstream in("/proc/self/smaps");
  // The dash after the address ends the match, so a longer address with the same leading digits is
  // not taken for this one.
  const std::string start = [at] {
    std::ostringstream o;
    o << std::hex << reinterpret_cast<std::uintptr_t>(at) << '-';
    return o.str();
  }();
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    const std::string first = line.substr(0, line.find(' '));
    // Lines such as "Rss:" follow the header of their mapping. Their first word holds no dash and
    // has other letters than hex digits, so they are not taken for a header.
    const bool header = first.find('-') != std::string::npos &&
                        first.find_first_not_of("0123456789abcdef-") == std::string::npos;
    // Decided anew at each header, so the figure of the next mapping is never returned for this
    // one.
    if (header) inside = line.rfind(start, 0) == 0;
    if (inside && line.rfind("Rss:", 0) == 0) return std::stol(line.substr(4));
  }
  // Not found is -1 and not 0, so a mapping that is missing cannot pass for one whose pages are
  // gone.
  return -1;
}

// A file mapped as the font library maps one, read through: the font's pages go,
// the same bytes read back, and a mapping of another file keeps its pages.
TEST(ReleaseFontPages, DropsAFontFilesPagesAndLosesNothing) {
  quorvex::testing::TempDir dir;
  constexpr std::size_t kSize = 1 << 20;
  std::string bytes(kSize, '\0');
  // The pattern repeats every 251 bytes, which does not divide 4096, so neighbouring pages differ
  // and a page read back from the wrong place would show.
  for (std::size_t i = 0; i < kSize; ++i) bytes[i] = char(i * 131 % 251);
  auto map_file = [&](const char* name) {
    const std::string path = (dir.path() / name).string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is opened for mapping.
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    const int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    // PROT_READ with MAP_PRIVATE gives the "r--p" that font_spans looks for. The mapping stays
    // valid after the descriptor is closed.
    void* p = ::mmap(nullptr, kSize, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    EXPECT_NE(p, MAP_FAILED);
    return static_cast<const char*>(p);
  };
  const char* font = map_file("Some Font.ttc");
  const char* other = map_file("data.bin");
  auto read_all = [&](const char* p) {
    unsigned sum = 0;
    // One byte per 4096 is enough to bring each page in. The volatile read keeps the compiler from
    // leaving the access out.
    for (std::size_t i = 0; i < kSize; i += 4096) sum += static_cast<const volatile unsigned char*>(
                                                             reinterpret_cast<const unsigned char*>(p))[i];
    return sum;
  };
  const unsigned font_sum = read_all(font);
  read_all(other);
  ASSERT_GT(resident_kb(font), 0);
  ASSERT_GT(resident_kb(other), 0);

  // At least kSize and not exactly, as the process may have other font files mapped.
  EXPECT_GE(release_font_pages(), kSize);
  // Measured before the comparison below, since reading the bytes brings the pages back in.
  EXPECT_EQ(resident_kb(font), 0);
  EXPECT_GT(resident_kb(other), 0);
  EXPECT_EQ(std::memcmp(font, bytes.data(), kSize), 0);
  EXPECT_EQ(read_all(font), font_sum);

  ::munmap(const_cast<char*>(font), kSize);
  ::munmap(const_cast<char*>(other), kSize);
}

}  // namespace
}  // namespace tavorin_desktop::memory_rest
