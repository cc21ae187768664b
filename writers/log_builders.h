// Builds the recorder's event logs: the Moro logFile.bin ring, and the main and current log
// stores of Saba disks (48-byte entries) and v2.0 disks (68-byte entries, in a folder or at
// the areas a disk information record names in a raw image). Headers get correct checksums
// and block tables; tests damage them afterwards with the helpers of fs.h.
//
//   writers::SabaLogs logs;
//   logs.main.blocks.push_back({0, {writers::log_entry(t, 3, 0x50, "admin")}});
//   writers::write_saba_log_disk(dir.path(), logs);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "writers/fs.h"

namespace volrec::writers {

// One entry; the same fields serve all three formats.
struct LogEntryPlan {
  uint32_t time = 0;  // seconds count
  uint16_t major = 0;
  uint16_t minor = 0;
  std::string name;             // up to 16 bytes; the rest is zero
  uint32_t address = 0;         // IPv4 in host order (0x0A000001 = 10.0.0.1), stored big-endian
  uint32_t parameter = 0;
  uint32_t extra_length = 0;    // variable part (Saba and v2.0), filled with a pattern
};

inline LogEntryPlan log_entry(uint32_t time, uint16_t major, uint16_t minor,
                              std::string name = {}, uint32_t address = 0,
                              uint32_t parameter = 0, uint32_t extra_length = 0) {
  return {time, major, minor, std::move(name), address, parameter, extra_length};
}

// The size of an entry's fixed part, which names its format.
enum class LogEntryFormat : unsigned { Moro = 32, Saba = 48, V20 = 68 };

// The bytes of one entry: the fixed part, then extra_length pattern bytes.
Bytes encode_log_entry(const LogEntryPlan& e, LogEntryFormat format);

// ---- Moro: logFile.bin ------------------------------------------------------------------

constexpr uint32_t kMoroLogSlotCount = 262144;
constexpr uint64_t moro_slot_offset(uint32_t slot) { return 512 + 32ull * slot; }

struct MoroLogPlan {
  uint32_t oldest = 0;
  std::vector<LogEntryPlan> entries;  // written from the oldest slot on, wrapping at the end
  std::optional<uint32_t> end;        // default: the slot after the last entry
  uint32_t slot_count = kMoroLogSlotCount;  // as the header states it
};

inline MoroLogPlan moro_log(uint32_t oldest, std::vector<LogEntryPlan> entries) {
  MoroLogPlan spec;
  spec.oldest = oldest;
  spec.entries = std::move(entries);
  return spec;
}

// The 512-byte header with a correct checksum.
Bytes moro_log_header(const MoroLogPlan& spec);
// Writes logFile.bin at full size (sparse), entries in their slots.
void write_moro_log(const std::string& path, const MoroLogPlan& spec);

// ---- Saba and v2.0: main log and current log ---------------------------------------------

constexpr uint32_t kLogBlockBytes = 64000;
constexpr uint32_t kMainLogHeaderBytes = 8012;
constexpr uint32_t kCurLogHeaderBytes = 2048;
constexpr uint32_t kMainLogBlockCount = 1000;
constexpr uint32_t kCurLogBlockCount = 250;
constexpr uint64_t main_block_offset(uint32_t i) { return kMainLogHeaderBytes + uint64_t{kLogBlockBytes} * i; }
constexpr uint64_t cur_block_offset(uint32_t k) { return kCurLogHeaderBytes + uint64_t{kLogBlockBytes} * k; }
// Where the header stores block i's span (earliest; latest follows 4 bytes later).
constexpr uint64_t main_block_span_offset(uint32_t i) { return 8 + 8ull * i; }
constexpr uint64_t cur_block_span_offset(uint32_t k) { return 28 + 8ull * k; }
constexpr uint64_t kMainLogChecksumAt = 8008, kMainLogSummed = 7828;
constexpr uint64_t kCurLogChecksumAt = 2028, kCurLogSummed = 2028;
constexpr uint64_t kCurLogNewestAt = 16, kCurLogOldestAt = 20;

struct LogTimeSpan {
  uint32_t earliest = 0;
  uint32_t latest = 0;
};

struct LogBlockPlan {
  uint32_t index = 0;
  std::vector<LogEntryPlan> entries;  // one after another from the block's first byte
  // Used instead of the entries when not empty (cut to 64000 bytes): a crafted block.
  Bytes bytes;
  // The span the header records; default: earliest..latest of the entries' times, or the
  // whole 32-bit range for a crafted block.
  std::optional<LogTimeSpan> span;
};

struct LogStorePlan {
  std::vector<LogBlockPlan> blocks;
  std::optional<LogTimeSpan> span;  // default: over the blocks' spans
  // Current log only: the ring's oldest and newest block.
  uint32_t oldest = 0;
  uint32_t newest = 0;
};

// The header bytes with a correct checksum.
Bytes main_log_header(const LogStorePlan& spec);
Bytes cur_log_header(const LogStorePlan& spec);
// Writes the header at offset of path and every listed block behind it; unlisted blocks are
// not written (they read as zeros or lie past the end of the file).
void write_main_log(const std::string& path, uint64_t offset, const LogStorePlan& spec,
                    LogEntryFormat format);
void write_cur_log(const std::string& path, uint64_t offset, const LogStorePlan& spec,
                   LogEntryFormat format);

struct SabaLogs {
  LogStorePlan main;
  LogStorePlan cur;
};

// ---- Whole disks -------------------------------------------------------------------------

// The marker "ZELWS" and an index00.bin of 12 bytes naming the layout (1 or 2): enough for
// the layout to be recognised. An index builder's index00.bin replaces it.
void write_layout_marker(const std::string& folder, uint32_t layout);

// A Moro folder: marker, index00.bin (layout 1) unless one exists, logFile.bin.
void write_moro_log_disk(const std::string& folder, const MoroLogPlan& spec);
// A Saba folder: marker, index00.bin (layout 2) unless one exists, both stores.
void write_saba_log_disk(const std::string& folder, const SabaLogs& logs);
// A v2.0 folder: ZELDISK00.bin and ZELDISK01.bin, both stores with 68-byte entries.
void write_v20_log_folder(const std::string& folder, const SabaLogs& logs);

// Where a raw v2.0 image keeps its log areas by default: past the first disk information
// record, and both before the second one.
constexpr uint64_t kRawMainLogArea = 1048576;
constexpr uint64_t kRawCurLogArea = 66060288;
// A raw v2.0 image: both disk information records naming the two areas, and the stores.
void write_v20_log_image(const std::string& image, const SabaLogs& logs,
                         uint64_t main_area = kRawMainLogArea, uint64_t cur_area = kRawCurLogArea);

}  // namespace volrec::writers
