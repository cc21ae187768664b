// logFile.bin of a Moro disk folder: a 512-byte header, then a ring of fixed-size entries.
//
// DVR_LOGFILE_HEADER, 512 bytes at offset 0, little-endian:
//   offset | size | meaning
//   -------+------+------------------------------------------------------------------
//        0 |    4 | not interpreted
//        4 |    4 | number of entry slots; must be 262144
//        8 |    4 | index of the oldest entry (0..262143)
//       12 |    4 | end index: the slot after the newest entry, where the next one goes
//       16 |  492 | not interpreted
//      508 |    4 | checksum: u32 sum of the bytes 0..507
//
// Slot i lies at byte 512 + 32 * i. The entries in use run from the oldest index up to, not
// including, the end index, wrapping from the last slot to slot 0.
//
// DVR_LOG_ENTRY, 32 bytes:
//   offset | size | meaning
//   -------+------+------------------------------------------------------------------
//        0 |    2 | major type; 0 = empty slot
//        2 |    2 | minor type
//        4 |    4 | entry time (seconds count)
//        8 |   16 | name text; its first 4 bytes are also a little-endian number (alarms)
//       24 |    4 | remote IPv4 address, network byte order
//       28 |    4 | parameter
#pragma once

#include <cstdint>
#include <cstring>

#include "core/bytes.h"
#include "layout/log_entry.h"

namespace volrec {

constexpr unsigned kMoroLogHeaderSize = 512;
constexpr unsigned kMoroLogSlotCountOffset = 4;
constexpr unsigned kMoroLogOldestOffset = 8;
constexpr unsigned kMoroLogEndOffset = 12;
constexpr unsigned kMoroLogChecksumOffset = 508;
constexpr unsigned kMoroLogSummedSize = 508;  // bytes 0..507
constexpr uint32_t kMoroLogSlots = 262144;

constexpr unsigned kMoroLogEntrySize = 32;
constexpr unsigned kMoroEntryMajorOffset = 0;
constexpr unsigned kMoroEntryMinorOffset = 2;
constexpr unsigned kMoroEntryTimeOffset = 4;
constexpr unsigned kMoroEntryNameOffset = 8;
constexpr unsigned kMoroEntryAddressOffset = 24;
constexpr unsigned kMoroEntryParameterOffset = 28;

constexpr uint64_t moro_log_slot_offset(uint64_t slot) {
  return kMoroLogHeaderSize + kMoroLogEntrySize * slot;
}

struct DVR_LOGFILE_HEADER {
  uint32_t slot_count = 0;
  uint32_t oldest = 0;
  uint32_t end = 0;
  uint32_t checksum = 0;
  uint32_t byte_sum = 0;  // what the checksum should be

  // Checksum right, the slot count as the recorder writes it, both indices inside the ring.
  bool sound() const {
    return byte_sum == checksum && slot_count == kMoroLogSlots && oldest < kMoroLogSlots &&
           end < kMoroLogSlots;
  }
};

inline DVR_LOGFILE_HEADER decode_moro_log_header(RecordView<kMoroLogHeaderSize> r) {
  static_assert(kMoroLogSummedSize <= kMoroLogHeaderSize);
  DVR_LOGFILE_HEADER h;
  h.slot_count = le32_at<kMoroLogSlotCountOffset>(r);
  h.oldest = le32_at<kMoroLogOldestOffset>(r);
  h.end = le32_at<kMoroLogEndOffset>(r);
  h.checksum = le32_at<kMoroLogChecksumOffset>(r);
  h.byte_sum = g_checkByteSum(r.data(), kMoroLogSummedSize);
  return h;
}

inline LogEntry decode_moro_log_entry(RecordView<kMoroLogEntrySize> r) {
  static_assert(kMoroEntryNameOffset + kLogNameSize <= kMoroLogEntrySize &&
                kMoroEntryAddressOffset + 4 <= kMoroLogEntrySize);
  LogEntry e;
  e.major = le16_at<kMoroEntryMajorOffset>(r);
  e.minor = le16_at<kMoroEntryMinorOffset>(r);
  e.time = le32_at<kMoroEntryTimeOffset>(r);
  std::memcpy(e.name, r.data() + kMoroEntryNameOffset, kLogNameSize);
  e.remote_address = get_be32(r.data() + kMoroEntryAddressOffset);
  e.parameter = le32_at<kMoroEntryParameterOffset>(r);
  return e;
}

}  // namespace volrec
