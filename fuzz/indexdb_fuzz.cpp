// The index database of v2.0 disks on fuzzed tree copies: the two-copy open, the walk over
// every identifier and its keys, the searches by status and time, the full key walk and the
// self-check, and the keys left outside each copy's live tree. A walk that yields more keys
// than the copies can hold is going round a cycle.
#include "indexdb_fuzz.h"

#include <vector>

#include "indexdb/stale_keys.h"

namespace {

using namespace volrec;

// Calls step() until it stops returning 0; aborts past `limit` steps.
template <typename F>
void walk(uint64_t limit, F step) {
  uint64_t n = 0;
  while (step() == 0)
    if (++n > limit) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::DbInput in = fuzz::parse_db_input(data, size);
  fuzz::Scratch& s = fuzz::Scratch::get();
  s.clear();
  STOR_DATABASE_T db;
  std::memset(&db, 0, sizeof db);
  if (in.flags & fuzz::kDbImage) {
    const uint64_t second = uint64_t{in.second_at_blocks} * STOR_BTREE_NODE_SIZE;
    s.write_at("disk.img", 0, in.copy0.data(), in.copy0.size());
    s.write_at("disk.img", second, in.copy1.data(), in.copy1.size());
    for (int i = 0; i < 2; ++i) std::snprintf(db.struTree[i].szPath, sizeof db.struTree[i].szPath, "//dev//sdz");
    db.struTree[1].lStartOff = second;
  } else {
    s.put("INDEX00.bin", in.copy0);
    s.put("INDEX01.bin", in.copy1);
    std::snprintf(db.struTree[0].szPath, sizeof db.struTree[0].szPath, "%s", s.disk_path("INDEX00.bin").c_str());
    std::snprintf(db.struTree[1].szPath, sizeof db.struTree[1].szPath, "%s", s.disk_path("INDEX01.bin").c_str());
  }
  fuzz::ReadOnlySeam seam(s.path("disk.img"));
  // Every key takes 48 bytes of some node: no walk can honestly yield more.
  const uint64_t limit = (in.copy0.size() + in.copy1.size()) / 48 + 16;
  if (stor_db_open(&db) == 0) {
    uint8_t guid[16];
    stor_btree_fill_first_guid(guid);
    uint64_t guids = 0;
    while (stor_btree_get_guid_in_turn(&db, guid) == 0) {
      if (++guids > limit) std::abort();
      STOR_BTREE_SEARCH_T search;
      stor_btree_init_search(&search);
      walk(limit, [&] { return stor_btree_get_key_by_guid(&db, &search, guid); });
      stor_btree_init_search(&search);
      walk(limit, [&] { return stor_btree_get_key_by_status(&db, &search, guid, 16); });
      stor_btree_init_search(&search);
      walk(limit, [&] { return stor_btree_get_key_by_time(&db, &search, guid, 16, 0, 0xFFFFFFFFu); });
      stor_btree_init_search(&search);
      if (stor_btree_get_second_key_by_status(&db, &search, guid, 16) == 0)
        walk(limit, [&] { return stor_btree_get_next_key(&db, &search); });
    }
    STOR_BTREE_SEARCH_T all;
    stor_btree_init_search(&all);
    walk(limit, [&] { return stor_btree_get_key_by_db(&db, &all); });
    stor_db_self_check(&db, 0);
  }
  stor_db_close(&db);
  // The keys left outside each copy's live tree, whether the database opened or not: each
  // lies in a key-group slot of a block past the head.
  for (int i = 0; i < 2; ++i) {
    std::vector<idx::StaleKey> keys;
    if (idx::collect_stale_keys(db.struTree[i].szPath, db.struTree[i].lStartOff,
                                [](const STOR_BTREE_KEY_T&) { return true; }, &keys) != 0)
      continue;
    if (keys.size() > limit) std::abort();
    for (const idx::StaleKey& k : keys)
      if (k.block == 0 || k.offset < db.struTree[i].lStartOff + k.block * STOR_BTREE_NODE_SIZE + 96 ||
          k.offset + 48 > db.struTree[i].lStartOff + (k.block + 1) * STOR_BTREE_NODE_SIZE - 16)
        std::abort();
  }
  return 0;
}
