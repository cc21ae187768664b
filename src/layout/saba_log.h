// The two log stores of Saba disks, kept in the same form on v2.0 disks: the main log
// (logMainFile.bin, 1000 blocks) and the current log (logCurFile.bin, a ring of 250 blocks).
// Each store is a header giving the time span of the store and of every block, then blocks
// of 64000 bytes holding entries one after another. Saba entries have a 48-byte fixed part
// (DVR_LOG_ENTRY_V30), v2.0 entries a 68-byte one (DVR_LOG_ENTRY_STOR_V20). All times are
// seconds counts; everything is little-endian except the remote address.
//
// DVR_LOGHD_HEADER_30, main log header, 8012 bytes; block i at 8012 + i * 64000:
//   offset | size | meaning
//   -------+------+------------------------------------------------------------------
//        0 |    4 | earliest entry time of the store
//        4 |    4 | latest entry time of the store
//  8 + 8*i |    4 | earliest entry time of block i (i = 0..999)
// 12 + 8*i |    4 | latest entry time of block i
//     8008 |    4 | checksum: u32 sum of the bytes 0..7827 (not the whole header)
//
// DVR_LOGFILE_HEADER_V30, current log header, 2048 bytes; block k at 2048 + k * 64000:
//   offset | size | meaning
//   -------+------+------------------------------------------------------------------
//        0 |    4 | not interpreted
//        4 |    4 | earliest entry time of the store
//        8 |    4 | latest entry time of the store
//       12 |    4 | not interpreted
//       16 |    4 | index of the newest block of the ring (0..249)
//       20 |    4 | index of the oldest block of the ring (0..249)
//       24 |    4 | not interpreted
// 28 + 8*k |    4 | earliest entry time of block k (k = 0..249)
// 32 + 8*k |    4 | latest entry time of block k
//     2028 |    4 | checksum: u32 sum of the bytes 0..2027
//     2032 |   16 | not interpreted
//
// DVR_LOG_ENTRY_V30 (Saba, fixed part 48) and DVR_LOG_ENTRY_STOR_V20 (v2.0, fixed part 68):
//   offset | size | meaning
//   -------+------+------------------------------------------------------------------
//        0 |    8 | not interpreted
//        8 |    4 | entry time
//       12 |    2 | major type; 0 marks the end of the entries in use
//       14 |    2 | minor type
//       16 |   16 | name text; its first 4 bytes are also a little-endian number (alarms)
//       32 |    4 | remote IPv4 address, network byte order; 0 when none
//       36 |    4 | parameter
//       40 |    4 | Saba: not interpreted          v2.0: 40..63 not interpreted
//       44 |    4 | Saba: length of the variable part (at most 1102)
//       64 |    4 |                                v2.0: length of the variable part
//  48 / 68 |  var | extra data, not interpreted; the next entry follows it
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <cstring>

#include "core/bytes.h"
#include "layout/log_entry.h"

namespace volrec {

constexpr unsigned kLogBlockSize = 64000;

constexpr unsigned kMainLogHeaderSize = 8012;
constexpr unsigned kMainLogBlocks = 1000;
constexpr unsigned kMainLogSpanOffset = 0;
constexpr unsigned kMainLogBlockSpansOffset = 8;
constexpr unsigned kMainLogChecksumOffset = 8008;
constexpr unsigned kMainLogSummedSize = 7828;  // bytes 0..7827

constexpr unsigned kCurLogHeaderSize = 2048;
constexpr unsigned kCurLogBlocks = 250;
constexpr unsigned kCurLogSpanOffset = 4;
constexpr unsigned kCurLogNewestOffset = 16;
constexpr unsigned kCurLogOldestOffset = 20;
constexpr unsigned kCurLogBlockSpansOffset = 28;
constexpr unsigned kCurLogChecksumOffset = 2028;
constexpr unsigned kCurLogSummedSize = 2028;  // bytes 0..2027

constexpr unsigned kLogSpanSize = 8;  // earliest, latest

constexpr uint64_t main_log_block_offset(uint64_t i) { return kMainLogHeaderSize + i * kLogBlockSize; }
constexpr uint64_t cur_log_block_offset(uint64_t k) { return kCurLogHeaderSize + k * kLogBlockSize; }

// Earliest and latest entry time (seconds counts) of a store or block.
struct LogSpan {
  uint32_t earliest = 0;
  uint32_t latest = 0;
};

inline LogSpan decode_log_span(const unsigned char* p) { return {get_u32(p), get_u32(p + 4)}; }

struct DVR_LOGHD_HEADER_30 {
  LogSpan file;
  LogSpan block[kMainLogBlocks];
  uint32_t checksum = 0;
  uint32_t byte_sum = 0;  // what the checksum should be

  bool sound() const { return byte_sum == checksum; }
};

struct DVR_LOGFILE_HEADER_V30 {
  LogSpan file;
  uint32_t newest = 0;
  uint32_t oldest = 0;
  LogSpan block[kCurLogBlocks];
  uint32_t checksum = 0;
  uint32_t byte_sum = 0;

