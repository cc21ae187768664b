/*
 * Checks that the index checkers of two layouts report correctly which of a folder's two copies,
 * index00.bin and index01.bin, can be used. The cases common to both layouts form one
 * parameterised suite: the fixture writes a sound pair of copies, a test damages bytes, lengths or
 * reads, and the returned code must name what is left. Offsets come from the layout's IndexFormat,
 * so one test body serves both. Plain tests at the end cover the debug lines and the choice of
 * layout by kind.
 */
#include "layout/index_check.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/hooks.h"
#include "support/debug_capture.h"
#include "support/fs.h"
#include "writers/moro_index_builder.h"
#include "writers/saba_index_builder.h"

namespace volrec {
namespace {

using writers::IndexFormat;
using writers::IndexPlan;

// The format is held by reference, so it must outlive this struct and the copies gtest makes of a
// parameter.
struct Layout {
  const char* name;
  const IndexFormat& fmt;
  int (*check)(const char*);
  int kind;
};

// gtest finds this by argument-dependent lookup when it prints a parameter; without it a failure
// would show the struct as raw bytes.
void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

const Layout kLayouts[] = {
    {"saba", writers::kSabaFormat, CheckIdxFiles_Saba, IDX_KIND_SABA},
    {"moro", writers::kMoroFormat, CheckIdxFiles_Moro, IDX_KIND_MORO},
};

// Ten files, two of them named by channel entries (channels 0 and 2).
IndexPlan small_index() {
  IndexPlan spec;
  spec.file_count = 10;
  spec.place_ring(
      0, {writers::file(0, 1, {writers::seg(1, 100, 200)}), writers::file(1, 1, {writers::seg(1, 200, 300)})});
  // File 4 has two segments, so the last one, which its entry names, is number 1. The checksum
  // test relies on that, and the read count test on there being two entries.
  spec.entries[0] = writers::file(4, 0, {writers::seg(1, 10, 20), writers::seg(2, 20, 30)});
  spec.entries[2] = writers::file(7, 2, {writers::seg(3, 40, 50)});
  return spec;
}

class IndexCheck : public ::testing::TestWithParam<Layout> {
 protected:
  void SetUp() override { writers::write_index_disk(dir.path(), fmt(), small_index()); }
  const IndexFormat& fmt() const { return GetParam().fmt; }
  int check() const { return GetParam().check(dir.path().c_str()); }
  std::string copy(int i) const { return dir.file(i == 0 ? "index00.bin" : "index01.bin"); }
  // Must equal the file_count of small_index, because segment offsets are computed from it.
  uint64_t n() const { return 10; }

