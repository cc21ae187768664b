// Tree-level operations of the index database, shared by open, search, insert, delete and
// the self-check. They work on one copy (STOR_BTREE_MEM_T): verified block reads, stamped
// block writes, the per-level path cache with its cursor, and node editing at the cursor.
// All return 0 (or a byte count) on success and -1 on failure unless told otherwise.
#pragma once

#include <cstdint>
#include <vector>

#include "indexdb/format.h"
#include "volrec/indexdb.h"

namespace volrec {

// ---- Block I/O ---------------------------------------------------------------------------

// Reads the block at addr into buf (4096 bytes) and verifies its checksum and, for a node,
// that its key count fits the block. A region error sets status 2, a bad block status 3.
int stor_btree_read_node(STOR_BTREE_MEM_T* tree, unsigned char* buf, uint64_t addr);
// Stamps lModifyId and the checksum into buf and writes it at addr. Returns 4096 or -1
// (a write that did not take the whole block is a failure).
int stor_btree_write_node(STOR_BTREE_MEM_T* tree, unsigned char* buf, uint64_t addr);
// Like stor_btree_write_node but stores checksum 0: makes a block every read rejects.
int stor_btree_write_node_4_test(STOR_BTREE_MEM_T* tree, unsigned char* buf, uint64_t addr);
// Forces the copy's writes to the medium: 0 when that succeeded, else -1.
int stor_db_sync_data(STOR_BTREE_MEM_T* tree);

// ---- Path cache and cursor ---------------------------------------------------------------

int stor_btree_load_hierarchy_node(STOR_BTREE_MEM_T* tree, uint64_t addr);
int stor_btree_load_node_by_pos(STOR_BTREE_MEM_T* tree, uint64_t addr, int pos);
int stor_btree_erase_node_by_pos(STOR_BTREE_MEM_T* tree, int pos);
int stor_parent_btree(STOR_BTREE_MEM_T* tree);
// Writes every dirty path entry and a dirty head, then syncs.
int stor_btree_flush_hierarchy(STOR_BTREE_MEM_T* tree);

// ---- Node editing at the cursor ----------------------------------------------------------

void stor_memset_node_btree(unsigned char* node);
int stor_insert_node_btree(STOR_BTREE_MEM_T* tree, const unsigned char* group);
int stor_delete_node_btree(STOR_BTREE_MEM_T* tree);
int stor_move_key_to_spare_node(STOR_BTREE_MEM_T* tree, unsigned char* spare);

// ---- Positioning (search) ----------------------------------------------------------------

// Descends to the leaf (level -1) or to depth `level`; the cursor ends on the first key
// greater than `key` (encoded, 40 bytes).
int stor_locate_insert(STOR_BTREE_MEM_T* tree, const unsigned char* key, int level);
// Moves to the next node to the right on `level`: 0, -3 at the end of the level, -1.
int stor_btree_locate_level_next_node(STOR_BTREE_MEM_T* tree, int level);

// Puts the searched copy's cursor on the first key after the search key built from the
// arguments (start time 0): 0, -3 (no such key), -1.
int stor_locate_next_valid_key(STOR_DATABASE_T* db, const uint8_t* guid, uint32_t status,
                               uint32_t end, uint64_t key_id);

// ---- Free list ---------------------------------------------------------------------------

uint64_t stor_new_block_btree(STOR_BTREE_MEM_T* tree);
int stor_free_block_btree(STOR_BTREE_MEM_T* tree, uint64_t addr);

// ---- Changes -----------------------------------------------------------------------------

int stor_insert_btree(STOR_BTREE_MEM_T* tree, const unsigned char* group, int level);
int stor_atomic_insert(STOR_BTREE_MEM_T* tree, const STOR_BTREE_KEYGROUP_T* kg);
int stor_btree_insert_test(STOR_BTREE_MEM_T* tree, const STOR_BTREE_KEYGROUP_T* kg, int bump);
int stor_delete_btree(STOR_BTREE_MEM_T* tree, const STOR_BTREE_KEYGROUP_T* kg);
int stor_btree_rebuild(STOR_BTREE_MEM_T* tree);
int stor_atomic_delete(STOR_BTREE_MEM_T* tree, const STOR_BTREE_KEYGROUP_T* kg);

// ---- Open and close of one copy ----------------------------------------------------------

// Opens a copy read-only.
int stor_open_btree(const char* path, uint64_t start, STOR_BTREE_MEM_T* tree);
int stor_find_last_modify_node(STOR_BTREE_MEM_T* tree);
void stor_close_btree(STOR_BTREE_MEM_T* tree);
void stor_btree_convert_offset(unsigned char* block, uint32_t type, uint64_t src, uint64_t dst);
int stor_copy_btree(int src_fd, uint64_t src_start, int dst_fd, uint64_t dst_start, uint64_t count);

// ---- Sizing and creation -----------------------------------------------------------------

// Size in bytes of a tree for key_count keys (0 when it would not fit 64 bits).
uint64_t stor_get_Btree_size(uint64_t key_count, uint32_t* levels, uint64_t* blocks);
// Creates a tree; returns its end offset, all ones on failure.
uint64_t stor_init_btree(int fd, uint64_t start, uint64_t key_count, uint8_t disk_kind);

// ---- Printing ----------------------------------------------------------------------------

void stor_btree_print_node(STOR_BTREE_MEM_T* tree, uint64_t addr);
void stor_btree_print_buf(const unsigned char* node);
void stor_btree_print_key(const unsigned char* group);
void print_btree_key(const unsigned char* key);

}  // namespace volrec

