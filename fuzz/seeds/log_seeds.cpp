// Log stores from the log builders: a Moro ring that wraps, and Saba and v2.0 stores with
// entries in main and current blocks, searched in every mode.
#include "block_log_fuzz.h"
#include "seeds/seeds.h"
#include "writers/log_builders.h"

namespace volrec::fuzz {
namespace {

// Builds log search inputs in the order the log targets read them back: search parameters, log
// areas where the flags ask for them, headers, then entries. Entry plans come from one generator
// with fixed values, so each run gives the same seeds. The Saba and v2.0 seeds share one path that
// differs only in entry format and flag sets, while the Moro ring has its own framing.
constexpr uint32_t kT = 1577836800;  // 2020-01-01 00:00:00

// Entries are 60 seconds apart, so a caller sets the time span through n. The major type cycles
// through 1, 2 and 3, which lets a search for type 2 match some entries and pass over others; odd
// entries carry a user and an address, even ones neither.
std::vector<writers::LogEntryPlan> some_entries(uint32_t first, unsigned n, bool with_extra) {
  std::vector<writers::LogEntryPlan> out;
  for (unsigned i = 0; i < n; ++i)
    out.push_back(writers::log_entry(first + 60 * i, static_cast<uint16_t>(1 + i % 3),
                                  static_cast<uint16_t>(0x50 + i), i % 2 ? "admin" : "",
                                  i % 2 ? 0x0A000001 : 0, i, with_extra ? 10 * i : 0));
  return out;
}

Bytes entry_bytes(const std::vector<writers::LogEntryPlan>& es, writers::LogEntryFormat f) {
  Bytes b;
  for (const auto& e : es) {
    const Bytes one = writers::encode_log_entry(e, f);
    b.insert(b.end(), one.begin(), one.end());
  }
  return b;
}

// Odd modes ask for major type 2 and even ones pass 0. The window runs from an hour before the
// first entry to a day after it.
LogSearch search_of(uint8_t flags, uint8_t mode) {
  LogSearch s;
  s.flags = flags;
  s.mode = mode;
  s.major = mode & 1 ? 2 : 0;
  s.start = kT - 3600;
  s.end = kT + 86400;
  return s;
}

// A few entries in main and current blocks; or (full) main blocks filled to the brim, more
// entries than a search may give.
writers::SabaLogs block_logs(writers::LogEntryFormat format, bool full) {
  writers::SabaLogs logs;
  if (full) {
    // The format's numeric value serves as the entry size: 48-byte entries give 1333 to a block,
    // 68-byte ones 941. Blocks start 20000 seconds apart but span more than that, so their times
    // overlap.
    const auto per_block = static_cast<unsigned>(64000 / static_cast<unsigned>(format));
    for (uint32_t i = 0; i < 3; ++i)
      logs.main.blocks.push_back({i, some_entries(kT + 20000 * i, per_block, false), {}, {}});
  } else {
    logs.main.blocks.push_back({0, some_entries(kT, 5, true), {}, {}});
    // Index 3 after index 0 leaves a gap in the main blocks.
    logs.main.blocks.push_back({3, some_entries(kT + 1000, 3, false), {}, {}});
  }
  logs.cur.blocks.push_back({1, some_entries(kT + 5000, 4, true), {}, {}});
  logs.cur.oldest = 1;
  logs.cur.newest = 1;
  return logs;
}

// One seed per flag set and mode (modes 0 .. modes - 1) over the stores of `logs`.
void append_block_seeds(SeedList& out, const writers::SabaLogs& logs, writers::LogEntryFormat format,
                        const std::vector<uint8_t>& flag_sets, uint8_t modes) {
  const Bytes main_h = writers::main_log_header(logs.main);
  const Bytes cur_h = writers::cur_log_header(logs.cur);
  for (uint8_t flags : flag_sets) {
    for (uint8_t mode = 0; mode < modes; ++mode) {
      Framer f;
      frame_log_search(f, search_of(flags, mode));
      // The v2.0 target reads these two offsets only when the flag is set, so writing them without
      // it would shift everything that follows.
      if (flags & kLogOwnAreas) f.u64(writers::kRawMainLogArea).u64(writers::kRawCurLogArea);
      f.part(main_h).part(cur_h);
      for (const auto& b : logs.main.blocks) f.byte(0).u32(b.index).part(entry_bytes(b.entries, format));
      for (const auto& b : logs.cur.blocks)
        f.byte(kBlockOfCurrent).u32(b.index).part(entry_bytes(b.entries, format));
      out.push_back(f.bytes());
    }
  }
}

SeedList block_seeds(writers::LogEntryFormat format, const std::vector<uint8_t>& flag_sets) {
  SeedList out;
  // The small stores get four modes and the full ones just mode 0, as their seeds are far larger.
  // Saba ends up with 5 seeds, v2.0 with 3 * 4 + 3 = 15.
  append_block_seeds(out, block_logs(format, false), format, flag_sets, 4);
  append_block_seeds(out, block_logs(format, true), format, flag_sets, 1);
  return out;
}

}  // namespace

SeedList moro_log_seeds() {
  SeedList out;
  for (bool wrapped : {false, true}) {
    writers::MoroLogPlan spec;
    spec.oldest = wrapped ? writers::kMoroLogSlotCount - 3 : 10;
    spec.entries = some_entries(kT, 8, false);
    const Bytes header = writers::moro_log_header(spec);
    const Bytes all = entry_bytes(spec.entries, writers::LogEntryFormat::Moro);
    // With the oldest entry three slots before the ring's end, the first 3 * 32 = 96 bytes go
    // there and the other five entries wrap to its start. Unwrapped, the second piece is empty.
    const size_t first = wrapped ? 3 * 32 : all.size();
    for (uint8_t mode = 0; mode < 4; ++mode) {
      Framer f;
      frame_log_search(f, search_of(0, mode));
      f.part(header).part(Bytes(all.begin(), all.begin() + first)).rest(Bytes(all.begin() + first, all.end()));
      out.push_back(f.bytes());
    }
  }
  return out;
}

SeedList saba_log_seeds() { return block_seeds(writers::LogEntryFormat::Saba, {0}); }
SeedList v20_log_seeds() {
  return block_seeds(writers::LogEntryFormat::V20, {0, kLogRawDisk, kLogRawDisk | kLogOwnAreas});
}

}  // namespace volrec::fuzz
