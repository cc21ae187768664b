// v2.0 search inputs: the template disk's own records (read back from a disk the v2.0
// builder writes), in both forms, with and without the disk information record.
#include "seeds/seeds.h"
#include "writers/disk_info_builder.h"
#include "support/v20/v20_disk.h"
#include "v20_search_fuzz.h"

namespace volrec::fuzz {

SeedList v20_search_seeds() {
  writers::V20Disk d;
  const uint32_t t = kV20T0;
  d.add_recording(kV20Channel, 0, {writers::v20_seg(1, t, t + 60, 0, 4000), writers::v20_seg(2, t + 60, t + 120, 4000, 9000)});
  d.add_recording(kV20Channel, 1, {writers::v20_seg(1, t + 200, t + 260, 0, 3000)}, 1);
  writers::DiskInfoFields f;
  f.file_area_start = d.file_area_start;
  f.file_block_size = d.block_size;
  f.index0_offset = d.index0_offset;
  f.index1_offset = d.index1_offset;
  SeedList out;
  for (int flags : {0, 1, 2, 1 | 2 | 4}) {
    V20Input in;
    in.flags = static_cast<uint8_t>(flags);  // kV20Raw, kV20OwnDiskInfo, kV20ResignInfo
    in.disk_info = writers::disk_info_record(f);
    for (uint32_t b = 0; b < kV20Blocks; ++b) {
      Bytes area = writers::v20_file_record(static_cast<uint32_t>(d.blocks[b].segments.size()), 0);
      for (const auto& s : d.blocks[b].segments) {
        const Bytes r = writers::v20_segment_record(s);
        area.insert(area.end(), r.begin(), r.end());
      }
      in.areas.push_back({b, area});
    }
    out.push_back(v20_input(in));
  }
  // Key groups written over freed index blocks: a key of channel 4 naming the block no live
  // key names, in one copy and then the other.
  V20Input keyed;
  Bytes group(48, 0);
  writers::le64(group, 0, ~0ull);
  group[8 + 9] = 4;
  writers::le64(group, 8 + 24, d.address(2));
  writers::le32(group, 8 + 32, 16);
  for (uint32_t b = 1; b <= 6; ++b) keyed.tree.push_back({static_cast<uint8_t>(b & 1), b, 96, group});
  out.push_back(v20_input(keyed));
  return out;
}

}  // namespace volrec::fuzz