  // The ring indices name entries of the block table, which has 250 of them.
  bool sound() const { return byte_sum == checksum && newest < kCurLogBlocks && oldest < kCurLogBlocks; }
};

inline void decode_main_log_header(RecordView<kMainLogHeaderSize> r, DVR_LOGHD_HEADER_30* h) {
  static_assert(kMainLogBlockSpansOffset + kLogSpanSize * kMainLogBlocks <= kMainLogHeaderSize &&
                kMainLogSummedSize <= kMainLogHeaderSize);
  const unsigned char* p = r.data();
  h->file = decode_log_span(p + kMainLogSpanOffset);
  for (unsigned i = 0; i < kMainLogBlocks; ++i)
    h->block[i] = decode_log_span(p + kMainLogBlockSpansOffset + kLogSpanSize * i);
  h->checksum = le32_at<kMainLogChecksumOffset>(r);
  h->byte_sum = g_checkByteSum(p, kMainLogSummedSize);
}

inline void decode_cur_log_header(RecordView<kCurLogHeaderSize> r, DVR_LOGFILE_HEADER_V30* h) {
  static_assert(kCurLogBlockSpansOffset + kLogSpanSize * kCurLogBlocks <= kCurLogHeaderSize &&
                kCurLogSummedSize <= kCurLogHeaderSize && kCurLogSpanOffset + kLogSpanSize <= kCurLogHeaderSize);
  const unsigned char* p = r.data();
  h->file = decode_log_span(p + kCurLogSpanOffset);
  h->newest = le32_at<kCurLogNewestOffset>(r);
  h->oldest = le32_at<kCurLogOldestOffset>(r);
  for (unsigned k = 0; k < kCurLogBlocks; ++k)
    h->block[k] = decode_log_span(p + kCurLogBlockSpansOffset + kLogSpanSize * k);
  h->checksum = le32_at<kCurLogChecksumOffset>(r);
  h->byte_sum = g_checkByteSum(p, kCurLogSummedSize);
}

constexpr unsigned kLogEntryTimeOffset = 8;
constexpr unsigned kLogEntryMajorOffset = 12;
constexpr unsigned kLogEntryMinorOffset = 14;
constexpr unsigned kLogEntryNameOffset = 16;
constexpr unsigned kLogEntryAddressOffset = 32;
constexpr unsigned kLogEntryParameterOffset = 36;
constexpr uint32_t kLogEntryMaxExtra = 1102;
static_assert(kLogEntryMinorOffset == kLogEntryMajorOffset + 2, "a walk reads both types at once");

// The two entry formats differ in the size of the fixed part and where its last field, the
// length of the variable part, lies. A block walk decodes an entry only while at least
// min_bytes_left bytes remain: Saba recorders stop when no more than the fixed part is left,
// v2.0 recorders when less than it is.
struct BlockEntryFormat {
  unsigned fixed_size;
  unsigned extra_length_offset;
  unsigned min_bytes_left;
};
constexpr BlockEntryFormat DVR_LOG_ENTRY_V30 = {48, 44, 49};
constexpr BlockEntryFormat DVR_LOG_ENTRY_STOR_V20 = {68, 64, 68};
static_assert(DVR_LOG_ENTRY_V30.min_bytes_left >= DVR_LOG_ENTRY_V30.fixed_size);
static_assert(DVR_LOG_ENTRY_STOR_V20.min_bytes_left >= DVR_LOG_ENTRY_STOR_V20.fixed_size);

// The fields a block walk looks at for every entry; p must hold f.fixed_size bytes.
struct BlockEntryHead {
  uint32_t time;
  uint16_t major;
  uint16_t minor;
  uint32_t extra_length;
};

// The bytes from an entry's start to the end of its block. Fewer than the fixed part give a
// head whose extra length ends every walk, so nothing past the block is ever decoded.
inline BlockEntryHead decode_block_entry_head(std::span<const unsigned char> bytes, const BlockEntryFormat& f) {
  if (bytes.size() < f.fixed_size) return {0, 0, 0, kLogEntryMaxExtra + 1};
  const unsigned char* p = bytes.data();
  return {get_u32(p + kLogEntryTimeOffset), get_u16(p + kLogEntryMajorOffset),
          get_u16(p + kLogEntryMinorOffset), get_u32(p + f.extra_length_offset)};
}

// The whole entry, from the same bytes (a short view gives an entry of no type).
inline LogEntry decode_block_entry(std::span<const unsigned char> bytes, const BlockEntryFormat& f) {
  LogEntry e;
  const BlockEntryHead head = decode_block_entry_head(bytes, f);
  if (bytes.size() < f.fixed_size) return e;
  const unsigned char* p = bytes.data();
  e.time = head.time;
  e.major = head.major;
  e.minor = head.minor;
  e.extra_length = head.extra_length;
  std::memcpy(e.name, p + kLogEntryNameOffset, kLogNameSize);
  e.remote_address = get_be32(p + kLogEntryAddressOffset);
  e.parameter = get_u32(p + kLogEntryParameterOffset);
  return e;
}

}  // namespace volrec
