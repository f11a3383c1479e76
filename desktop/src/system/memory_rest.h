#pragma once
// Memory handed back once the window is at rest.
//
// A font file is mapped whole and read where its glyphs are; the kernel maps
// a whole run of pages around each page read (64 KB on this machine), so a
// few hundred CJK glyphs leave about 10 MB of the two Noto CJK files resident
// although little of it is used again: their glyphs, once drawn, are cached
// by Qt. Those pages are clean copies of the file still held by the page
// cache, so dropping them from this process costs no disk read: a page read
// again faults back in.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tavorin_desktop::memory_rest {

// A mapping of /proc/self/maps: its address range.
struct Span {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
  bool operator==(const Span&) const = default;
};

// The mappings of font files in a text shaped like /proc/self/maps: private,
// read-only (nothing of them can have been written, so dropping their pages
// loses nothing), of a file whose name ends in .ttf, .ttc, .otf or .otc (any
// case). Lines it cannot read are skipped.
std::vector<Span> font_spans(std::string_view maps);

// Drops this process's pages of its font file mappings; returns the bytes
// of the spans advised. Call it on the thread that opens and closes the
// fonts (the UI thread): no font can then be unmapped, and something else
// mapped in its place, between reading the mappings and the advice.
std::size_t release_font_pages();

}  // namespace tavorin_desktop::memory_rest