  test::TempDir dir;
};

// The states are reached one after another in the same folder: damage to copy 1 leaves copy 0,
// removing copy 0 then leaves nothing, and a rewritten copy 1 stands alone.
TEST_P(IndexCheck, ResultNamesTheSoundCopies) {
  EXPECT_EQ(check(), IDX_BOTH);
  EXPECT_EQ(CheckIdxFiles(dir.path().c_str(), GetParam().kind), IDX_BOTH);

  test::set_byte(copy(1), 3, 0x5A);  // an unread header byte, but a summed one
  EXPECT_EQ(check(), IDX_ONLY_00);
  std::filesystem::remove(copy(0));
  EXPECT_EQ(check(), IDX_NONE_SOUND);
  writers::write_file(copy(1), writers::index_bytes(fmt(), small_index()));
  EXPECT_EQ(check(), IDX_ONLY_01);
}

// Copy 1 stays intact in each case, so IDX_ONLY_01 shows both that copy 0 was refused and that its
// failure did not stop the check of the other. With ten files the ring positions are 0 to 9, which
// makes 10 the first bad value.
TEST_P(IndexCheck, LengthAndRingBoundsMustFitTheHeader) {
  struct Damage {
    const char* what;
    // A plain function pointer accepts only lambdas without captures, which is why the format and
    // the path are passed in.
    void (*apply)(const IndexFormat&, const std::string&);
  } cases[] = {
      {"one byte too long",
       [](const IndexFormat&, const std::string& p) { writers::append_file(p, {0}); }},
      {"one byte too short",
       [](const IndexFormat& f, const std::string& p) { writers::truncate_to(p, f.length(10) - 1); }},
      {"header only",
       [](const IndexFormat& f, const std::string& p) { writers::truncate_to(p, f.header_size); }},
      {"shorter than a header",
       [](const IndexFormat&, const std::string& p) { writers::truncate_to(p, 100); }},
      {"ring start = N",
       [](const IndexFormat& f, const std::string& p) { writers::set_u32(p, f.ring_start_at, 10); }},
      {"ring end = N",
       [](const IndexFormat& f, const std::string& p) { writers::set_u32(p, f.ring_end_at, 10); }},
      {"N one too large",
       [](const IndexFormat& f, const std::string& p) { writers::set_u32(p, f.file_count_at, 11); }},
      {"N huge", [](const IndexFormat& f,
                    const std::string& p) { writers::set_u32(p, f.file_count_at, 0xFFFFFFFF); }},
  };
  const std::string length_message = GetParam().kind == IDX_KIND_SABA
                                         ? "The length of Index file is error!"
                                         : "mox --- The length of Index file is error!";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Undoes the damage of the previous case, as all cases share one folder.
    writers::write_index_disk(dir.path(), fmt(), small_index());
    c.apply(fmt(), copy(0));
    // The sum is recomputed after the damage, so that the refusal comes from the length or the
    // bounds and not from the checksum. The 100-byte file has no whole header to hold a sum and is
    // skipped.
    if (writers::file_size(copy(0)) >= fmt().header_size) fix_index_checksum(fmt(), copy(0));
    test::DebugCapture cap;
    EXPECT_EQ(check(), IDX_ONLY_01);
    EXPECT_TRUE(cap.contains(length_message));
  }
}

TEST_P(IndexCheck, ChecksumCoversHeaderAndNamedSegmentRecordsOnly) {
  // Entry 0 names segment 1 of file 4: a byte of it counts, one of segment 0 does not, nor
  // one of a file record, nor one of a file no entry names.
  test::set_byte(copy(0), fmt().segment_offset(n(), 4, 0) + 16, 0x77);
  test::set_byte(copy(0), fmt().record_offset(1) + 8, 0x77);
  test::set_byte(copy(0), fmt().segment_offset(n(), 0, 0) + 16, 0x77);
  EXPECT_EQ(check(), IDX_BOTH);
  // Copy 1 is hit this time, in the segment that entry 0 does name; copy 0 still carries the three
  // unsummed changes from above.
  test::set_byte(copy(1), fmt().segment_offset(n(), 4, 1) + 16, 0x77);
  EXPECT_EQ(check(), IDX_ONLY_00);
  // Unread header bytes before the checksum field are summed all the same.
  test::set_byte(copy(0), fmt().checksum_at - 1, 0x01);
  // Copy 1 is still damaged from the step before, so losing copy 0 leaves none.
  EXPECT_EQ(check(), IDX_NONE_SOUND);
}

TEST_P(IndexCheck, WithoutEntriesTheChecksumIsTheHeaderSum) {
  IndexPlan spec;
  spec.file_count = 3;
  spec.place_ring(1, {writers::file(1, 5, {writers::seg(1, 1, 2)})});
  writers::write_index_disk(dir.path(), fmt(), spec);
  const writers::Bytes b = writers::read_file(copy(0));
  // The top byte is widened to unsigned first: promoted to int, a value of 0x80 or more shifted by
  // 24 would run into the sign bit.
  const uint32_t stored = b[fmt().checksum_at] | b[fmt().checksum_at + 1] << 8 |
                          b[fmt().checksum_at + 2] << 16 | uint32_t{b[fmt().checksum_at + 3]} << 24;
  // Summing the header here pins the stored value itself; a passing check alone would only show
  // that writer and checker agree.
  EXPECT_EQ(stored, writers::byte_sum(b, 0, fmt().checksum_at));
  EXPECT_EQ(check(), IDX_BOTH);
}

TEST_P(IndexCheck, NamedRecordPastTheEndSumsAsZeros) {
  // An entry naming segment 300 of the last file points past the end of the file; an entry
  // naming a file beyond N likewise. Neither read may fail the check nor reach outside the
  // slot, and both count as zeros.
  IndexPlan spec = small_index();
  // File 9 is the last of the ten and valid in itself; only the segment number set next takes the
  // record past the end.
  spec.entries[5] = writers::file(9, 5, {});
  spec.entries[5].last_segment = 300;
  spec.entries[6] = writers::file(60000, 6, {});
  writers::write_index_disk(dir.path(), fmt(), spec);
  EXPECT_EQ(check(), IDX_BOTH);
}

TEST_P(IndexCheck, ReadsOneHeaderAndOneRecordPerEntry) {
  runtime::Hooks h;
  runtime::ScopedHooks scoped(h);
  EXPECT_EQ(check(), IDX_BOTH);
  // Each copy costs one read for the header and one for each entry of small_index, six in all, so
  // another entry there changes this number.
  EXPECT_EQ(runtime::counts().reads, 2u * (1 + 2));  // two copies, two entries
  EXPECT_EQ(runtime::counts().seeks, 2u);             // each copy's length
  EXPECT_EQ(runtime::counts().open_files, 0u);
}

TEST_P(IndexCheck, UnreadableHeaderMakesTheCopyUnsound) {
  {
    // Failures are counted from 1 and copy 0 is checked first, so number 1 hits that copy alone.
    // Separate blocks remove one set of hooks before the next is installed.
    runtime::Hooks h;
    h.fail_read_at = 1;  // copy 0's header
    runtime::ScopedHooks scoped(h);
    EXPECT_EQ(check(), IDX_ONLY_01);
  }
  {
    // Copy 0's length: its one seek (the header is read where it lies, with no seek).
    runtime::Hooks h;
    h.fail_seek_at = 1;
    runtime::ScopedHooks scoped(h);
    EXPECT_EQ(check(), IDX_ONLY_01);
  }
}

TEST_P(IndexCheck, LongFolderIsRefusedNotCut) {
  // "<folder>//index00.bin" does not fit the 260-byte name: the copies are not opened
  // under a shortened name, and count as missing.
  std::string folder = dir.path();
  while (folder.size() < 250) folder += "/d";
  // The folder and both copies really exist, so the refusal can only come from the name: at least
  // 250 characters plus the 13 of "//index00.bin" exceed the buffer.
  std::filesystem::create_directories(folder);
  writers::write_index_disk(folder, fmt(), small_index());
  EXPECT_EQ(GetParam().check(folder.c_str()), IDX_NONE_SOUND);
  EXPECT_EQ(GetParam().check(nullptr), IDX_NONE_SOUND);
}

// The layout name becomes the suffix of each test name, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Layouts, IndexCheck, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IndexCheckMessages, EachLayoutSaysItsOwnLines) {
  test::TempDir saba, moro;
  writers::write_index_disk(saba.path(), writers::kSabaFormat, small_index());
  writers::write_index_disk(moro.path(), writers::kMoroFormat, small_index());
  test::set_byte(saba.file("index01.bin"), 0, 1);
  test::set_byte(moro.file("index01.bin"), 0, 1);
  {
    test::DebugCapture cap;
    EXPECT_EQ(CheckIdxFiles_Saba(saba.path().c_str()), IDX_ONLY_00);
    EXPECT_EQ(cap.lines(),
              std::vector<std::string>{"[Debug]mox --- Index 1 file  sum is error!\n"});
  }
  {
    test::DebugCapture cap;
    EXPECT_EQ(CheckIdxFiles_Moro(moro.path().c_str()), IDX_ONLY_00);
    const auto lines = cap.lines();
    // Moro reports a sum line for both copies, even the sound one, and then a line for the copy
    // that failed. The assertion also guards the indexing below.
    ASSERT_EQ(lines.size(), 3u);
    // rfind with position 0 matches only at the start of the line, which leaves the figures after
    // "iSum:" unchecked.
    EXPECT_EQ(lines[0].rfind("[Debug]mox --- Index 0 file  sum is error. iSum:", 0), 0u);
    EXPECT_EQ(lines[1].rfind("[Debug]mox --- Index 1 file  sum is error. iSum:", 0), 0u);
    EXPECT_EQ(lines[2], "[Debug]mox --- Index 1 file  sum is error");
  }
}

TEST(IndexCheckDispatch, KindSelectsTheLayout) {
  test::TempDir d;
  writers::write_index_disk(d.path(), writers::kSabaFormat, small_index());
  EXPECT_EQ(CheckIdxFiles(d.path().c_str(), IDX_KIND_SABA), IDX_BOTH);
  // The same files read with the other layout's offsets must not pass as sound.
  EXPECT_EQ(CheckIdxFiles(d.path().c_str(), IDX_KIND_MORO), IDX_NONE_SOUND);
  EXPECT_EQ(CheckIdxFiles(d.path().c_str(), 2), IDX_NONE_SOUND);
  // With both copies sound the first is preferred.
  EXPECT_STREQ(sound_index_name(IDX_BOTH), "index00.bin");
  EXPECT_STREQ(sound_index_name(IDX_ONLY_00), "index00.bin");
  EXPECT_STREQ(sound_index_name(IDX_ONLY_01), "index01.bin");
  EXPECT_EQ(sound_index_name(IDX_NONE_SOUND), nullptr);
}

}  // namespace
}  // namespace volrec
