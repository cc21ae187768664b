#include "runtime/large_memory.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>

namespace volrec::runtime {
namespace {

std::atomic<size_t> g_held{0};

}  // namespace

void* map_large(size_t bytes) {
  if (bytes == 0 || bytes % kLargeBlock != 0 || bytes > SIZE_MAX - kLargeBlock) return nullptr;
  // Mapped with room to align, the parts before and after the aligned block given back.
  const size_t mapped = bytes + kLargeBlock;
  void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const auto at = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (at + kLargeBlock - 1) & ~uintptr_t{kLargeBlock - 1};
  if (aligned > at) munmap(p, aligned - at);
  if (const size_t after = at + mapped - (aligned + bytes); after > 0)
    munmap(reinterpret_cast<void*>(aligned + bytes), after);
  auto* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  madvise(block, bytes, MADV_HUGEPAGE);  // a hint: refused, the block is plain memory
#endif
  g_held.fetch_add(bytes, std::memory_order_relaxed);
  return block;
}

void unmap_large(void* block, size_t bytes) {
  if (block == nullptr) return;
  munmap(block, bytes);
  g_held.fetch_sub(bytes, std::memory_order_relaxed);
}

size_t large_bytes_held() { return g_held.load(std::memory_order_relaxed); }

}  // namespace volrec::runtime
