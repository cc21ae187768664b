// Opening and closing one copy, counting its modification numbers, and the two-copy
// decision of the database open: which copy holds the last change completely, and which
// blocks must be carried over (a read-write open) or which copy to read (a read-only one).
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "indexdb/io.h"
#include "runtime/posix_file.h"
#include "indexdb/tree.h"
#include "core/debug.h"
#include "runtime/osal.h"

namespace volrec {

using idx::db_log;
using idx::kBlockSize;
using idx::kNone;
using ull = unsigned long long;

namespace {

// Blocks read at once by the full scan of the open: large reads keep the scan close to the
// speed of a plain sequential read; each block is still verified on its own.
constexpr uint64_t kScanBlocks = 256;

bool slow_disk(const STOR_BTREE_MEM_T* t) { return t->byDiskType == 4 || t->byDiskType == 5; }

bool head_shape_ok(const STOR_BTREE_HEAD_T& h, uint64_t start) {
  if (std::memcmp(h.szMagic, idx::kMagic, sizeof idx::kMagic) != 0 ||
      std::memcmp(h.szVersion, idx::kVersion, sizeof idx::kVersion) != 0)
    return false;
  // What the rest of the database relies on before it reads anything else.
  if (h.iNodeType != idx::kTypeHead || h.iNodeSize != kBlockSize || h.lNodes == 0 ||
      h.iLevel > idx::kMaxLevels)
    return false;
  return h.lNodes <= (~0ull - start) / kBlockSize;
}

void release(STOR_BTREE_MEM_T* t) {
  if (t->bOwnsFd && t->iFd >= 0) runtime::file_close(t->iFd);
  t->iFd = -1;
  t->bOwnsFd = 0;
  delete[] t->pstruNodeList;
  t->pstruNodeList = nullptr;
  t->pstruActiveNode = nullptr;
  t->pstruKeyGroup = nullptr;
  t->pstruSavedKeyGroup = nullptr;
}

// One block of the reconciliation: carry block i of `from` over to `to` when the first copy's
// block i carries the interrupted change.
enum class Carry { Forward, Back };

int reconcile(STOR_DATABASE_T* db, Carry how) {
  STOR_BTREE_MEM_T* t1 = &db->struTree[0].struBtree;
  STOR_BTREE_MEM_T* t2 = &db->struTree[1].struBtree;
  if (t1->iFd < 0 || t2->iFd < 0 || t1->struBTHead.lNodes != t2->struBTHead.lNodes) {
    db_log("input error.\n");
    return -1;
  }
  const uint64_t s1 = t1->lStartOff, s2 = t2->lStartOff;
  // Forward: the blocks of the change both copies hold the number of. Back: every block of
  // the first copy newer than all of the second, whatever number it carries, so that no
  // block of an interrupted change survives its roll-back.
  const uint64_t newest = t1->lCurModifyId - 1, older_than = t2->lCurModifyId;
  const uint64_t n = t1->struBTHead.lNodes;
  unsigned char buf[kBlockSize];
  for (uint64_t i = 0; i < n; ++i) {
    std::memset(buf, 0, sizeof buf);
    const uint64_t o1 = s1 + i * kBlockSize, o2 = s2 + i * kBlockSize;
    if (stor_atomic_read(t1->iFd, buf, kBlockSize, o1) == -1) {
      db_log("read off(%llu) error.\n ", static_cast<ull>(o1));
      return -1;
    }
    const bool back = how == Carry::Back;
    const uint64_t id = idx::block_modify_id(buf);
    if (back ? id < older_than : id != newest) continue;
    if (back && stor_atomic_read(t2->iFd, buf, kBlockSize, o2) == -1) {
      db_log("read off(%llu) error.\n ", static_cast<ull>(o2));
      return -1;
    }
    const uint64_t at = back ? o1 : o2;
    stor_btree_convert_offset(buf, idx::block_type(buf), back ? s2 : s1, back ? s1 : s2);
    if (stor_atomic_write(back ? t1->iFd : t2->iFd, buf, kBlockSize, at) != static_cast<int>(kBlockSize)) {
      db_log("write off(%llu) error.\n ", static_cast<ull>(at));
      return -1;
    }
  }
  // The carried blocks must be on the medium before any later change relies on them, and
  // the rewritten copy's head in memory must be the one now on the disk.
  STOR_BTREE_MEM_T* written = how == Carry::Forward ? t2 : t1;
  if (stor_db_sync_data(written) != 0) {
    db_log("sync btree data error.\n");
    return -1;
  }
  if (idx::reload_head(written) != 0) {
    db_log("read btree head error.\n");
    return -1;
  }
  return 0;
}

const char* copy_name(int i) { return i == 0 ? "first" : "second"; }

// Gives the damaged copy every block of the sound one, each read back verified and written
// with its modification number kept, then syncs. Power lost at any point leaves the damaged
// copy holding, block by block, its own block or the sound copy's: the next open judges that
// as it judges any interrupted change, or repairs again while a block still fails its check.
int repair_from(STOR_DATABASE_T* db, int sound) {
  STOR_DB_TREE_T& src = db->struTree[sound];
  STOR_DB_TREE_T& dst = db->struTree[1 - sound];
  STOR_BTREE_MEM_T* from = &src.struBtree;
  const uint64_t n = from->struBTHead.lNodes, size = n * kBlockSize;
  // Both copies in one file or device: the copy must not reach into the sound tree.
  if (std::strcmp(src.szPath, dst.szPath) == 0 && dst.lStartOff < src.lStartOff + size &&
      src.lStartOff < dst.lStartOff + size) {
    db_log("repair would overlap the sound tree.\n");
    return -1;
  }
  if (size > ~0ull - dst.lStartOff) {
    db_log("input error.\n");
    return -1;
  }
  const int fd = runtime::file_open(dst.szPath, O_RDWR, 0);
  if (fd < 0) {
    db_log("open %s error %d.\n", dst.szPath, errno);
    return -1;
  }
  int result = 0;
  unsigned char buf[kBlockSize];
  for (uint64_t i = 0; i < n && result == 0; ++i) {
    const uint64_t at = dst.lStartOff + i * kBlockSize;
    if (stor_btree_read_node(from, buf, from->lStartOff + i * kBlockSize) == -1) {
      db_log("read off(%llu) error.\n ", static_cast<ull>(from->lStartOff + i * kBlockSize));
      result = -1;
    } else {
      idx::relocate_block(buf, idx::block_type(buf), from->lStartOff, dst.lStartOff);
      if (stor_atomic_write(fd, buf, kBlockSize, at) != static_cast<int>(kBlockSize)) {
        db_log("write off(%llu) error.\n ", static_cast<ull>(at));
        result = -1;
      }
    }
  }
  if (result == 0 && runtime::file_sync(fd) != 0) {
    db_log("sync btree data error.\n");
    result = -1;
  }
  runtime::file_close(fd);
  // The reads above went through the sound copy's checks: it is still the one to trust.
  from->iBtreeStatus = result == 0 ? 0 : from->iBtreeStatus;
  return result;
}

}  // namespace

int stor_find_last_modify_node(STOR_BTREE_MEM_T* tree) {
  if (tree == nullptr) {
    db_log("input error.\n");
    return -1;
  }
  const uint64_t n = tree->struBTHead.lNodes;
  const uint64_t chunk = n < kScanBlocks ? n : kScanBlocks;
  std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[chunk * kBlockSize]);
  if (!buf) {
    db_log("malloc error.\n");
    return -1;
  }
  uint64_t largest = 0, count = 0;
  idx::note_scan_start(tree);
  // Whatever ends the scan early, a recording of it is not kept.
  struct Ended {
    const STOR_BTREE_MEM_T* tree;
    bool complete = false;
    ~Ended() { idx::note_scan_end(tree, complete); }
  } ended{tree};
  for (uint64_t i = 0; i < n; i += chunk) {
    const uint64_t c = n - i < chunk ? n - i : chunk;
    const uint64_t addr = tree->lStartOff + i * kBlockSize;
    int got = stor_atomic_read(tree->iFd, buf.get(), static_cast<uint32_t>(c * kBlockSize), addr);
    if (got == -1) {
      db_log("read error.\n");
      tree->iBtreeStatus = 2;
      return -1;
    }
    for (uint64_t j = 0; j < c; ++j) {
      unsigned char* b = buf.get() + j * kBlockSize;
      const uint64_t before = j * kBlockSize;
      uint32_t here = static_cast<uint64_t>(got) <= before ? 0
                      : static_cast<uint64_t>(got) - before >= kBlockSize
                          ? kBlockSize
                          : static_cast<uint32_t>(static_cast<uint64_t>(got) - before);
      if (idx::verify_block(tree, b, here, addr + before) != 0) {
        db_log("read error.\n");
        return -1;
      }
      idx::note_scanned(tree, addr + before, b);
      const uint64_t id = idx::block_modify_id(b);
      if (id > largest) {
        largest = id;
        count = 1;
      } else if (id == largest) {
        ++count;
      }
      if (slow_disk(tree)) OSAL_Sleep(500);
    }
  }
  tree->lCurModifyId = largest + 1;
  tree->lModifyCount = count;
  ended.complete = true;
  return 0;
}

