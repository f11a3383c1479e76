#include "desktop/src/system/start_heap.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace tavorin_desktop::start_heap {
namespace {

// Pages of [begin, end) the process has in memory.
std::size_t resident_pages(const Range& r) {
  const std::uintptr_t page = 4096;
  const std::uintptr_t lo = (r.begin + page - 1) & ~(page - 1), hi = r.end & ~(page - 1);
  std::vector<unsigned char> in((hi - lo) / page);
  if (::mincore(reinterpret_cast<void*>(lo), hi - lo, in.data()) != 0) return 0;
  std::size_t n = 0;
  for (unsigned char c : in) n += c & 1;
  return n;
}

// The run set aside is free heap that the next allocations are cut from, and
// its pages come in without this thread touching them.
TEST(StartHeap, SetsAsideFreeHeapAndFaultsItIn) {
  constexpr std::size_t kBytes = std::size_t(8) << 20;
  const auto run = reserve(kBytes);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  EXPECT_FALSE(run) << "a sanitizer's allocator has no heap run to set aside";
  return;
#endif
  ASSERT_TRUE(run);
  EXPECT_GE(run->end - run->begin, kBytes / 2);
  const std::size_t pages = (run->end - run->begin) / 4096 - 1;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (resident_pages(*run) < pages && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(resident_pages(*run), pages);

  // Larger than any block a test process has freed before, smaller than the
  // run: only the run can hold it.
  void* p = std::malloc(std::size_t(3) << 20);
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  EXPECT_TRUE(at >= run->begin && at < run->end);
  std::free(p);
}

}  // namespace
}  // namespace tavorin_desktop::start_heap
