#include "desktop/src/system/start_heap.h"

#include <sys/mman.h>

#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

namespace tavorin_desktop::start_heap {

namespace {

// Below the allocator's threshold for mapping a block of its own (128 KB by
// default): each piece comes from the heap, after the one before.
constexpr std::size_t kPiece = std::size_t(96) << 10;

constexpr std::size_t kLargeFirst = std::size_t(8) << 20;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = false;
#endif

}  // namespace

std::optional<Range> reserve(std::size_t bytes) {
  if (kOwnAllocator || bytes < 2 * kPiece) return std::nullopt;
  {
    // A block mapped on its own and freed raises the allocator's threshold
    // for mapping to its size, as the first large image freed would: the
    // window's first pictures (its backing store among them) then come from
    // the heap set aside below, not from fresh mappings faulted in here.
    void* big = std::malloc(kLargeFirst);
    asm volatile("" : : "r"(big) : "memory");
    std::free(big);
  }
  std::vector<void*> pieces;
  pieces.reserve(bytes / kPiece);
  for (std::size_t i = 0; i < bytes / kPiece; ++i) {
    void* p = std::malloc(kPiece);
    if (!p) break;
    pieces.push_back(p);
  }
  // The first pieces may fill free blocks the heap already had; the rest
  // come from its end, one after the other: that run is what is set aside.
  std::size_t first = pieces.size();
  if (pieces.size() >= 2) {
    const auto at = [&](std::size_t i) { return reinterpret_cast<std::uintptr_t>(pieces[i]); };
    const std::uintptr_t stride = at(pieces.size() - 1) - at(pieces.size() - 2);
    if (at(pieces.size() - 1) > at(pieces.size() - 2) && stride >= kPiece && stride < 2 * kPiece) {
      first = pieces.size() - 2;
      while (first > 0 && at(first) > at(first - 1) && at(first) - at(first - 1) == stride) --first;
    }
  }
  std::optional<Range> run;
  if (first + 3 <= pieces.size()) {
    // The last piece shrinks to a small block kept for the life of the
    // process: with it the freed run stays a free block inside the heap
    // instead of joining the heap's end, which the allocator would give back
    // to the system on the spot.
    void* last = pieces.back();
    pieces.pop_back();
    void* kept = std::realloc(last, 16);
    if (kept == nullptr)
      std::free(last);
    else if (kept == last)
      run = Range{reinterpret_cast<std::uintptr_t>(pieces[first]), reinterpret_cast<std::uintptr_t>(last)};
  }
  for (void* p : pieces) std::free(p);
  if (!run) return std::nullopt;
  const std::uintptr_t page = 4096;
  const std::uintptr_t lo = (run->begin + page - 1) & ~(page - 1), hi = run->end & ~(page - 1);
  try {
    // The advice writes nothing: the allocator may already be cutting blocks
    // from the run while it works. A kernel without it leaves the faults
    // where they were.
    std::thread([lo, hi] { ::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_POPULATE_WRITE); }).detach();
  } catch (const std::system_error&) {
    // The pages then fault in as they are first used.
  }
  return run;
}

}  // namespace tavorin_desktop::start_heap
