// What a caller gets from a damaged disk: one table of damages (truncated files, wrong
// checksums, counts and offsets past the end, cyclic chains, zero sizes), each applied to a
// sound fixture disk, with the operation that meets it and the result it must give. Every
// row also checks that nothing was left open.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>

#include "reliability/operations.h"
#include "runtime/hooks.h"
#include "support/saba_index_builder.h"

namespace volrec {
namespace {

using test::FixtureDisk;

constexpr int kAny = -1;  // the row does not pin this part of the result

struct Expect {
  bool ok;
  int error = kAny;      // the last error code afterwards
  int results = kAny;    // results (searches) or headers (streams)
  int final_pos = kAny;  // streams: the end position
};

struct DamageCase {
  const char* name;
  FixtureDisk (*make)(const std::string& folder);
  std::function<void(const FixtureDisk&)> damage;
  test::Outcome (*run)(const FixtureDisk& disk);
  Expect expect;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

std::string file_of(const FixtureDisk& d, const char* name) { return d.root + "/" + name; }

// Damages both index copies the same way and signs them again, so that only the damage
// itself is wrong.
void both_indexes(const FixtureDisk& d, const std::function<void(const std::string&)>& f) {
  for (const char* name : {"index00.bin", "index01.bin"}) {
    f(file_of(d, name));
    test::fix_index_checksum(*d.index, file_of(d, name));
  }
}

uint64_t segment_field(const FixtureDisk& d, uint32_t file, uint32_t segment, unsigned field) {
  return d.index->segment_offset(d.file_count, file, segment) + field;
}

// Field offsets inside a segment record (end offset of the data).
constexpr unsigned kSabaSegEndOffset = 44, kMoroSegEndOffset = 28;

unsigned seg_end_field(const FixtureDisk& d) { return d.layout == 2 ? kSabaSegEndOffset : kMoroSegEndOffset; }

// What the sound fixtures give: three segments of channel 1, ten log entries (Saba) or six
// (Moro), one header per stream. A search that ran to its last result leaves "no more".
const DamageCase kCases[] = {
    // ---- index files ------------------------------------------------------------------
    {"saba index00 cut to its header: index01 serves", test::make_saba_disk,
     [](const FixtureDisk& d) { test::truncate_to(file_of(d, "index00.bin"), 1280); },
     test::op_find_file, {true, VOLREC_ERR_NO_MORE_FILES, 3}},
    {"saba both index copies cut to the header", test::make_saba_disk,
     [](const FixtureDisk& d) {
       test::truncate_to(file_of(d, "index00.bin"), 1280);
       test::truncate_to(file_of(d, "index01.bin"), 1280);
     },
     test::op_check_index, {false, VOLREC_ERR_CHECK}},
    {"moro index00 with a wrong checksum: index01 serves", test::make_moro_disk,
     [](const FixtureDisk& d) { test::set_u32(file_of(d, "index00.bin"), 508, 12345); },
     test::op_find_file, {true, VOLREC_ERR_NO_MORE_FILES, 3}},
    {"moro both checksums wrong: the search fails", test::make_moro_disk,
     [](const FixtureDisk& d) {
       test::set_u32(file_of(d, "index00.bin"), 508, 1);
       test::set_u32(file_of(d, "index01.bin"), 508, 1);
     },
     test::op_find_file, {false, VOLREC_ERR_CHECK}},
    {"saba file count past the file's end", test::make_saba_disk,
     [](const FixtureDisk& d) { both_indexes(d, [](const std::string& p) { test::set_u32(p, 12, 0x7FFFFFFF); }); },
     test::op_check_index, {false, VOLREC_ERR_CHECK}},
    {"saba ring start past the file count", test::make_saba_disk,
     [](const FixtureDisk& d) { both_indexes(d, [](const std::string& p) { test::set_u32(p, 16, 1000); }); },
     test::op_find_file, {false, VOLREC_ERR_CHECK}},
    {"saba file count of zero", test::make_saba_disk,
     [](const FixtureDisk& d) { both_indexes(d, [](const std::string& p) { test::set_u32(p, 12, 0); }); },
     test::op_find_file, {false, VOLREC_ERR_CHECK}},
    {"zero-size index files: the layout is unknown", test::make_saba_disk,
     [](const FixtureDisk& d) {
       test::truncate_to(file_of(d, "index00.bin"), 0);
       test::truncate_to(file_of(d, "index01.bin"), 0);
     },
     test::op_find_file, {false, VOLREC_ERR_READ}},
    {"moro channel entry naming a file past the count", test::make_moro_disk,
     [](const FixtureDisk& d) {
       both_indexes(d, [&](const std::string& p) { test::set_u32(p, 32 + 12 * 1, 0x0000FFF0); });
     },
     test::op_find_file, {true, kAny, 2}},

    // ---- recordings -----------------------------------------------------------------
    {"saba segment ending past the recording: a read failure", test::make_saba_disk,
     [](const FixtureDisk& d) {
       both_indexes(d, [&](const std::string& p) { test::set_u32(p, segment_field(d, 0, 0, seg_end_field(d)), 0x7FFFFFF0); });
     },
     test::op_stream_by_file, {true, kAny, 1, 200}},
    {"moro segment ending past the recording: a read failure", test::make_moro_disk,
     [](const FixtureDisk& d) {
       both_indexes(d, [&](const std::string& p) { test::set_u32(p, segment_field(d, 0, 0, seg_end_field(d)), 0x7FFFFFF0); });
     },
     test::op_stream_by_file, {true, kAny, 1, 200}},
    {"saba recording of zero size", test::make_saba_disk,
     [](const FixtureDisk& d) { test::truncate_to(file_of(d, "vyd00000.mp4"), 0); },
     test::op_stream_by_file, {true, kAny, 1, 200}},
    {"saba segment of zero length: at its end at once", test::make_saba_disk,
     [](const FixtureDisk& d) {
       both_indexes(d, [&](const std::string& p) { test::set_u32(p, segment_field(d, 0, 0, seg_end_field(d)), 0); });
     },
     test::op_stream_by_file, {true, kAny, kAny, 100}},
    {"moro recording without its media header", test::make_moro_disk,
     [](const FixtureDisk& d) { test::truncate_to(file_of(d, "vyd00000.mp4"), 20); },
     test::op_stream_by_file, {false}},

    // ---- logs --------------------------------------------------------------------------
    {"saba main log with a wrong checksum", test::make_saba_disk,
     [](const FixtureDisk& d) { test::set_u32(file_of(d, "logMainFile.bin"), test::kMainLogChecksumAt, 7); },
     test::op_find_log, {false, VOLREC_ERR_CHECK}},
    {"saba current log cut inside its header", test::make_saba_disk,
     [](const FixtureDisk& d) { test::truncate_to(file_of(d, "logCurFile.bin"), 1000); },
     test::op_find_log, {false, VOLREC_ERR_CHECK}},
    {"saba current log ring index past its 250 blocks", test::make_saba_disk,
     [](const FixtureDisk& d) {
       const std::string p = file_of(d, "logCurFile.bin");
       test::set_u32(p, test::kCurLogOldestAt, 251);
       test::fix_checksum(p, test::kCurLogChecksumAt, 0, test::kCurLogSummed);
     },
     test::op_find_log, {false, VOLREC_ERR_CHECK}},
    {"saba log entry whose extra length runs past its block: fewer results", test::make_saba_disk,
     [](const FixtureDisk& d) {
       // The first entry of main block 0 claims more extra bytes than any entry has.
       test::set_u32(file_of(d, "logMainFile.bin"), test::main_block_offset(0) + 44, 0x7FFFFFFF);
     },
     test::op_find_log, {true, kAny, 6}},
    // An empty store reads as zeros, whose checksum is right: it holds nothing.
    {"saba main log of zero size: the current log's entries", test::make_saba_disk,
     [](const FixtureDisk& d) { test::truncate_to(file_of(d, "logMainFile.bin"), 0); },
     test::op_find_log, {true, VOLREC_ERR_NO_MORE_LOGS, 3}},
    {"moro log cut inside its header", test::make_moro_disk,
     [](const FixtureDisk& d) { test::truncate_to(file_of(d, "logFile.bin"), 100); },
     test::op_find_log, {false, VOLREC_ERR_CHECK}},
    {"moro log cut inside its entries: a read failure", test::make_moro_disk,
     [](const FixtureDisk& d) { test::truncate_to(file_of(d, "logFile.bin"), test::moro_slot_offset(100)); },
     test::op_find_log, {false}},
    {"moro log whose end index lies past the ring", test::make_moro_disk,
     [](const FixtureDisk& d) {
       const std::string p = file_of(d, "logFile.bin");
       test::set_u32(p, 12, test::kMoroLogSlotCount + 5);
       test::fix_checksum(p, 508, 0, 508);
     },
     test::op_find_log, {false, VOLREC_ERR_CHECK}},
};

class DamagedInput : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedInput, GivesTheCallerACleanResult) {
  const DamageCase& c = GetParam();
  test::TempDir dir;
  const FixtureDisk disk = c.make(dir.path());
  c.damage(disk);
  test::Outcome o;
  {
    test::DiskSession session(disk);
    o = c.run(disk);
    EXPECT_EQ(session.db().open_descriptors(), 0);
  }
  EXPECT_TRUE(o.ended) << "the stream did not end";
  EXPECT_EQ(runtime::counts().open_files, 0u);
  EXPECT_EQ(o.ok, c.expect.ok) << "error " << o.error;
  if (c.expect.error != kAny) {
    EXPECT_EQ(o.error, static_cast<uint32_t>(c.expect.error));
  }
  if (c.expect.results != kAny) {
    EXPECT_EQ(o.items.size(), static_cast<size_t>(c.expect.results));
  }
  if (c.expect.final_pos != kAny) {
    EXPECT_EQ(o.final_pos, c.expect.final_pos);
  }
}

std::string row_name(const ::testing::TestParamInfo<DamageCase>& info) {
  std::string n;
  for (const char* p = info.param.name; *p; ++p)
    n += (std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
  return n;
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedInput, ::testing::ValuesIn(kCases), row_name);

}  // namespace
}  // namespace volrec
