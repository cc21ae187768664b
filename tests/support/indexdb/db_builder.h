// Index database fixtures: a database in a fresh folder (INDEX00.bin and INDEX01.bin) or in
// one raw image with two tree offsets, keys with readable numbers, a builder that lays out a
// tree of an exact shape, and readers that describe what is on the disk (the shape of the
// tree, the free list, every key) without going through the library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/fs.h"
#include "writers/v20_disk_writer.h"  // make_guid, make_key
#include "volrec/indexdb.h"

namespace volrec::test {


// Key number n of an identifier: keys ascend with n (status 16, end time 1000 + n,
// lKeyId n * 0x100000, start time n).
STOR_BTREE_KEYGROUP_T key_n(uint64_t n, const std::vector<uint8_t>& guid = writers::make_guid(1));
// The number of a key made by key_n (from its lKeyId).
uint64_t key_number(const STOR_BTREE_KEY_T& k);

enum class DbForm { Folder, Image };

class TestDb {
 public:
  // Folder: INDEX00.bin and INDEX01.bin, both trees at 0. Image: "disk.img" holding both
  // trees, at start0 and start1.
  explicit TestDb(DbForm form = DbForm::Folder, uint64_t start0 = 0, uint64_t start1 = 0);

  const std::string& dir() const { return dir_->path(); }
  const std::string& path(int copy) const { return paths_[copy]; }
  uint64_t start(int copy) const { return starts_[copy]; }

  // A zero-filled database entry naming both copies, in the given open mode.
  STOR_DATABASE_T entry(uint32_t mode = STOR_DB_OPEN_READ) const;
  // stor_db_init for key_count keys (pauses of the creation are skipped).
  void create(uint64_t key_count) const;
  // Lays out both copies with the shape below (see build_tree); returns the key count.
  uint64_t build(uint64_t sized_for, const std::string& shape) const;

  // A database of the same form and offsets in a fresh folder, holding these copies' bytes.
  std::unique_ptr<TestDb> clone() const;

  // Opens db (filled by entry) and expects success.
  std::unique_ptr<STOR_DATABASE_T> open(uint32_t mode) const;

  // The bytes of one copy's tree region.
  writers::Bytes tree_bytes(int copy) const;
  // Both copies hold the same blocks (addresses relocated by the start offsets).
  bool copies_equal() const;

 private:
  std::unique_ptr<TempDir> dir_;
  std::string paths_[2];
  uint64_t starts_[2];
};

// Writes a tree at `start` of `path`, sized for `sized_for` keys, whose nodes have the
// given shape: a leaf is its key count, an internal node is its children in brackets, e.g.
// "[40 41]" (a root over two leaves) or "[[40 40] [40 40 40]]". Keys are key_n(0), key_n(1),
// ... from the leftmost leaf; separators are the smallest key of their right subtree. All
// blocks carry modification number 0; the unused blocks form the free list in address order.
// Returns the number of keys.
uint64_t build_tree(const std::string& path, uint64_t start, uint64_t sized_for, const std::string& shape);

// The shape of the tree on the disk, in the notation of build_tree ("-" for an empty tree);
// "!" marks a block that is not a node.
std::string tree_shape(const std::string& path, uint64_t start);
// Addresses of the free list from the head, in list order (at most lNodes entries).
std::vector<uint64_t> free_list(const std::string& path, uint64_t start);
// Blocks of the tree (lNodes of the head).
uint64_t tree_blocks(const std::string& path, uint64_t start);

// Rewrites a field of the block at `addr` and reseals the block's checksum for its kind.
void patch_u32(const std::string& path, uint64_t addr, size_t field, uint32_t value);
void patch_u64(const std::string& path, uint64_t addr, size_t field, uint64_t value);
// The address of the n-th leaf (0-based) in the order of the leaf chain of a copy.
uint64_t leaf_address(const std::string& path, uint64_t start, size_t n);

// The four changes of a database, with key_n keys: insert or delete `key`, or replace `old`
// by `key` with stor_db_renew or stor_db_renew_v2. Returns the change's result.
enum class Change { Insert, Delete, Renew, RenewV2 };
int apply_change(STOR_DATABASE_T* db, Change op, uint64_t key, uint64_t old = 0);

// Every key of the database in order, through stor_btree_get_key_by_db.
std::vector<STOR_BTREE_KEY_T> all_keys(STOR_DATABASE_T* db);
std::vector<uint64_t> all_key_numbers(STOR_DATABASE_T* db);

}  // namespace volrec::test
