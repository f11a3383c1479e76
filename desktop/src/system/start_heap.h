#pragma once
// The UI thread's heap for the start, its pages faulted in on another core.
//
// The first touch of each page of memory costs the thread that touches it a
// page fault, several microseconds apiece on a virtual machine: building and
// painting the first window takes some megabytes of fresh heap on the UI
// thread (widgets, texts, font tables, layouts), a few thousand faults while
// nothing else can happen. Setting a run of the heap aside at the very start
// and having a thread of its own fault it in moves that work to an idle core;
// the UI thread's next allocations are then cut from pages already there.
// What is still unused when the window rests is handed back with the rest of
// the free heap (`malloc_trim`).
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tavorin_desktop::start_heap {

struct Range {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
};

// Sets `bytes` of the allocator's heap aside as one free block (pieces the
// allocator hands out from its heap, freed together, with a small block kept
// after them so the run is not handed back to the system at once) and starts
// a thread that faults its pages in. Returns the run, or none when the pieces
// did not come in one run (another allocator, a sanitizer's): nothing is set
// aside then.
std::optional<Range> reserve(std::size_t bytes);

}  // namespace tavorin_desktop::start_heap
