// Moro and Saba index files from the index builder: a small ring with files of two
// channels, channel entries, and each copy form of the input.
#include "index_fuzz.h"
#include "seeds/seeds.h"
#include "writers/index_builder.h"
#include "writers/stream_disk_builder.h"

namespace volrec::fuzz {
namespace {

constexpr uint32_t kDay = 1577836800;  // 2020-01-01 00:00:00

writers::IndexPlan small_disk(uint32_t file_count, bool wrapped) {
  using writers::file;
  using writers::seg;
  writers::IndexPlan spec;
  spec.file_count = file_count;
  auto a = file(0, 0, {seg(1, kDay, kDay + 600, 0, 4096), seg(2, kDay + 600, kDay + 1200, 4096, 9000)});
  auto b = file(1, 1, {seg(1, kDay + 100, kDay + 700, 0, 2048)});
  auto c = file(2, 0, {seg(3, kDay + 1200, kDay + 1800, 0, 512), seg(1, kDay + 1800, kDay + 2400, 512, 1024),
                       seg(0, kDay + 2400, kDay + 3000, 1024, 2048)});
  spec.place_ring(wrapped ? file_count - 1 : 0, {a, b, c});
  spec.entries[0] = c;
  spec.entries[1] = b;
  return spec;
}

SeedList index_seeds(const writers::IndexFormat& fmt) {
  SeedList out;
  for (uint32_t n : {3u, 4u}) {
    for (bool wrapped : {false, true}) {
      const Bytes index = writers::index_bytes(fmt, small_disk(n, wrapped));
      for (uint8_t copies : {kIndexBothSame, kIndexOnly00, kIndexCut01})
        for (uint8_t channel : {0, 1})
          out.push_back(index_input(static_cast<uint8_t>(copies | (channel << kIndexChannelShift)), index));
    }
  }
  // Recording file 0 rewritten with a shorter recording: its live segment ends at the old
  // stream's fourth key frame, and the old stream (and a stale record of it) lies past it.
  {
    const bool moro = &fmt == &writers::kMoroFormat;
    const writers::TimedStream old = moro ? writers::frame_groups(Bytes(40, 0x11), kDay, 12)
                                          : writers::ps_key_frames(kDay, 12, 300);
    const auto live_end = static_cast<uint32_t>(old.keys[3]);
    const auto stale_at = static_cast<uint32_t>(old.keys[8]);
    auto f = writers::file(0, 0, {writers::seg(1, kDay + 100, kDay + 103, 0, live_end),
                                  writers::seg(1, kDay + 8, kDay + 12, stale_at,
                                               static_cast<uint32_t>(old.bytes.size()))});
    f.last_segment = 0;
    writers::IndexPlan spec;
    spec.file_count = 2;
    spec.place_ring(0, {f});
    const Bytes index = writers::index_bytes(fmt, spec);
    out.push_back(index_input(kIndexBothSame, index, old.bytes));
    out.push_back(index_input(kIndexOnly00, index, old.bytes));
  }
  writers::IndexPlan empty;
  empty.file_count = 1;
  out.push_back(index_input(kIndexBothSame, writers::index_bytes(fmt, empty)));
  return out;
}

}  // namespace

SeedList index_seeds_moro() { return index_seeds(writers::kMoroFormat); }
SeedList index_seeds_saba() { return index_seeds(writers::kSabaFormat); }

}  // namespace volrec::fuzz