int stor_open_btree(const char* path, uint64_t start, STOR_BTREE_MEM_T* tree) {
  return idx::open_btree(path, start, tree, false);
}

void stor_close_btree(STOR_BTREE_MEM_T* tree) {
  if (tree == nullptr) {
    db_log("input error.\n");
    return;
  }
  tree->iBtreeStatus = 2;
  release(tree);
}

void stor_btree_convert_offset(unsigned char* block, uint32_t type, uint64_t src, uint64_t dst) {
  if (block == nullptr) {
    db_log("input error.\n");
    return;
  }
  std::printf("convert off src(%llx) dst(%llx)\n", static_cast<ull>(src), static_cast<ull>(dst));
  if (src == dst) {
    std::printf("tree startoff is equ [%llx, %llx],need't convert.\n", static_cast<ull>(src),
                static_cast<ull>(src));
    return;
  }
  auto sum = [&] { return get_u32(block + idx::kOffCheckSum); };
  if (type == idx::kTypeHead) {
    auto show = [&] {
      std::printf(
          "lFirstFreeNodeAddr:%llx\nlLastFreeNodeAddr :%llx\nlRootNode         :%llx\n"
          "lFirstNode        :%llx\niCheckSum         :%u\n",
          static_cast<ull>(get_u64(block + idx::kOffFirstFree)),
          static_cast<ull>(get_u64(block + idx::kOffLastFree)),
          static_cast<ull>(get_u64(block + idx::kOffRoot)),
          static_cast<ull>(get_u64(block + idx::kOffFirstNode)), sum());
    };
    show();
    std::puts("convert head to ==> ");
    idx::relocate_block(block, type, src, dst);
    show();
  } else if (type == idx::kTypeNode) {
    auto show = [&] {
      std::printf("lLeftNode:%llx\nlSiblingNode :%llx\niCheckSum         :%u\n",
                  static_cast<ull>(idx::left_node(block)), static_cast<ull>(idx::sibling_node(block)),
                  sum());
    };
    show();
    std::puts("convert node to ==> ");
    idx::relocate_block(block, type, src, dst);
    show();
  } else if (type == idx::kTypeFree) {
    auto show = [&] {
      std::printf("lNextNode:%llx\nlPreviousNode :%llx\niCheckSum         :%u\n",
                  static_cast<ull>(get_u64(block + idx::kOffNext)),
                  static_cast<ull>(get_u64(block + idx::kOffPrevious)), sum());
    };
    show();
    std::puts("convert free to ==> ");
    idx::relocate_block(block, type, src, dst);
    show();
  } else {
    db_log("!! have't this type(%d) node. \n", static_cast<int>(type));
  }
}

