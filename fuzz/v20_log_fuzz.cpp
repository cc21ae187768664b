// v2.0 log stores with 68-byte entries: in a folder beside ZELDISK00.bin, or on a raw disk
// at the areas its disk information record names (fixed ones, or the input's own).
#include "block_log_fuzz.h"
#include "writers/disk_info_builder.h"
#include "writers/log_builders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace volrec;
  fuzz::Parts in(data, size);
  const fuzz::LogSearch search = fuzz::parse_log_search(in);
  uint64_t main_at = writers::kRawMainLogArea, cur_at = writers::kRawCurLogArea;
  if (search.flags & fuzz::kLogOwnAreas) {
    // Kept below 1 TiB so a sparse image can hold them; beyond is the disk layer's business.
    main_at = in.u64() & 0xFFFFFFFFFFull;
    cur_at = in.u64() & 0xFFFFFFFFFFull;
  }
  const fuzz::BlockStores stores = fuzz::parse_block_stores(in, search.flags & fuzz::kLogResign);
  fuzz::Scratch& s = fuzz::Scratch::get();
  s.clear();
  writers::DiskInfoFields info;
  info.main_log_offset = main_at;
  info.cur_log_offset = cur_at;
  const fuzz::Bytes record = writers::disk_info_record(info);
  runtime::Hooks hooks;
  std::string disk = s.dir();
  if (search.flags & fuzz::kLogRawDisk) {
    s.write_at("disk.img", kDiskInfoRawCopy1, record.data(), record.size());
    fuzz::write_block_stores(s, stores, "disk.img", main_at, "disk.img", cur_at);
    hooks.path_map["//dev//sdz"] = s.path("disk.img");
    hooks.strict_sectors = true;
    disk = "//dev//sdz";
  } else {
    s.put("ZELDISK00.bin", record);
    s.put("ZELDISK01.bin", record);
    fuzz::write_block_stores(s, stores, "logMainFile.bin", 0, "logCurFile.bin", 0);
  }
  runtime::ScopedHooks scoped(hooks);
  fuzz::search_logs(disk, search);
  return 0;
}
