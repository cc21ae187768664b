// Moro's logFile.bin: the header (slot count, oldest and end index, checksum), the entries
// from the oldest slot on, and the entries from slot 0 on, where a wrapped ring continues.
#include "layout/moro_log.h"
#include "log_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace volrec;
  fuzz::Parts in(data, size);
  const fuzz::LogSearch search = fuzz::parse_log_search(in);
  const fuzz::Bytes header =
      fuzz::log_header(in.part(), kMoroLogHeaderSize, kMoroLogSummedSize, kMoroLogChecksumOffset,
                       search.flags & fuzz::kLogResign);
  const fuzz::Bytes at_oldest = in.part();
  const fuzz::Bytes at_zero = in.rest();

  fuzz::Scratch& s = fuzz::Scratch::get();
  s.clear();
  s.put("ZELWS", nullptr, 0);
  const unsigned char layout[12] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  s.put("index00.bin", layout, sizeof layout);
  s.put("logFile.bin", header);
  const uint64_t oldest = get_u32(header.data() + kMoroLogOldestOffset) % kMoroLogSlots;
  s.write_at("logFile.bin", moro_log_slot_offset(0), at_zero.data(), at_zero.size());
  s.write_at("logFile.bin", moro_log_slot_offset(oldest), at_oldest.data(), at_oldest.size());
  s.extend_to("logFile.bin", moro_log_slot_offset(kMoroLogSlots));
  fuzz::search_logs(s.dir(), search);
  return 0;
}