int stor_copy_btree(int src_fd, uint64_t src_start, int dst_fd, uint64_t dst_start, uint64_t count) {
  if (src_fd < 0 || dst_fd < 0) {
    db_log("input error.\n");
    return -1;
  }
  unsigned char buf[kBlockSize];
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t from = src_start + i * kBlockSize, at = dst_start + i * kBlockSize;
    std::memset(buf, 0, sizeof buf);
    if (stor_atomic_read(src_fd, buf, kBlockSize, from) == -1) {
      db_log("read off(%llx) error.\n ", static_cast<ull>(from));
      return -1;
    }
    stor_btree_convert_offset(buf, idx::block_type(buf), src_start, dst_start);
    if (stor_atomic_write(dst_fd, buf, kBlockSize, at) != static_cast<int>(kBlockSize)) {
      db_log("write off(%llx) error.\n ", static_cast<ull>(at));
      return -1;
    }
  }
  return 0;
}

}  // namespace volrec

namespace volrec::idx {

void relocate_block(unsigned char* block, uint32_t type, uint64_t src, uint64_t dst) {
  if (src == dst) return;
  auto move = [&](size_t at) {
    uint64_t v = get_u64(block + at);
    if (v != kNone) put_u64(block + at, v - src + dst);
  };
  if (type == kTypeHead) {
    for (size_t at : {kOffFirstFree, kOffLastFree, kOffRoot, kOffFirstNode}) move(at);
  } else if (type == kTypeNode) {
    move(kOffLeftNode);
    move(kOffSiblingNode);
    int32_t count = key_count(block);
    if (count > kMaxGroups) count = kMaxGroups;
    for (int32_t i = 0; i < count; ++i) move(kOffSlots + kGroupSize * static_cast<size_t>(i));
  } else if (type == kTypeFree) {
    move(kOffNext);
    move(kOffPrevious);
  } else {
    return;
  }
  put_u32(block + kOffCheckSum, stor_get_check_sum_by_type(block, type));
}

int open_btree(const char* path, uint64_t start, STOR_BTREE_MEM_T* tree, bool writable,
               bool* bad_block, int shared_fd) {
  if (bad_block != nullptr) *bad_block = false;
  if (path == nullptr || tree == nullptr || (shared_fd >= 0 && writable)) {
    db_log("input error.\n");
    return -1;
  }
  if (tree->bOwnsFd || tree->pstruNodeList != nullptr) release(tree);  // opened before
  tree->bWritable = writable ? 1 : 0;
  if (shared_fd >= 0) {
    tree->iFd = shared_fd;  // the caller's: read through, never closed here
  } else {
    tree->iFd = runtime::file_open(path, writable ? O_RDWR : O_RDONLY, 0);
    if (tree->iFd < 0) {
      db_log("open %s error %d.\n", path, errno);
      tree->iFd = -1;
      return -1;
    }
    tree->bOwnsFd = 1;
  }
  unsigned char buf[kBlockSize] = {};
  bool ok = false;
  if (stor_atomic_read(tree->iFd, buf, kBlockSize, start) == -1) {
    db_log("read error.\n");
  } else if (stor_get_check_sum_by_type(buf, block_type(buf)) != block_sum(buf)) {
    db_log("head Node checkSum error.\n");
    tree->iBtreeStatus = 3;
    if (bad_block != nullptr) *bad_block = true;
  } else if (tree->struBTHead = decode_head(record_view<kHeadSize>(buf)), !head_shape_ok(tree->struBTHead, start)) {
    db_log("BTree head error\n");
  } else if (tree->struBTHead.iHeadStatus == kHeadStatusRefused) {
    db_log("BTree status(%u) error\n", tree->struBTHead.iHeadStatus);
  } else {
    tree->lStartOff = start;
    tree->lEndOff = start + kBlockSize * tree->struBTHead.lNodes;
    tree->iBtreeStatus = 2;
    tree->pstruKeyGroup = tree->pstruSavedKeyGroup = tree->pstruActiveNode = nullptr;
    tree->iKeyPos = -1;
    tree->iSavedListPos = -1;
    tree->lCurChild = kNone;
    tree->iListPos = -1;
    tree->iMode = 0;
    tree->bHeadDirty = 0;
    tree->iLevelNum = static_cast<int32_t>(tree->struBTHead.iLevel);
    tree->pstruNodeList = new (std::nothrow) STOR_BTREE_PATH_T[tree->struBTHead.iLevel];
    if (tree->pstruNodeList == nullptr) {
      db_log("malloc error.\n");
    } else {
      for (uint32_t i = 0; i < tree->struBTHead.iLevel; ++i) {
        tree->pstruNodeList[i].lNodeId = kNone;
        tree->pstruNodeList[i].bDirty = 0;
        std::memset(tree->pstruNodeList[i].struNode, 0, kBlockSize);
      }
      if (stor_find_last_modify_node(tree) != 0) {
        db_log("find last modify node error.\n");
        // The scan starts from status 2; only a block failing its check leaves 3.
        if (bad_block != nullptr) *bad_block = tree->iBtreeStatus == 3;
      } else {
        ok = true;
      }
    }
  }
  if (!ok) {
    release(tree);
    return -1;
  }
  tree->iBtreeStatus = 0;
  db_log("open b+ tree sucessfully.\n");
  return 0;
}

}  // namespace volrec::idx

