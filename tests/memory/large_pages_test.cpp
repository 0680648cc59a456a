// The release program's allocator set-up (src/shell/memory/large_pages_linux.cpp),
// linked here as it is into parvex: malloc is mimalloc's, the large-page
// area is reserved and serves large blocks, and memory comes back intact
// across sizes and threads. Built without the sanitizers, whose own
// allocator would stand in for mimalloc's.

#include <gtest/gtest.h>
#include <mimalloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::uintptr_t kAreaSize = std::uintptr_t{4} << 30;

struct Range {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
};

// The mappings of this process exactly as large as the area.
std::vector<Range> area_mappings() {
  std::vector<Range> found;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    Range r;
    char dash = 0;
    std::istringstream in(line);
    in >> std::hex >> r.begin >> dash >> r.end;
    if (r.end - r.begin == kAreaSize)
      found.push_back(r);
  }
  return found;
}

void fill(unsigned char* p, std::size_t size, unsigned seed) {
  for (std::size_t i = 0; i < size; i += 97)
    p[i] = static_cast<unsigned char>(seed + i);
}

bool intact(const unsigned char* p, std::size_t size, unsigned seed) {
  for (std::size_t i = 0; i < size; i += 97)
    if (p[i] != static_cast<unsigned char>(seed + i))
      return false;
  return true;
}

TEST(LargePages, MallocIsMimallocsAndLargeBlocksComeFromTheArea) {
  void* small = std::malloc(24);
  ASSERT_NE(small, nullptr);
  EXPECT_TRUE(mi_is_in_heap_region(small));
  std::free(small);

  const std::vector<Range> areas = area_mappings();
  ASSERT_EQ(areas.size(), 1u) << "the 4 GiB area is not mapped";
  auto* large = static_cast<unsigned char*>(std::malloc(std::size_t{40} << 20));
  ASSERT_NE(large, nullptr);
  const auto at = reinterpret_cast<std::uintptr_t>(large);
  EXPECT_GE(at, areas[0].begin);
  EXPECT_LT(at, areas[0].end);
  std::free(large);
}

TEST(LargePages, BlocksOfEverySizeKeepTheirBytesThroughRealloc) {
  for (std::size_t size : {std::size_t{1}, std::size_t{16}, std::size_t{4096}, std::size_t{1} << 20,
                           std::size_t{20} << 20, std::size_t{100} << 20}) {
    SCOPED_TRACE(size);
    auto* p = static_cast<unsigned char*>(std::malloc(size));
    ASSERT_NE(p, nullptr);
    fill(p, size, 7);
    auto* grown = static_cast<unsigned char*>(std::realloc(p, size * 2 + 1));
    ASSERT_NE(grown, nullptr);
    EXPECT_TRUE(intact(grown, size, 7));
    std::free(grown);
  }
}

TEST(LargePages, ThreadsAllocateAndFreeEachOthersBlocks) {
  constexpr int kBlocks = 20000;
  std::vector<std::vector<unsigned char*>> made(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&made, t] {
      for (int i = 0; i < kBlocks; ++i) {
        const std::size_t size = 8 + static_cast<std::size_t>(i % 300) * 8;
        auto* p = static_cast<unsigned char*>(std::malloc(size));
        fill(p, size, static_cast<unsigned>(t * 31 + i));
        made[static_cast<std::size_t>(t)].push_back(p);
      }
    });
  }
  for (auto& t : threads)
    t.join();
  threads.clear();
  // Each thread checks and frees the blocks the other made.
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&made, t] {
      const int other = 1 - t;
      int bad = 0;
      for (int i = 0; i < kBlocks; ++i) {
        const std::size_t size = 8 + static_cast<std::size_t>(i % 300) * 8;
        unsigned char* p = made[static_cast<std::size_t>(other)][static_cast<std::size_t>(i)];
        if (!intact(p, size, static_cast<unsigned>(other * 31 + i)))
          ++bad;
        std::free(p);
      }
      EXPECT_EQ(bad, 0);
    });
  }
  for (auto& t : threads)
    t.join();
}

}  // namespace
