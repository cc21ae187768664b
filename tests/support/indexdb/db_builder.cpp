/*
 * Writes index trees straight to disk in a chosen shape, reads them back as shapes, free lists or
 * raw blocks, and damages single fields, so that tests can set up and inspect states without the
 * library's own insert and delete. A tree is a run of kBlockSize blocks whose first block is the
 * head; the addresses stored in it are absolute file offsets. TestDb keeps two copies of such a
 * tree, in two files or at two offsets of one image, and hands them to the stor_db calls. Blocks
 * are sealed with a checksum after their last edit, and copies are compared with offsets and
 * checksums taken out.
 */
#include "support/indexdb/db_builder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <vector>

#include "indexdb/format.h"
#include "indexdb/tree.h"
#include "runtime/hooks.h"
#include "support/fs.h"

namespace volrec::test {

using idx::kBlockSize;
using idx::kNone;

// Both times and the id rise with n. Key 3 is made from 3, 1003 and 0x300000, and key_number gets
// the 3 back by dividing the id by 0x100000.
STOR_BTREE_KEYGROUP_T key_n(uint64_t n, const std::vector<uint8_t>& guid) {
  return make_key(guid, 16, static_cast<uint32_t>(n), static_cast<uint32_t>(1000 + n), n * 0x100000);
}

uint64_t key_number(const STOR_BTREE_KEY_T& k) { return k.lKeyId / 0x100000; }

// ---- Raw block access ------------------------------------------------------------------------

namespace {

Bytes read_block(int fd, uint64_t at) {
  Bytes b(kBlockSize, 0);
  // The buffer starts as zeros, so a read that ends early at the end of the file leaves a zero
  // tail, and a failed read gives a block of zeros instead of an exception.
  if (::pread(fd, b.data(), kBlockSize, static_cast<off_t>(at)) < 0) b.assign(kBlockSize, 0);
  return b;
}

class RawFile {
 public:
  RawFile(const std::string& path, int flags) : fd_(::open(path.c_str(), flags | O_CLOEXEC, 0644)) {
    // A throw here leaves no object behind, so the destructor runs only for a descriptor that was
    // opened.
    if (fd_ < 0) throw std::runtime_error("cannot open " + path);
  }
  ~RawFile() { ::close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

STOR_BTREE_HEAD_T read_head(int fd, uint64_t start) { return idx::decode_head(record_view<idx::kHeadSize>(read_block(fd, start).data())); }

// The checksum depends on the block's type and contents, so this must be the last change made
// before a block is written.
void seal(Bytes& b) {
  put_u32(b.data() + idx::kOffCheckSum, stor_get_check_sum_by_type(b.data(), idx::block_type(b.data())));
}

// The shape notation: a number is a leaf, brackets hold an internal node's children.
struct ShapeNode {
  int leaf_keys = -1;  // -1: internal
  std::vector<ShapeNode> children;
};

// Reads one node from position i and leaves i just after it, which lets the recursive calls for
// children carry on in the same string. "[2 [1 3]]" gives an internal node whose children are a
// leaf of 2 keys and an internal node over leaves of 1 and 3 keys. Text that is neither a bracket
// nor a number makes stoi throw.
ShapeNode parse_shape(const std::string& s, size_t& i) {
  while (i < s.size() && s[i] == ' ') ++i;
  ShapeNode n;
  if (i < s.size() && s[i] == '[') {
    ++i;
    for (;;) {
      while (i < s.size() && s[i] == ' ') ++i;
      if (i >= s.size()) throw std::invalid_argument("unclosed shape");
      if (s[i] == ']') {
        ++i;
        break;
      }
      n.children.push_back(parse_shape(s, i));
    }
    return n;
  }
  size_t used = 0;
  n.leaf_keys = std::stoi(s.substr(i), &used);
  i += used;
  return n;
}

}  // namespace

// Lays out the tree in memory, then writes it in one pass. For "[2 3]" block 0 is the head, block
// 1 the root, and blocks 2 and 3 the leaves with keys 0-1 and 2-4. The root's left node is block
// 2, and its single group repeats key 2 and points to block 3. The return value is the number of
// keys, here 5. sized_for sets how many blocks the tree has; a shape that needs more throws.
uint64_t build_tree(const std::string& path, uint64_t start, uint64_t sized_for, const std::string& shape) {
  size_t pos = 0;
  const ShapeNode root = parse_shape(shape, pos);
  uint32_t levels = 0;
  uint64_t blocks = 0;
  stor_get_Btree_size(sized_for, &levels, &blocks);
  std::map<uint64_t, Bytes> images;
  std::vector<uint64_t> leaves;
  // Block 0 is kept for the head. Keys are numbered in the order leaves are made, left to right,
  // which keeps them ascending across the tree.
  uint64_t next_block = 1, next_key = 0;
  auto alloc = [&] {
    if (next_block >= blocks) throw std::invalid_argument("shape does not fit the tree");
    return start + kBlockSize * next_block++;
  };
  // Returns the node's address and its smallest key group (child field set to the address).
  std::function<std::pair<uint64_t, Bytes>(const ShapeNode&)> make = [&](const ShapeNode& n) {
    // The address is taken before the children are made, so a parent lies before its whole
    // subtree.
    const uint64_t addr = alloc();
    Bytes img(kBlockSize, 0);
    stor_memset_node_btree(img.data());
    Bytes first(idx::kGroupSize, 0);
    if (n.leaf_keys >= 0) {
      for (int i = 0; i < n.leaf_keys; ++i) {
        idx::encode_group(key_n(next_key++), idx::slot(img.data(), i));
      }
      idx::set_key_count(img.data(), n.leaf_keys);
      if (n.leaf_keys > 0) std::memcpy(first.data(), idx::slot(img.data(), 0), idx::kGroupSize);
      leaves.push_back(addr);
    } else {
      // A node with c children holds c - 1 groups: the first child hangs on the left node field,
      // and each later one on a group that repeats the smallest key beneath it.
      int32_t count = 0;
      for (size_t c = 0; c < n.children.size(); ++c) {
        auto [child, child_first] = make(n.children[c]);
        if (c == 0) {
          idx::set_left_node(img.data(), child);
          // The smallest key of the leftmost child is also the smallest of this whole subtree, so
          // it is passed up for the parent to use.
          first = child_first;
        } else {
          idx::set_group_child(child_first.data(), child);
          std::memcpy(idx::slot(img.data(), count++), child_first.data(), idx::kGroupSize);
        }
      }
      idx::set_key_count(img.data(), count);
    }
    images[addr] = img;
    return std::make_pair(addr, first);
  };
  // The shape "0" means a tree without a root, so no node is allocated; a 0 inside brackets still
  // makes an empty leaf.
  const uint64_t root_addr = root.leaf_keys == 0 ? kNone : make(root).first;
  // Leaves were recorded left to right, so linking each to the next gives the chain in key order;
  // the last one ends with kNone.
  for (size_t i = 0; i < leaves.size(); ++i)
    idx::set_sibling_node(images[leaves[i]].data(), i + 1 < leaves.size() ? leaves[i + 1] : kNone);

  RawFile f(path, O_RDWR | O_CREAT);
  STOR_BTREE_HEAD_T h = idx::fresh_head(start, levels, blocks, sized_for);
  h.lRootNode = root_addr;
  h.lFirstNode = leaves.empty() ? kNone : leaves.front();
  // The unused blocks form one run behind the nodes. With 10 blocks and 3 nodes, blocks 4 to 9 are
  // free and the list starts at block 4; when every block is used, both ends of the list are
  // kNone.
  h.lFirstFreeNodeAddr = next_block < blocks ? start + kBlockSize * next_block : kNone;
  if (next_block == blocks) h.lLastFreeNodeAddr = kNone;
  Bytes head(kBlockSize, 0);
  idx::encode_head(h, head.data());
  images[start] = head;
  for (uint64_t b = next_block; b < blocks; ++b) {
    const uint64_t at = start + kBlockSize * b;
    Bytes fb(kBlockSize, 0);
    idx::make_free_block(fb.data(), b == next_block ? kNone : at - kBlockSize,
                         b + 1 == blocks ? kNone : at + kBlockSize);
    images[at] = fb;
  }
  // Sealing waits until here because the leaves got their sibling links after they were built, and
  // an earlier checksum would no longer match.
  for (auto& [at, img] : images) {
    seal(img);
    if (::pwrite(f.fd(), img.data(), kBlockSize, static_cast<off_t>(at)) != static_cast<ssize_t>(kBlockSize))
      throw std::runtime_error("cannot write " + path);
  }
  return next_key;
}

// Writes the tree in the notation build_tree reads, so a test can compare strings: a tree built
// from "[2 3]" reads back as "[2 3]". A tree without a root gives "-", and a block that is not a
// well-formed node shows as "!" in its place.
std::string tree_shape(const std::string& path, uint64_t start) {
  RawFile f(path, O_RDONLY);
  const STOR_BTREE_HEAD_T h = read_head(f.fd(), start);
  if (h.lRootNode == kNone) return "-";
  uint64_t budget = h.lNodes;
  std::function<std::string(uint64_t)> show = [&](uint64_t addr) -> std::string {
    if (budget-- == 0) return "!";
    const Bytes b = read_block(f.fd(), addr);
    if (idx::block_type(b.data()) != idx::kTypeNode || !idx::node_shape_ok(b.data())) return "!";
    if (idx::is_leaf(b.data())) return std::to_string(idx::key_count(b.data()));
    std::string s(1, '[');
    // The left node comes before the groups because its keys are the smallest; this is the order
    // in which parse_shape lists children.
    s += show(idx::left_node(b.data()));
    for (int32_t i = 0; i < idx::key_count(b.data()); ++i) {
      s += ' ';
      s += show(idx::group_child(idx::slot(b.data(), i)));
    }
    s += ']';
    return s;
  };
  return show(h.lRootNode);
}

std::vector<uint64_t> free_list(const std::string& path, uint64_t start) {
  RawFile f(path, O_RDONLY);
  const STOR_BTREE_HEAD_T h = read_head(f.fd(), start);
  std::vector<uint64_t> out;
  // The size limit ends the walk when damaged links form a loop. An address is recorded before its
  // block is checked, so a link to a block that is not free appears as the last entry.
  for (uint64_t a = h.lFirstFreeNodeAddr; a != kNone && out.size() < h.lNodes;) {
    out.push_back(a);
    const Bytes b = read_block(f.fd(), a);
    if (idx::block_type(b.data()) != idx::kTypeFree) break;
    a = get_u64(b.data() + idx::kOffNext);
  }
  return out;
}

namespace {

// Changes one block in place and seals it again, so that a test meets the altered field itself and
// not a checksum mismatch.
template <class Put>
void patch(const std::string& path, uint64_t addr, Put put) {
  RawFile f(path, O_RDWR);
  Bytes b = read_block(f.fd(), addr);
  put(b.data());
  seal(b);
  if (::pwrite(f.fd(), b.data(), kBlockSize, static_cast<off_t>(addr)) != static_cast<ssize_t>(kBlockSize))
    throw std::runtime_error("cannot patch " + path);
}

}  // namespace

void patch_u32(const std::string& path, uint64_t addr, size_t field, uint32_t value) {
  patch(path, addr, [&](unsigned char* b) { put_u32(b + field, value); });
}

void patch_u64(const std::string& path, uint64_t addr, size_t field, uint64_t value) {
  patch(path, addr, [&](unsigned char* b) { put_u64(b + field, value); });
}

// Follows the sibling chain from the first leaf, with n counted from 0. A chain with n leaves or
// fewer gives kNone.
uint64_t leaf_address(const std::string& path, uint64_t start, size_t n) {
  RawFile f(path, O_RDONLY);
  const STOR_BTREE_HEAD_T h = read_head(f.fd(), start);
  uint64_t a = h.lFirstNode;
  for (size_t i = 0; i < n && a != kNone; ++i) a = idx::sibling_node(read_block(f.fd(), a).data());
  return a;
}

uint64_t tree_blocks(const std::string& path, uint64_t start) {
  RawFile f(path, O_RDONLY);
  return read_head(f.fd(), start).lNodes;
}

// ---- TestDb ----------------------------------------------------------------------------------

TestDb::TestDb(DbForm form, uint64_t start0, uint64_t start1) : dir_(std::make_unique<TempDir>()) {
  // The folder form has one file per copy, each tree at offset 0, and ignores the start arguments.
  // The image form puts both trees in one file, so the starts must lie at least a whole tree
  // apart.
  if (form == DbForm::Folder) {
    paths_[0] = dir_->path() + "//INDEX00.bin";
    paths_[1] = dir_->path() + "//INDEX01.bin";
    starts_[0] = starts_[1] = 0;
  } else {
    paths_[0] = paths_[1] = dir_->file("disk.img");
    starts_[0] = start0;
    starts_[1] = start1;
  }
}

namespace {

// Copies a file's data regions only, so that a sparse image stays sparse (and cheap: the
// crash sweeps clone a database for every step).
void copy_sparse(const std::string& from, const std::string& to) {
  RawFile in(from, O_RDONLY);
  RawFile out(to, O_WRONLY | O_CREAT | O_TRUNC);
  const off_t size = ::lseek(in.fd(), 0, SEEK_END);
  std::vector<unsigned char> buf(1 << 16);
  for (off_t at = 0; at < size;) {
    // SEEK_DATA fails when only a hole is left, which ends the copy. The end of the file counts as
    // a hole, so the SEEK_HOLE below finds an end for the last region too.
    const off_t data = ::lseek(in.fd(), at, SEEK_DATA);
    if (data < 0) break;
    const off_t hole = ::lseek(in.fd(), data, SEEK_HOLE);
    for (off_t p = data; p < hole;) {
      const ssize_t n = ::pread(in.fd(), buf.data(), std::min<off_t>(hole - p, static_cast<off_t>(buf.size())), p);
      if (n <= 0 || ::pwrite(out.fd(), buf.data(), static_cast<size_t>(n), p) != n)
        throw std::runtime_error("copy of " + from + " failed");
      // A read may return less than was asked for, so the position moves on by what was copied.
      p += n;
    }
    at = hole;
  }
  // Gives the copy its full length when the source ends in a hole, which the loop never writes.
  if (::ftruncate(out.fd(), size) != 0) throw std::runtime_error("copy of " + from + " failed");
}

}  // namespace

std::unique_ptr<TestDb> TestDb::clone() const {
  // The form is not stored: equal paths mean both trees share one image, which is then copied only
  // once. The new object has its own temporary folder, so changes to the clone do not reach this
  // database.
  const DbForm form = paths_[0] == paths_[1] ? DbForm::Image : DbForm::Folder;
  auto t = std::make_unique<TestDb>(form, starts_[0], starts_[1]);
  copy_sparse(paths_[0], t->paths_[0]);
  if (paths_[1] != paths_[0]) copy_sparse(paths_[1], t->paths_[1]);
  return t;
}

STOR_DATABASE_T TestDb::entry(uint32_t mode) const {
  STOR_DATABASE_T db;
  std::memset(&db, 0, sizeof db);
  for (int i = 0; i < 2; ++i) {
    std::snprintf(db.struTree[i].szPath, sizeof db.struTree[i].szPath, "%s", paths_[i].c_str());
    db.struTree[i].lStartOff = starts_[i];
  }
  db.iOpenMode = mode;
  return db;
}

void TestDb::create(uint64_t key_count) const {
  runtime::Hooks hooks;
  // Waits requested through this hook return at once, so they cost the test no time; the hooks
  // apply only within this call.
  hooks.sleep = [](unsigned) {};
  runtime::ScopedHooks scoped(hooks);
  STOR_DATABASE_T db = entry();
  if (stor_db_init(&db, key_count) != 0) throw std::runtime_error("stor_db_init failed");
}

uint64_t TestDb::build(uint64_t sized_for, const std::string& shape) const {
  uint64_t n = build_tree(paths_[0], starts_[0], sized_for, shape);
  // Both copies get the same shape and so the same keys; the count from the first stands for both.
  build_tree(paths_[1], starts_[1], sized_for, shape);
  return n;
}

std::unique_ptr<STOR_DATABASE_T> TestDb::open(uint32_t mode) const {
  auto db = std::make_unique<STOR_DATABASE_T>(entry(mode));
  if (stor_db_open(db.get()) != 0) throw std::runtime_error("stor_db_open failed");
  return db;
}

Bytes TestDb::tree_bytes(int copy) const {
  RawFile f(paths_[copy], O_RDONLY);
  // The length comes from the copy's own head, so a damaged head changes how much is returned.
  const uint64_t blocks = read_head(f.fd(), starts_[copy]).lNodes;
  Bytes out;
  for (uint64_t i = 0; i < blocks; ++i) {
    Bytes b = read_block(f.fd(), starts_[copy] + i * kBlockSize);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

namespace {

// A block with its addresses made relative to the tree start and no checksum, so blocks of
// two copies at different offsets compare equal when they hold the same thing. Each copy
// takes its own creation time when it is made, a second apart on a slow machine: the head's
// creation time is left out too.
void normalise(unsigned char* b, uint64_t start) {
  auto rel = [&](size_t at) {
    // With a start of 0x100000, the address 0x101000 becomes 0x1000. kNone is not an address and
    // stays as it is, so a missing link never equals a real one by subtraction.
    uint64_t v = get_u64(b + at);
    if (v != kNone) put_u64(b + at, v - start);
  };
  // The checksum covers the absolute addresses and the creation time, so it would differ between
  // copies that otherwise agree.
  put_u32(b + idx::kOffCheckSum, 0);
  switch (idx::block_type(b)) {
    case idx::kTypeHead:
      for (size_t at : {idx::kOffFirstFree, idx::kOffLastFree, idx::kOffRoot, idx::kOffFirstNode}) rel(at);
      put_u32(b + idx::kOffCreateTime, 0);
      break;
    case idx::kTypeNode:
      rel(idx::kOffLeftNode);
      rel(idx::kOffSiblingNode);
      // The second bound keeps a damaged key count from leading past the block's slots; a negative
      // count runs no step.
      for (int32_t i = 0; i < idx::key_count(b) && i < idx::kMaxGroups; ++i)
        rel(idx::kOffSlots + idx::kGroupSize * static_cast<size_t>(i));
      break;
    case idx::kTypeFree:
      rel(idx::kOffPrevious);
      rel(idx::kOffNext);
      break;
    default:
      break;
  }
}

}  // namespace

// Blocks are compared by position, so two trees with the same keys but a different node placement
// or free list order count as different.
bool TestDb::copies_equal() const {
  Bytes a = tree_bytes(0), b = tree_bytes(1);
  if (a.size() != b.size()) return false;
  for (size_t at = 0; at < a.size(); at += kBlockSize) {
    normalise(a.data() + at, starts_[0]);
    normalise(b.data() + at, starts_[1]);
  }
  return a == b;
}

int apply_change(STOR_DATABASE_T* db, Change op, uint64_t key, uint64_t old) {
  // The old key matters only for the two renewals, which replace it with the new one; insert and
  // delete work on key alone.
  const auto kg = key_n(key), old_kg = key_n(old);
  switch (op) {
    case Change::Insert:
      return stor_db_insert(db, &kg);
    case Change::Delete:
      return stor_db_delete(db, &kg);
    case Change::Renew:
      return stor_db_renew(db, &old_kg, &kg);
    case Change::RenewV2:
      return stor_db_renew_v2(db, &old_kg, &kg);
  }
  return -1;
}

std::vector<STOR_BTREE_KEY_T> all_keys(STOR_DATABASE_T* db) {
  std::vector<STOR_BTREE_KEY_T> out;
  STOR_BTREE_SEARCH_T s;
  stor_btree_init_search(&s);
  while (stor_btree_get_key_by_db(db, &s) == 0) out.push_back(s.pstruKeyGroup->struKey);
  return out;
}

std::vector<uint64_t> all_key_numbers(STOR_DATABASE_T* db) {
  std::vector<uint64_t> out;
  for (const auto& k : all_keys(db)) out.push_back(key_number(k));
  return out;
}

}  // namespace volrec::test