// ---- The C interface ----------------------------------------------------------------

using namespace volrec;

int stor_db_open(STOR_DATABASE_T* db) { return idx::db_open(db, -1); }

int volrec::idx::db_open(STOR_DATABASE_T* db, int shared_fd) {
  if (db == nullptr) {
    db_log("input error.\n");
    return -1;
  }
  if (db->iOpenMode != STOR_DB_OPEN_READ && db->iOpenMode != STOR_DB_OPEN_WRITE) {
    db_log("input error.\n");
    return -1;
  }
  const bool writable = db->iOpenMode == STOR_DB_OPEN_WRITE;
  db->iSearchTree = 0;
  bool failed[2] = {false, false}, bad_block[2] = {false, false};
  for (int i = 0; i < 2; ++i) {
    STOR_DB_TREE_T& e = db->struTree[i];
    e.szPath[sizeof e.szPath - 1] = '\0';
    if (idx::open_btree(e.szPath, e.lStartOff, &e.struBtree, writable, &bad_block[i], shared_fd) != 0) {
      db_log("open %s error\n", e.szPath);
      failed[i] = true;
    }
  }
  if (failed[0] || failed[1]) {
    // Power lost in the middle of a block write leaves that block failing its check. The
    // other copy, when it reads completely, is the whole state before or after the
    // interrupted change, as the copies are changed one after the other: a read-only open
    // serves every search from it, a read-write open first repairs the damaged copy from it.
    if (bad_block[0] && bad_block[1]) {
      HD_OutputDebug(HD_LOG_ERROR, "index database: both copies have a damaged block (%s, %s)",
                     db->struTree[0].szPath, db->struTree[1].szPath);
    }
    const int damaged = failed[0] ? 0 : 1;
    if ((failed[0] && failed[1]) || !bad_block[damaged]) {
      db_log("open btree error.\n");
      return -1;
    }
    if (!writable) {
      std::puts(damaged == 0 ? "first tree is damaged, skip it. second tree is ok."
                             : "second tree is damaged, skip it. first tree is ok.");
      db->iSearchTree = 1 - damaged;
      db_log("open db sucessfully\n");
      return 0;
    }
    STOR_DB_TREE_T& e = db->struTree[damaged];
    if (repair_from(db, 1 - damaged) != 0 ||
        idx::open_btree(e.szPath, e.lStartOff, &e.struBtree, true) != 0) {
      HD_OutputDebug(HD_LOG_ERROR, "index database: the %s copy has a damaged block and its repair from the %s copy failed (%s)",
                     copy_name(damaged), copy_name(1 - damaged), e.szPath);
      db_log("open btree error.\n");
      return -1;
    }
    HD_OutputDebug(HD_LOG_DEBUG, "index database: the %s copy had a damaged block, repaired from the %s copy (%s)",
                   copy_name(damaged), copy_name(1 - damaged), e.szPath);
  }
  STOR_BTREE_MEM_T* t1 = &db->struTree[0].struBtree;
  STOR_BTREE_MEM_T* t2 = &db->struTree[1].struBtree;
  if (t1->iBtreeStatus != 0 || t2->iBtreeStatus != 0) {
    db_log("one of two tree is error.\n");
    db_log("check consistency error\n");
    return -1;
  }
  db_log("first tree modify[%llu %llu]\n", static_cast<ull>(t1->lCurModifyId),
         static_cast<ull>(t1->lModifyCount));
  db_log("second tree modify[%llu %llu]\n", static_cast<ull>(t2->lCurModifyId),
         static_cast<ull>(t2->lModifyCount));
  const uint64_t m1 = t1->lCurModifyId, k1 = t1->lModifyCount;
  const uint64_t m2 = t2->lCurModifyId, k2 = t2->lModifyCount;
  if (m1 == m2 && k1 == k2) {
    db_log("both tree are ok. need't copy\n");
  } else if (m1 == m2 && k1 > k2) {
    std::puts("first tree is ok.");
    // A read-only open writes nothing: the first copy is whole and is what searches read.
    if (writable) {
      if (reconcile(db, Carry::Forward) != 0) {
        db_log("do consistency error\n");
        db_log("check consistency error\n");
        return -1;
      }
      t2->lModifyCount = k1;
    }
  } else if (m1 > m2) {
    std::puts("second tree is ok.");
    if (writable) {
      if (reconcile(db, Carry::Back) != 0) {
        db_log("do consistency error\n");
        db_log("check consistency error\n");
        return -1;
      }
      t1->lCurModifyId = m2;
      t1->lModifyCount = k2;
    } else {
      // The second copy still holds the state before the interrupted change.
      db->iSearchTree = 1;
    }
  } else {
    db_log("that stiuation should't happend!!\n");
    db_log("check consistency error\n");
    return -1;
  }
  db_log("open db sucessfully\n");
  return 0;
}

