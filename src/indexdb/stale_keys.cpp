#include "indexdb/stale_keys.h"

#include <fcntl.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <new>

#include "indexdb/io.h"
#include "indexdb/tree.h"
#include "runtime/posix_file.h"

namespace volrec::idx {

namespace {

// Blocks read at once: the pass costs about what the open's own full scan costs.
constexpr uint64_t kChunkBlocks = 256;
// Block numbers are kept in 32 bits: a tree of 16 TiB is no tree a recorder wrote.
constexpr uint64_t kMostBlocks = 0xFFFFFFFFull;

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) runtime::file_close(fd);
  }
};

bool sound_node(const unsigned char* b) {
  return block_type(b) == kTypeNode && stor_get_check_sum_by_type(b, kTypeNode) == block_sum(b) &&
         node_shape_ok(b);
}

bool all_zero(const unsigned char* b, size_t from, size_t to) {
  return std::all_of(b + from, b + to, [](unsigned char c) { return c == 0; });
}

bool key_kind(uint32_t status) {
  return std::find(std::begin(kKeyKinds), std::end(kKeyKinds), status) != std::end(kKeyKinds);
}

class CopyPass {
 public:
  CopyPass(uint64_t start, const std::function<bool(const STOR_BTREE_KEY_T&)>& wanted, bool every_sound_leaf)
      : start_(start), wanted_(wanted), every_sound_leaf_(every_sound_leaf) {}

  // The block number a stored link names, or none when it names no block of the copy.
  uint64_t block_of(uint64_t addr) const {
    if (addr == kNone || addr <= start_ || (addr - start_) % kBlockSize != 0) return kNone;
    return (addr - start_) / kBlockSize;
  }

  // Block `n` (read in order from 1): its links when it is a sound node, and its candidates.
  bool take(uint64_t n, const unsigned char* b) {
    edge_begin_.push_back(edges_.size());
    if (every_sound_leaf_) {
      if (!sound_node(b) || !is_leaf(b)) return true;
      for (int32_t i = 0; i < key_count(b); ++i)
        if (!candidate(n, b, i)) return false;
      return true;
    }
    if (sound_node(b)) {
      const int32_t count = key_count(b);
      if (!is_leaf(b)) {
        link(left_node(b));
        for (int32_t i = 0; i < count; ++i) link(group_child(slot(b, i)));
      } else {
        link(sibling_node(b));
      }
      for (int32_t i = 0; i < count; ++i)
        if (!candidate(n, b, i)) return false;
      return true;
    }
    // A node's reserved bytes, still zero where the block kept its node bytes; a free
    // block's own links overwrote the count and the node's first link.
    if (!all_zero(b, kOffSiblingNode + 8, kOffSlots) || !all_zero(b, kBlockSize - 16, kBlockSize))
      return true;
    const unsigned char* previous = nullptr;
    bool leaf = false;
    for (int32_t i = 0; i < kMaxGroups; ++i) {
      const unsigned char* g = slot(b, i);
      const uint64_t child = group_child(g);
      const bool is_leaf_group = child == kNone;
      if (!is_leaf_group && block_of(child) == kNone) break;
      if (i == 0) leaf = is_leaf_group;
      if (is_leaf_group != leaf || !key_kind(key_status(group_key(g)))) break;
      if (previous != nullptr && compare_key_bytes(group_key(g), previous) <= 0) break;
      previous = group_key(g);
      if (!candidate(n, b, i)) return false;
    }
    return true;
  }

  // Keeps the candidates of blocks that no walk from the head's root and first leaf reaches.
  void finish(uint64_t blocks, const STOR_BTREE_HEAD_T& head, std::vector<StaleKey>* out) {
    edge_begin_.push_back(edges_.size());
    if (every_sound_leaf_) {
      out->insert(out->end(), found_.begin(), found_.end());
      return;
    }
    std::vector<bool> reached(blocks, false);
    std::vector<uint64_t> todo;
    auto reach = [&](uint64_t n) {
      if (n == kNone || n == 0 || n >= blocks || reached[n]) return;
      reached[n] = true;
      todo.push_back(n);
    };
    reach(block_of(head.lRootNode));
    reach(block_of(head.lFirstNode));
    while (!todo.empty()) {
      const uint64_t n = todo.back();
      todo.pop_back();
      // edge_begin_ holds block n's links at index n - 1 (block 0, the head, has none).
      for (size_t e = edge_begin_[n - 1]; e < edge_begin_[n]; ++e) reach(edges_[e]);
    }
    for (const StaleKey& k : found_)
      if (!reached[k.block]) out->push_back(k);
  }

 private:
  void link(uint64_t addr) { edges_.push_back(block_of(addr)); }

  bool candidate(uint64_t n, const unsigned char* b, int32_t i) {
    StaleKey k;
    k.key = decode_key(record_view<kKeySize>(group_key(slot(b, i))));
    if (!wanted_(k.key)) return true;
    k.block = n;
    k.offset = start_ + n * kBlockSize + kOffSlots + kGroupSize * static_cast<uint64_t>(i);
    try {
      found_.push_back(k);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  uint64_t start_;
  const std::function<bool(const STOR_BTREE_KEY_T&)>& wanted_;
  bool every_sound_leaf_;
  std::vector<size_t> edge_begin_;  // per block from 1: where its links start in edges_
  std::vector<uint64_t> edges_;     // block numbers, kNone for a link to no block
  std::vector<StaleKey> found_;
};

}  // namespace

int collect_stale_keys(const char* path, uint64_t start,
                       const std::function<bool(const STOR_BTREE_KEY_T&)>& wanted,
                       std::vector<StaleKey>* out, int shared_fd, bool every_sound_leaf) {
  if (path == nullptr || out == nullptr) return -1;
  FdCloser own{shared_fd >= 0 ? -1 : runtime::file_open(path, O_RDONLY, 0)};
  const int fd = shared_fd >= 0 ? shared_fd : own.fd;
  if (fd < 0) return -1;
  std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[kChunkBlocks * kBlockSize]);
  if (!buf) return -1;
  if (stor_atomic_read(fd, buf.get(), kBlockSize, start) != static_cast<int>(kBlockSize)) return -1;
  const unsigned char* h = buf.get();
  if (block_type(h) != kTypeHead || stor_get_check_sum_by_type(h, kTypeHead) != block_sum(h)) return -1;
  const STOR_BTREE_HEAD_T head = decode_head(record_view<kHeadSize>(h));
  if (head.iNodeSize != kBlockSize || head.lNodes == 0 || head.lNodes > kMostBlocks ||
      head.lNodes > (~0ull - start) / kBlockSize)
    return -1;

  try {
    CopyPass pass(start, wanted, every_sound_leaf);
    for (uint64_t n = 1; n < head.lNodes;) {
      const uint64_t count = std::min(kChunkBlocks, head.lNodes - n);
      const uint32_t want = static_cast<uint32_t>(count * kBlockSize);
      // A copy shorter than its head says is no tree whose reachable part can be told apart.
      if (stor_atomic_read(fd, buf.get(), want, start + n * kBlockSize) != static_cast<int>(want))
        return -1;
      for (uint64_t i = 0; i < count; ++i)
        if (!pass.take(n + i, buf.get() + i * kBlockSize)) return -1;
      n += count;
    }
    pass.finish(head.lNodes, head, out);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

}  // namespace volrec::idx
