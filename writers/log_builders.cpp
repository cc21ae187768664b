/*
 * Encodes event log entries in three layouts and writes them into a ring file or into stores made
 * of a header and 64000-byte blocks. For a store, time spans are worked out from entries to blocks
 * to the whole store and go into the header with its checksum; then the header and the listed
 * blocks are written at a given offset, which serves both separate files and areas of a raw image.
 * The functions at the end add what marks a folder or image as a disk.
 */
#include "writers/log_builders.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "writers/disk_info_builder.h"

namespace volrec::writers {

namespace {

// b must already cover the field: unlike le32, this does not grow it. A 16-byte name leaves no
// zero after it.
void put_name(Bytes& b, size_t at, const std::string& name) {
  for (size_t i = 0; i < name.size() && i < 16; ++i) b[at + i] = static_cast<unsigned char>(name[i]);
}

void put_be32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

LogTimeSpan span_of(const LogBlockPlan& block) {
  if (block.span) return *block.span;
  // Crafted bytes have no known times, so they get 0 to 0x7FFFFFFF; a block with nothing in it
  // gets 0 to 0.
  if (!block.bytes.empty() || block.entries.empty()) {
    return block.bytes.empty() ? LogTimeSpan{} : LogTimeSpan{0, 0x7FFFFFFF};
  }
  LogTimeSpan s{block.entries.front().time, block.entries.front().time};
  for (const auto& e : block.entries) {
    s.earliest = std::min(s.earliest, e.time);
    s.latest = std::max(s.latest, e.time);
  }
  return s;
}

LogTimeSpan store_span(const LogStorePlan& spec) {
  if (spec.span) return *spec.span;
  if (spec.blocks.empty()) return {};
  LogTimeSpan s = span_of(spec.blocks.front());
  // An empty block without a span of its own counts as 0 to 0 and so pulls the store's earliest
  // time to 0.
  for (const auto& b : spec.blocks) {
    const LogTimeSpan bs = span_of(b);
    s.earliest = std::min(s.earliest, bs.earliest);
    s.latest = std::max(s.latest, bs.latest);
  }
  return s;
}

Bytes block_bytes(const LogBlockPlan& block, LogEntryFormat format) {
  Bytes out = block.bytes;
  if (out.empty()) {
    for (const auto& e : block.entries) {
      const Bytes one = encode_log_entry(e, format);
      out.insert(out.end(), one.begin(), one.end());
    }
  }
  // The cut may split an entry: 1333 plain 48-byte entries take 63984 bytes, and the next keeps
  // only 16 of its own.
  if (out.size() > kLogBlockBytes) out.resize(kLogBlockBytes);
  return out;
}

void write_store(const std::string& path, uint64_t offset, const LogStorePlan& spec,
                 LogEntryFormat format, const Bytes& header, uint64_t first_block_at,
                 uint32_t block_count) {
  write_at(path, offset, header);
  for (const auto& b : spec.blocks) {
    // store_header has passed over such a block; the exception comes only here, after the header
    // and the blocks listed before it are written.
    if (b.index >= block_count) throw std::invalid_argument("log block index out of range");
    const Bytes bytes = block_bytes(b, format);
    // Block 2 of a main log at offset 0 starts at 8012 + 2 * 64000 = 136012.
    if (!bytes.empty()) write_at(path, offset + first_block_at + uint64_t{kLogBlockBytes} * b.index, bytes);
  }
}

void write_index_stub(const std::string& folder, uint32_t layout) {
  const std::string index = folder + "/index00.bin";
  // An index already there is kept, so a log can join a folder that has a full one.
  if (!std::filesystem::exists(index)) {
    Bytes idx(12, 0);
    le32(idx, 8, layout);
    write_file(index, idx);
  }
  write_file(folder + "/ZELWS", std::string());
}

}  // namespace

Bytes encode_log_entry(const LogEntryPlan& e, LogEntryFormat format) {
  const size_t fixed = static_cast<size_t>(format);
  Bytes b(fixed, 0);
  if (format == LogEntryFormat::Moro) {
    le16(b, 0, e.major);
    le16(b, 2, e.minor);
    le32(b, 4, e.time);
    put_name(b, 8, e.name);
    put_be32(b, 24, e.address);
    le32(b, 28, e.parameter);
    // This format has no variable part, so extra_length is ignored.
    return b;
  }
  le32(b, 0, 0xA5A5A5A5u);  // bytes the library does not look at
  le32(b, 4, 0x5A5A5A5Au);
  le32(b, 8, e.time);
  le16(b, 12, e.major);
  le16(b, 14, e.minor);
  put_name(b, 16, e.name);
  put_be32(b, 32, e.address);
  le32(b, 36, e.parameter);
  // The length closes the fixed part: at byte 44 of 48, or byte 64 of 68.
  le32(b, fixed - 4, e.extra_length);
  const Bytes extra = pattern(e.time, e.extra_length);
  b.insert(b.end(), extra.begin(), extra.end());
  return b;
}

Bytes moro_log_header(const MoroLogPlan& spec) {
  Bytes h(512, 0);
  const uint32_t n = static_cast<uint32_t>(spec.entries.size());
  le32(h, 4, spec.slot_count);
  le32(h, 8, spec.oldest);
  // Added in 64 bits so that a large oldest cannot overflow. Oldest 262143 with two entries gives
  // 262145 % 262144 = 1.
  le32(h, 12, spec.end.value_or(static_cast<uint32_t>((uint64_t{spec.oldest} + n) % kMoroLogSlotCount)));
  le32(h, 508, byte_sum(h, 0, 508));
  return h;
}

void write_moro_log(const std::string& path, const MoroLogPlan& spec) {
  write_file(path, moro_log_header(spec));
  // Sets the full size, 512 + 32 * 262144 = 8389120 bytes, so slots without an entry read as
  // zeros.
  truncate_to(path, moro_slot_offset(kMoroLogSlotCount));
  // Runs of consecutive slots go out in one write.
  Bytes run;
  uint32_t run_start = spec.oldest % kMoroLogSlotCount;
  for (size_t i = 0; i < spec.entries.size(); ++i) {
    const uint32_t slot = static_cast<uint32_t>((uint64_t{spec.oldest} + i) % kMoroLogSlotCount);
    // A run ends at the wrap, as slot 0 does not follow the last slot in the file. Oldest 262143
    // with three entries gives one write for slot 262143 and one for slots 0 and 1.
    if (slot == 0 && !run.empty()) {
      write_at(path, moro_slot_offset(run_start), run);
      run.clear();
      run_start = 0;
    }
    const Bytes e = encode_log_entry(spec.entries[i], LogEntryFormat::Moro);
    run.insert(run.end(), e.begin(), e.end());
  }
  if (!run.empty()) write_at(path, moro_slot_offset(run_start), run);
}

namespace {

// Where the two headers keep their fields.
struct StoreHeaderLayout {
  uint32_t size, block_count;
  uint64_t span_at, block_spans_at, checksum_at, summed;
  bool ring;  // the current log's oldest and newest block
};
// The block spans fill bytes 8 to 8007, but the sum stops before byte 7828, inside block 977's
// span, so the spans of later blocks do not affect it.
constexpr StoreHeaderLayout kMainHeader{kMainLogHeaderBytes, kMainLogBlockCount, 0, 8, kMainLogChecksumAt,
                                        kMainLogSummed, false};
// Here 250 spans from byte 28 end at 2028, right where the checksum lies, so the sum covers them
// all.
constexpr StoreHeaderLayout kCurHeader{kCurLogHeaderBytes, kCurLogBlockCount, 4, 28, kCurLogChecksumAt,
                                       kCurLogSummed, true};

Bytes store_header(const LogStorePlan& spec, const StoreHeaderLayout& l) {
  Bytes h(l.size, 0);
  const LogTimeSpan s = store_span(spec);
  le32(h, l.span_at, s.earliest);
  le32(h, l.span_at + 4, s.latest);
  if (l.ring) {
    le32(h, kCurLogNewestAt, spec.newest);
    le32(h, kCurLogOldestAt, spec.oldest);
  }
  for (const auto& b : spec.blocks) {
    // Its span would land on the checksum or behind it.
    if (b.index >= l.block_count) continue;
    const LogTimeSpan bs = span_of(b);
    le32(h, l.block_spans_at + 8ull * b.index, bs.earliest);
    le32(h, l.block_spans_at + 8ull * b.index + 4, bs.latest);
  }
  le32(h, l.checksum_at, byte_sum(h, 0, l.summed));
  return h;
}

}  // namespace

Bytes main_log_header(const LogStorePlan& spec) { return store_header(spec, kMainHeader); }
Bytes cur_log_header(const LogStorePlan& spec) { return store_header(spec, kCurHeader); }

void write_main_log(const std::string& path, uint64_t offset, const LogStorePlan& spec,
                    LogEntryFormat format) {
  write_store(path, offset, spec, format, main_log_header(spec), kMainLogHeaderBytes,
              kMainLogBlockCount);
}

void write_cur_log(const std::string& path, uint64_t offset, const LogStorePlan& spec,
                   LogEntryFormat format) {
  write_store(path, offset, spec, format, cur_log_header(spec), kCurLogHeaderBytes,
              kCurLogBlockCount);
}

void write_layout_marker(const std::string& folder, uint32_t layout) {
  // Removed first, because write_index_stub keeps an existing index and its layout number would
  // stay.
  std::filesystem::remove(folder + "/index00.bin");
  write_index_stub(folder, layout);
}

namespace {
// Store files are rewritten whole, so a test may write a disk twice.
void remove_stores(const std::string& folder) {
  // write_at never shortens a file, so blocks of an earlier store would otherwise remain. A
  // missing file is no error for remove.
  std::filesystem::remove(folder + "/logMainFile.bin");
  std::filesystem::remove(folder + "/logCurFile.bin");
}
}  // namespace

void write_moro_log_disk(const std::string& folder, const MoroLogPlan& spec) {
  write_index_stub(folder, 1);
  write_moro_log(folder + "/logFile.bin", spec);
}

void write_saba_log_disk(const std::string& folder, const SabaLogs& logs) {
  write_index_stub(folder, 2);
  remove_stores(folder);
  write_main_log(folder + "/logMainFile.bin", 0, logs.main, LogEntryFormat::Saba);
  write_cur_log(folder + "/logCurFile.bin", 0, logs.cur, LogEntryFormat::Saba);
}

void write_v20_log_folder(const std::string& folder, const SabaLogs& logs) {
  // The stores are files of their own here, so the record's offsets stay 0.
  write_disk_info_folder(folder, DiskInfoFields{});
  remove_stores(folder);
  write_main_log(folder + "/logMainFile.bin", 0, logs.main, LogEntryFormat::V20);
  write_cur_log(folder + "/logCurFile.bin", 0, logs.cur, LogEntryFormat::V20);
}

void write_v20_log_image(const std::string& image, const SabaLogs& logs, uint64_t main_area,
                         uint64_t cur_area) {
  DiskInfoFields f;
  // The record must name the same areas the stores are written to. With the defaults a full main
  // log ends at 1048576 + 8012 + 1000 * 64000 = 65056588, below the current log's 66060288.
  f.main_log_offset = main_area;
  f.cur_log_offset = cur_area;
  write_disk_info_image(image, f);
  write_main_log(image, main_area, logs.main, LogEntryFormat::V20);
  write_cur_log(image, cur_area, logs.cur, LogEntryFormat::V20);
}

}  // namespace volrec::writers
