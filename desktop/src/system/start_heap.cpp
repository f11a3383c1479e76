#include "desktop/src/system/start_heap.h"

#include <sys/mman.h>

#include <algorithm>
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

// Faults [lo, hi) in, front to back (the end the allocator cuts from first),
// a slice at a time. The advice writes nothing: the allocator may already be
// cutting blocks from the run while it works. On a virtual machine whose host
// keeps page tables of its own for the guest's, a page the advice brought in
// still costs the first access through this process's mapping a fault on the
// host (about 5 microseconds a page here, the first fill of the window's
// backing store several milliseconds); a read takes that fault here instead
// and writes nothing either. A kernel without the advice leaves every fault
// where it was: a read then would only map the shared zero page.
void fault_in(std::uintptr_t lo, std::uintptr_t hi) {
  constexpr std::uintptr_t kPage = 4096, kSlice = std::uintptr_t(256) << 10;
  for (std::uintptr_t at = lo; at < hi; at += kSlice) {
    const std::uintptr_t end = std::min(hi, at + kSlice);
    if (::madvise(reinterpret_cast<void*>(at), end - at, MADV_POPULATE_WRITE) != 0) return;
    for (std::uintptr_t p = at; p < end; p += kPage)
      (void)__atomic_load_n(reinterpret_cast<const volatile char*>(p), __ATOMIC_RELAXED);
  }
}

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
    std::thread([lo, hi] { fault_in(lo, hi); }).detach();
  } catch (const std::system_error&) {
    // The pages then fault in as they are first used.
  }
  return run;
}

}  // namespace tavorin_desktop::start_heap
