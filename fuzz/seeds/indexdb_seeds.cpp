// Index database trees from the tree builder: an empty leaf, a leaf, two and three
// levels, in the folder form and in one image, with equal and with different copies.
#include "indexdb_fuzz.h"
#include "seeds/seeds.h"
#include "support/fs.h"
#include "support/indexdb/db_builder.h"

namespace volrec::fuzz {

SeedList indexdb_seeds() {
  SeedList out;
  const char* shapes[] = {"0", "5", "[40 41]", "[[20 20] [20 20 20]]"};
  Bytes previous;
  for (const char* shape : shapes) {
    test::TempDir dir;
    const std::string path = dir.file("INDEX00.bin");
    test::build_tree(path, 0, 400, shape);
    const Bytes tree = writers::read_file(path);
    DbInput d;
    d.copy0 = tree;
    d.flags = kDbSameCopies;
    out.push_back(db_input(d));
    d.flags = kDbImage | kDbSameCopies;
    d.second_at_blocks = static_cast<uint32_t>((tree.size() + STOR_BTREE_NODE_SIZE - 1) / STOR_BTREE_NODE_SIZE);
    out.push_back(db_input(d));
    if (!previous.empty()) {
      d.flags = 0;
      d.copy1 = previous;
      out.push_back(db_input(d));
    }
    previous = tree;
  }
  return out;
}

}  // namespace volrec::fuzz