void stor_db_close(STOR_DATABASE_T* db) {
  if (db == nullptr) return;
  stor_close_btree(&db->struTree[0].struBtree);
  stor_close_btree(&db->struTree[1].struBtree);
}

int stor_db_repair(STOR_DATABASE_T* db, uint64_t key_count) {
  if (db == nullptr) {
    db_log("input error.\n");
    return -1;
  }
  uint32_t levels = 0;
  uint64_t blocks = 0;
  stor_get_Btree_size(key_count, &levels, &blocks);
  int fds[2] = {-1, -1};
  int result = 0;
  for (int i = 0; i < 2 && result == 0; ++i) {
    STOR_DB_TREE_T& e = db->struTree[i];
    e.szPath[sizeof e.szPath - 1] = '\0';
    fds[i] = runtime::file_open(e.szPath, O_RDWR | O_CREAT, 0666);
    if (fds[i] < 0) {
      db_log("open %s error %d.\n", e.szPath, errno);
      result = -1;
    }
  }
  if (result == 0) {
    const STOR_BTREE_MEM_T* t1 = &db->struTree[0].struBtree;
    const STOR_BTREE_MEM_T* t2 = &db->struTree[1].struBtree;
    db_log("btree status(%d %d).\n", static_cast<int>(t1->iBtreeStatus), static_cast<int>(t2->iBtreeStatus));
    int src = -1;
    if (t1->iBtreeStatus == 3 && t2->iBtreeStatus == 0) {
      std::puts("second tree is ok.");
      src = 1;
    } else if (t1->iBtreeStatus == 0 && t2->iBtreeStatus == 3) {
      std::puts("first tree is ok.");
      src = 0;
    } else {
      db_log("shouldn't happend that (%d %d).\n", static_cast<int>(t1->iBtreeStatus),
             static_cast<int>(t2->iBtreeStatus));
    }
    if (src >= 0) {
      const int dst = 1 - src;
      // The sound copy opened, so its own size is known: a key count that names another
      // size would copy too little, or write past the tree into whatever follows it.
      const uint64_t sound = db->struTree[src].struBtree.struBTHead.lNodes;
      if (sound != blocks) {
        db_log("repair key count %llu gives %llu blocks, the sound tree has %llu.\n",
               static_cast<ull>(key_count), static_cast<ull>(blocks), static_cast<ull>(sound));
        result = -1;
      } else if (stor_copy_btree(fds[src], db->struTree[src].lStartOff, fds[dst],
                                 db->struTree[dst].lStartOff, blocks) != 0 ||
                 runtime::file_sync(fds[dst]) != 0) {
        db_log("copy tree error.\n");
        result = -1;
      }
    }
    if (result == 0) db_log("repair db sucessfully\n");
  }
  for (int fd : fds)
    if (fd >= 0) runtime::file_close(fd);
  return result;
}