namespace volrec::idx {

// Opens a copy read-only or for writing. On failure *bad_block (when given) tells whether the
// copy failed because one of its blocks failed its check (status 3 reached here), rather than
// because of its file, its head's identity or a read error. With shared_fd (read-only only)
// the copy is read through that descriptor instead of opening path, and never closes it.
int open_btree(const char* path, uint64_t start, STOR_BTREE_MEM_T* tree, bool writable,
               bool* bad_block = nullptr, int shared_fd = -1);
// stor_db_open, with both copies read through shared_fd when it is not -1.
int db_open(STOR_DATABASE_T* db, int shared_fd);
// Verifies a block read at addr of which `got` bytes arrived (the rest is zeroed first):
// checksum, and for a node its count. 0, or -1 with status 3.
int verify_block(STOR_BTREE_MEM_T* tree, unsigned char* buf, uint32_t got, uint64_t addr);
// Reads a node block (type 2) for a descent or a walk; any other kind is a bad block.
int read_tree_node(STOR_BTREE_MEM_T* tree, unsigned char* buf, uint64_t addr);
// Whether a block lies whole inside the copy's region, on a block boundary.
bool in_region(const STOR_BTREE_MEM_T* tree, uint64_t addr);
// Whether a verified block read at addr is a node (else status 3, with the message).
bool is_tree_node(STOR_BTREE_MEM_T* tree, const unsigned char* buf, uint64_t addr);
// Forgets every path entry (nothing is written) and rereads the head: after a failed
// change, so that no half-made change reaches the disk later.
void discard_changes(STOR_BTREE_MEM_T* tree);
// Whether a change may start on this copy: status 0 and opened for writing (messages
// otherwise).
bool may_change(STOR_BTREE_MEM_T* tree);
// Whether a change may start on the database: both copies may change (messages otherwise).
bool both_may_change(STOR_DATABASE_T* db);
// After a change failed on the first copy: searches read the second copy until reopened.
void first_copy_failed(STOR_DATABASE_T* db);
// Applies a change to the first copy and then the second: the order the open's two-copy
// decision relies on. Stops at a -1; returns the second copy's result.
int change_both(STOR_DATABASE_T* db, const STOR_BTREE_KEYGROUP_T* kg,
                int (*change)(STOR_BTREE_MEM_T*, const STOR_BTREE_KEYGROUP_T*), const char* what,
                const char* done);
// After a failed change: status 2 and the half-made change forgotten.
void fail_change(STOR_BTREE_MEM_T* tree);
// Reads and verifies the head block into struBTHead; 0 or -1.
int reload_head(STOR_BTREE_MEM_T* tree);
// Puts the cursor on slot `pos` of the active node.
void set_cursor(STOR_BTREE_MEM_T* tree, int32_t pos);
// Marks the active path entry dirty (when there is one).
void mark_active_dirty(STOR_BTREE_MEM_T* tree);
// The address of the active path entry's node (all ones when none).
uint64_t active_addr(const STOR_BTREE_MEM_T* tree);

// The copy every search reads.
STOR_BTREE_MEM_T* search_tree(STOR_DATABASE_T* db);

// Relocates the addresses of a block copied from a tree at src to one at dst and reseals
// it, silently (stor_btree_convert_offset is the same with its progress lines).
void relocate_block(unsigned char* block, uint32_t type, uint64_t src, uint64_t dst);

// While it lives, collects the address of every block written to `tree` on this thread:
// what one change wrote to the first copy, to be carried to the second.
class WriteRecorder {
 public:
  explicit WriteRecorder(const STOR_BTREE_MEM_T* tree);
  ~WriteRecorder();
  WriteRecorder(const WriteRecorder&) = delete;
  WriteRecorder& operator=(const WriteRecorder&) = delete;
  // The distinct addresses in ascending order; false when memory ran out while recording.
  bool take(std::vector<uint64_t>* out);

 private:
  friend void note_write(const STOR_BTREE_MEM_T* tree, uint64_t addr);
  const STOR_BTREE_MEM_T* tree_;
  WriteRecorder* outer_;
  std::vector<uint64_t> addrs_;
  bool failed_ = false;
};
// Called by every block write of a tree (head included).
void note_write(const STOR_BTREE_MEM_T* tree, uint64_t addr);

// Called by the open's scan of a copy: when it starts, for every block it verified, and when
// it ends (complete or not); they feed the PassableNodes recording on this thread, if any.
void note_scan_start(const STOR_BTREE_MEM_T* tree);
void note_scanned(const STOR_BTREE_MEM_T* tree, uint64_t addr, const unsigned char* block);
void note_scan_end(const STOR_BTREE_MEM_T* tree, bool complete);

// Gives `to` the blocks of `from` at the recorded addresses, each read back verified,
// relocated and written once, then syncs `to` and makes it forget its path and reread its
// head. 0, or -1 with `to` marked failed.
int carry_blocks(STOR_BTREE_MEM_T* from, STOR_BTREE_MEM_T* to, const std::vector<uint64_t>& addrs);

}  // namespace volrec::idx
