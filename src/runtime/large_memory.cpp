#include "runtime/large_memory.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>

#include "runtime/mutex_lock.h"

namespace volrec::runtime {
namespace {

std::atomic<size_t> g_held{0};

// Never destroyed: searches still open when the library is unloaded give their blocks back
// after every other static is gone. What it keeps then goes with the process.
struct Kept {
  Kept() { OSAL_MutexCreate(&mutex, 0); }
  OSAL_MUTEX mutex;
  void* blocks[kKeptBlocks] GUARDED_BY(mutex) = {};
  size_t count GUARDED_BY(mutex) = 0;
  std::atomic<size_t> bytes{0};
};
Kept& kept() {
  static Kept* k = new Kept;
  return *k;
}

void* map_block() {
  // Mapped with room to align, the parts before and after the aligned block given back.
  const size_t mapped = 2 * kLargeBlock;
  void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const auto at = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (at + kLargeBlock - 1) & ~uintptr_t{kLargeBlock - 1};
  if (aligned > at) munmap(p, aligned - at);
  if (const size_t after = at + mapped - (aligned + kLargeBlock); after > 0)
    munmap(reinterpret_cast<void*>(aligned + kLargeBlock), after);
  auto* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  madvise(block, kLargeBlock, MADV_HUGEPAGE);  // a hint: refused, the block is plain memory
#endif
  return block;
}

}  // namespace

void* take_large_block() {
  void* block = nullptr;
  {
    Kept& k = kept();
    MutexLock lock(k.mutex);
    if (k.count > 0) {
      block = k.blocks[--k.count];
      k.bytes.fetch_sub(kLargeBlock, std::memory_order_relaxed);
    }
  }
  if (block == nullptr) block = map_block();
  if (block != nullptr) g_held.fetch_add(kLargeBlock, std::memory_order_relaxed);
  return block;
}

void give_large_block(void* block) {
  if (block == nullptr) return;
  g_held.fetch_sub(kLargeBlock, std::memory_order_relaxed);
  {
    Kept& k = kept();
    MutexLock lock(k.mutex);
    if (k.count < kKeptBlocks) {
      k.blocks[k.count++] = block;
      k.bytes.fetch_add(kLargeBlock, std::memory_order_relaxed);
      return;
    }
  }
  munmap(block, kLargeBlock);
}

size_t large_bytes_held() { return g_held.load(std::memory_order_relaxed); }
size_t large_bytes_kept() { return kept().bytes.load(std::memory_order_relaxed); }

}  // namespace volrec::runtime
