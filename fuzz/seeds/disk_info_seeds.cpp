// Disk information records from the disk-information builder, in the folder form and at
// both raw offsets, with and without the Moro/Saba marker beside them.
#include "seeds/seeds.h"
#include "writers/disk_info_builder.h"
#include "writers/index_builder.h"

namespace volrec::fuzz {

SeedList disk_info_seeds() {
  writers::DiskInfoFields f;
  f.main_log_offset = 0x100000;
  f.cur_log_offset = 0x200000;
  f.file_area_start = 0x400000;
  f.file_block_size = 0x100000;
  f.index0_offset = 0x300000;
  f.index1_offset = 0x380000;
  const Bytes rec = writers::disk_info_record(f);
  writers::IndexPlan saba;
  saba.file_count = 1;
  const Bytes index = writers::index_bytes(writers::kSabaFormat, saba);
  SeedList out;
  for (uint8_t flags = 0; flags < 8; ++flags) {
    Framer fr;
    fr.byte(flags).part(rec).rest((flags & 4) ? index : rec);
    out.push_back(fr.bytes());
  }
  return out;
}

}  // namespace volrec::fuzz
