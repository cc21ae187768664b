// Sizing a tree for a key count, creating one tree, and creating both copies of a database.
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "indexdb/io.h"
#include "runtime/posix_file.h"
#include "indexdb/tree.h"
#include "runtime/osal.h"

namespace volrec {

using idx::db_log;
using idx::kBlockSize;
using idx::kNone;
using ull = unsigned long long;

uint64_t stor_get_Btree_size(uint64_t key_count, uint32_t* levels, uint64_t* blocks) {
  db_log("per node keys(%d), min load keys(%d)\n", idx::kMaxGroups, idx::kMinLoad);
  // Every level gets as many blocks as it would have nodes if each held the minimum load.
  uint64_t n = key_count, sum = 0;
  uint32_t level = 0;
  while (n != 0) {
    ++level;
    n /= static_cast<uint64_t>(idx::kMinLoad);
    sum += n;
    db_log("level[%u] node (%llu)\n", level, static_cast<ull>(n));
  }
  const uint64_t total = sum + 3;  // the head and two spare blocks
  db_log("keyCount (%llu) total node (%llu) level (%u)\n", static_cast<ull>(key_count),
         static_cast<ull>(total), level);
  if (levels) *levels = level;
  if (blocks) *blocks = total;
  return total > ~0ull / kBlockSize ? 0 : total * kBlockSize;
}

uint64_t stor_init_btree(int fd, uint64_t start, uint64_t key_count, uint8_t disk_kind) {
  if (fd < 0) {
    db_log("input error.\n");
    return kNone;
  }
  if (key_count == 0) {
    // Sized for no key, a tree has no level to descend: a key inserted into it could never
    // be found again.
    db_log("key count 0: a tree must be sized for at least one key.\n");
    return kNone;
  }
  uint32_t levels = 0;
  uint64_t blocks = 0;
  const uint64_t size = stor_get_Btree_size(key_count, &levels, &blocks);
  if (size == 0 || size > ~0ull - start) {
    db_log("input error.\n");
    return kNone;
  }
  db_log("init btree begin...\n");
  STOR_BTREE_HEAD_T h = idx::fresh_head(start, levels, blocks, key_count);
  h.iCreateTime = static_cast<uint32_t>(std::time(nullptr));
  unsigned char block[kBlockSize];
  const bool slow = disk_kind == 4 || disk_kind == 5;
  for (uint64_t i = 0; i < blocks; ++i) {
    const uint64_t at = start + i * kBlockSize;
    // The head goes last: a creation cut short leaves a zero head, which no open accepts.
    if (i == 0)
      std::memset(block, 0, sizeof block);
    else
      idx::make_free_block(block, i == 1 ? kNone : at - kBlockSize,
                           i + 1 == blocks ? kNone : at + kBlockSize);
    if (stor_atomic_write(fd, block, kBlockSize, at) != static_cast<int>(kBlockSize)) {
      db_log("write error\n");
      return kNone;
    }
    if (slow || i % 1000 == 0) OSAL_Sleep(1000);
  }
  std::memset(block, 0, sizeof block);
  idx::encode_head(h, block);
  put_u32(block + idx::kOffCheckSum, stor_get_check_sum_by_type(block, idx::kTypeHead));
  if (stor_atomic_write(fd, block, kBlockSize, start) != static_cast<int>(kBlockSize)) {
    db_log("write error\n");
    return kNone;
  }
  if (runtime::file_sync(fd) != 0) {
    db_log("sync btree data error.\n");
    return kNone;
  }
  return start + size;
}

}  // namespace volrec

// ---- The C interface ----------------------------------------------------------------

using namespace volrec;

int stor_db_init(STOR_DATABASE_T* db, uint64_t key_count) {
  if (db == nullptr) {
    db_log("input error.\n");
    return -1;
  }
  if (key_count == 0) {  // refused before either copy is created
    db_log("key count 0: a tree must be sized for at least one key.\n");
    return -1;
  }
  for (auto& e : db->struTree) {
    e.szPath[sizeof e.szPath - 1] = '\0';
    int fd = runtime::file_open(e.szPath, O_RDWR | O_CREAT, 0666);
    if (fd < 0) {
      db_log("open %s error %d.\n", e.szPath, errno);
      return -1;
    }
    int result = 0;
    if (stor_init_btree(fd, e.lStartOff, key_count, e.struBtree.byDiskType) == kNone) {
      db_log("create btree error %llu\n", static_cast<ull>(kNone));
      result = -1;
    }
    runtime::file_close(fd);
    if (result == -1) return -1;
  }
  db_log("init db sucessfully\n");
  return 0;
}
