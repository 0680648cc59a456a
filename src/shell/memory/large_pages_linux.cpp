// The command-line program takes its memory from mimalloc, linked in place
// of the C library's malloc, out of an area the system backs with 2 MiB
// pages where it can. A large batch (a preview of 100,000 names, a rename
// of 10,000 files) then takes a few hundred page faults instead of tens of
// thousands, which on some virtual machines cost more than the batch's own
// work. Past the area, and wherever a step fails, mimalloc asks the system
// for ordinary memory as it would anyway.

#include <mimalloc.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace {

// Address space only: a page becomes memory when it is first written.
constexpr std::size_t kAreaSize = std::size_t{4} << 30;
// mimalloc hands out its area in blocks of this alignment; it is also a
// multiple of the large page size.
constexpr std::size_t kAreaAlignment = std::size_t{64} << 20;

bool give_mimalloc_large_pages() {
  const std::size_t reserved = kAreaSize + kAreaAlignment;
  void* mapped = mmap(nullptr, reserved, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapped == MAP_FAILED)
    return false;
  const auto first = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t start = (first + kAreaAlignment - 1) & ~(kAreaAlignment - 1);
  // The unaligned ends go back to the system.
  if (start > first)
    munmap(mapped, start - first);
  munmap(reinterpret_cast<void*>(start + kAreaSize), first + reserved - (start + kAreaSize));
  auto* area = reinterpret_cast<void*>(start);
  // Without large pages the area still serves, in ordinary ones.
  madvise(area, kAreaSize, MADV_HUGEPAGE);
  if (!mi_manage_os_memory(area, kAreaSize, /*is_committed=*/true, /*is_large=*/false,
                           /*is_zero=*/true, /*numa_node=*/-1)) {
    munmap(area, kAreaSize);
    return false;
  }
  return true;
}

// What was allocated before this file's initializer ran (by the C++
// runtime, among others) opened this thread's first segment, from which
// most small allocations of the main thread still come. mimalloc's
// segments are 32 MiB, aligned to their size; that one is advised too.
void advise_first_segment() {
  constexpr std::uintptr_t kSegmentSize = std::uintptr_t{32} << 20;
  void* probe = mi_malloc(1);
  const auto segment = reinterpret_cast<std::uintptr_t>(probe) & ~(kSegmentSize - 1);
  madvise(reinterpret_cast<void*>(segment), kSegmentSize, MADV_HUGEPAGE);
  mi_free(probe);
}

[[maybe_unused]] const bool kLargePages = [] {
  mi_option_enable(mi_option_large_os_pages);
  advise_first_segment();
  return give_mimalloc_large_pages();
}();

}  // namespace
