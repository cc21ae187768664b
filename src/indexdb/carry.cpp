// Carrying one change from the first copy to the second block by block, for a change that
// writes some block more than once (a renew flushes twice). Replayed on the second copy,
// such a change could be cut between its flushes with every block already carrying the new
// modification number, and the open would count the copies as equal while they differ.
// Carried, each block reaches the second copy once and final, so until the last one the
// second copy holds fewer blocks of the change than the first and the open completes it.
#include <algorithm>
#include <cstring>
#include <new>

#include "indexdb/io.h"
#include "indexdb/tree.h"

namespace volrec::idx {

namespace {

// The recorder of this thread's change in progress (one database belongs to one thread).
thread_local WriteRecorder* t_recorder = nullptr;

using ull = unsigned long long;

}  // namespace

WriteRecorder::WriteRecorder(const STOR_BTREE_MEM_T* tree) : tree_(tree), outer_(t_recorder) {
  t_recorder = this;
}

WriteRecorder::~WriteRecorder() { t_recorder = outer_; }

bool WriteRecorder::take(std::vector<uint64_t>* out) {
  std::sort(addrs_.begin(), addrs_.end());
  addrs_.erase(std::unique(addrs_.begin(), addrs_.end()), addrs_.end());
  out->swap(addrs_);
  return !failed_;
}

void note_write(const STOR_BTREE_MEM_T* tree, uint64_t addr) {
  for (WriteRecorder* r = t_recorder; r != nullptr; r = r->outer_) {
    if (r->tree_ != tree) continue;
    try {
      r->addrs_.push_back(addr);
    } catch (const std::bad_alloc&) {
      r->failed_ = true;
    }
  }
}

int carry_blocks(STOR_BTREE_MEM_T* from, STOR_BTREE_MEM_T* to, const std::vector<uint64_t>& addrs) {
  if (!may_change(to)) return -1;
  unsigned char buf[kBlockSize];
  for (uint64_t addr : addrs) {
    // Read back verified: what the first copy holds now is what the second must get.
    if (stor_btree_read_node(from, buf, addr) == -1) {
      db_log("read off(%llu) error.\n ", static_cast<ull>(addr));
      fail_change(to);
      return -1;
    }
    relocate_block(buf, block_type(buf), from->lStartOff, to->lStartOff);
    const uint64_t at = addr - from->lStartOff + to->lStartOff;
    if (stor_atomic_write(to->iFd, buf, kBlockSize, at) != static_cast<int>(kBlockSize)) {
      db_log("write off(%llu) error.\n ", static_cast<ull>(at));
      fail_change(to);
      return -1;
    }
  }
  if (stor_db_sync_data(to) != 0) {
    db_log("sync btree data error.\n");
    fail_change(to);
    return -1;
  }
  // The second copy now is the first: same head, same next modification number.
  discard_changes(to);
  if (reload_head(to) != 0) {
    fail_change(to);
    return -1;
  }
  to->lCurModifyId = from->lCurModifyId;
  to->iMode = 0;
  db_log("carried %llu blocks.\n", static_cast<ull>(addrs.size()));
  return 0;
}

}  // namespace volrec::idx
