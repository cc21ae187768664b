/*
 * Checks how the frame-information area of a recording is used to narrow a segment to a time.
 * FindFirstIFrame follows the record chain to the first key-frame entry, SeekIFrameByTime walks
 * from there to the entry for a time, and SeekIFrameInAddFile does the whole job and moves one end
 * of a _FileList record. Entries are stored latest first, so the walk goes back in time. The
 * offsets they hold count from the start of the segment, not of the file.
 */
#include "media/frame_info.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/time.h"
#include "writers/media_frame_info_writer.h"
#include "writers/media_time.h"
#include "media_fixture.h"

namespace volrec {
namespace {

using writers::Bytes;
using writers::FrameInfoWriter;
using test::RecordingFile;

constexpr uint32_t kSec0 = 1262304000;  // 2010-01-01 00:00:00
// The searches take packed times while FrameInfoWriter takes plain seconds, so only the arguments
// of a search go through here.
uint32_t packed(uint32_t seconds) {
  unsigned t = 0;
  g_timettoDWORD(seconds, &t, 0);
  return t;
}

// An area listing three key frames latest first: seconds +100, +90, +80 at offsets
// 30000, 20000, 10000, with a record of another kind between the first two.
Bytes three_key_frames() {
  FrameInfoWriter w;
  w.other(16);
  w.key_frame(kSec0 + 100, 30000);
  w.other();
  w.key_frame(kSec0 + 90, 20000);
  w.key_frame(kSec0 + 80, 10000);
  return w.build();
}

// The leading record is a 24-byte header with 16 bytes behind it, so the first key-frame entry is
// 40 bytes into the area. Positions are absolute in the file, hence 1040 for an area at 1000.
TEST(FrameInfo, FirstKeyFrameEntryFollowsTheChain) {
  const Bytes area = three_key_frames();
  RecordingFile rec(area, 1000);
  _FILE_HANDLE* f = rec.open();
  const uint64_t end = 1000 + area.size();
  uint64_t pos = 0;
  ASSERT_EQ(FindFirstIFrame(f, 1000, end, &pos), 0);
  EXPECT_EQ(pos, 1000u + 24 + 16);
  ASSERT_EQ(FindFirstIFrame(f, pos, end, &pos), 0);  // a key-frame record at the start
  EXPECT_EQ(FindFirstIFrame(f, 1000, 1000 + 23, &pos), -1);
  EXPECT_EQ(FindFirstIFrame(f, 1000, 1000 + 24, &pos), -1);  // no record fits wholly after
  EXPECT_EQ(FindFirstIFrame(f, 1000, 999, &pos), -1);
  EXPECT_EQ(FindFirstIFrame(f, 1000, end, nullptr), -1);

  // A distance of 0 would keep the walk on the same record for ever, and 0xFFFFFFFF leads out of
  // the area. Both must end in failure, not in a loop or a read elsewhere.
  for (uint32_t distance : {0u, 0xFFFFFFFFu}) {
    FrameInfoWriter w;
    w.other().next = distance;
    w.key_frame(kSec0, 0);
    const Bytes broken = w.build();
    RecordingFile r2(broken);
    uint64_t p = 0;
    EXPECT_EQ(FindFirstIFrame(r2.open(), 0, broken.size(), &p), -1) << distance;
  }
  {
    FrameInfoWriter w;  // a key-frame kind without the tag is passed over
    w.key_frame(kSec0, 0).tag = 0x4F464E49;
    w.key_frame(kSec0, 0);
    const Bytes b = w.build();
    RecordingFile r3(b);
    uint64_t p = 0;
    ASSERT_EQ(FindFirstIFrame(r3.open(), 0, b.size(), &p), 0);
    // An entry takes 56 bytes, so this is the second one: the kind alone is not enough, the tag
    // has to match too.
    EXPECT_EQ(p, 56u);
  }
}

// Mode 1 takes the latest key frame at or before the time, mode 2 the earliest one strictly after
// it. For +90 that is offset 20000 in mode 1 and 30000, the entry of +100, in mode 2. With nothing
// later, mode 2 succeeds and gives kNoKeyFrame.
TEST(FrameInfo, WalkFindsTheKeyFrameOfATime) {
  const Bytes area = three_key_frames();
  RecordingFile rec(area);
  _FILE_HANDLE* f = rec.open();
  uint64_t first = 0;
  ASSERT_EQ(FindFirstIFrame(f, 0, area.size(), &first), 0);
  struct Case {
    int mode;
    int second;
    uint64_t offset;
  } cases[] = {
      {1, 120, 30000},      {1, 100, 30000}, {1, 95, 20000}, {1, 90, 20000},
      {1, 85, 10000},       {1, 80, 10000},  {1, 70, 10000},  // before all: the earliest
      {2, 120, kNoKeyFrame}, {2, 100, kNoKeyFrame}, {2, 95, 30000}, {2, 90, 30000},
      {2, 80, 20000},       {2, 70, 10000},
  };
  for (const Case& c : cases) {
    uint64_t off = 1;
    ASSERT_EQ(SeekIFrameByTime(f, first, area.size(), packed(kSec0 + c.second), c.mode, &off), 0);
    EXPECT_EQ(off, c.offset) << "mode " << c.mode << " second " << c.second;
  }
  uint64_t off = 0;
  EXPECT_EQ(SeekIFrameByTime(f, first, area.size(), packed(kSec0), 1, nullptr), -1);
  // The walk meets a record that is not a key-frame entry: the area is damaged.
  EXPECT_EQ(SeekIFrameByTime(f, 0, area.size(), packed(kSec0 + 85), 1, &off), -1);
}

// A segment of a recording with its frame-information area behind its data.
struct Segment {
  Bytes bytes;
  _FileList record{};
};

// Lays out 50000 data bytes followed directly by the area. The record holds absolute file offsets
// while the bytes begin at the segment, so a test must write them at the same start: for 4096 the
// area begins at 54096.
Segment segment(const Bytes& area, uint64_t start = 4096) {
  Segment s;
  s.record.start_offset = start;
  s.record.end_offset = start + 50000;
  s.record.frame_info_start = start + 50000;
  s.record.frame_info_end = start + 50000 + area.size();
  s.bytes = Bytes(50000, 0x33);
  s.bytes.insert(s.bytes.end(), area.begin(), area.end());
  return s;
}

TEST(SeekIFrameInAddFile, MovesTheStartOrTheEndOfTheRecord) {
  const Segment s = segment(three_key_frames());
  RecordingFile rec(s.bytes, 4096);
  _FileList r = s.record;
  ASSERT_EQ(SeekIFrameInAddFile(rec.c_path(), &r, packed(kSec0 + 95), 2), 0);
  EXPECT_EQ(r.end_offset, 4096u + 30000);
  EXPECT_EQ(r.start_offset, 4096u);
  // The end was moved before the start. Entry offsets are added to start_offset, so once that has
  // moved the record no longer holds the base they count from.
  ASSERT_EQ(SeekIFrameInAddFile(rec.c_path(), &r, packed(kSec0 + 85), 1), 0);
  EXPECT_EQ(r.start_offset, 4096u + 10000);

  // An end after every key frame stays the segment's end.
  r = s.record;
  ASSERT_EQ(SeekIFrameInAddFile(rec.c_path(), &r, packed(kSec0 + 200), 2), 0);
  EXPECT_EQ(r.end_offset, s.record.end_offset);
}

// A missing answer is a failure for a start, but an incomplete entry is accepted for an end,
// because the segment's own end still serves. In every case the record must stay byte for byte the
// same.
TEST(SeekIFrameInAddFile, LeavesTheRecordAloneWhenTheAreaGivesNoAnswer) {
  FrameInfoWriter w;
  w.other();
  w.key_frame(kSec0, 100);
  Bytes cut = w.build();
  cut.resize(cut.size() - 2);  // the only entry is not whole: the walk reads nothing
  struct Case {
    const char* name;
    Bytes area;
    int mode;
    int rc;
  } cases[] = {
      {"start without a complete entry", cut, 1, -1},
      {"end without a complete entry", cut, 2, 0},
      {"area shorter than a record header", Bytes(23, 0), 1, -1},
      {"no key-frame entry", FrameInfoWriter().build(), 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Segment s = segment(c.area);
    RecordingFile rec(s.bytes, 4096);
    _FileList r = s.record;
    EXPECT_EQ(SeekIFrameInAddFile(rec.c_path(), &r, packed(kSec0), c.mode), c.rc);
    EXPECT_EQ(std::memcmp(&r, &s.record, sizeof r), 0);
  }
  const Segment s = segment(three_key_frames());
  RecordingFile rec(s.bytes, 4096);
  _FileList r = s.record;
  EXPECT_EQ(SeekIFrameInAddFile(nullptr, &r, packed(kSec0), 1), -1);
  EXPECT_EQ(SeekIFrameInAddFile(rec.c_path(), &r, packed(kSec0), 0), -1);
  EXPECT_EQ(SeekIFrameInAddFile(rec.c_path(), &r, packed(kSec0), 3), -1);
  EXPECT_EQ(SeekIFrameInAddFile((rec.path() + "x").c_str(), &r, packed(kSec0), 1), -1);
  // An area that ends before it starts is refused before its length could wrap to a huge unsigned
  // number.
  r.frame_info_end = r.frame_info_start - 1;
  EXPECT_EQ(SeekIFrameInAddFile(rec.c_path(), &r, packed(kSec0), 1), -1);
  // A segment that ends before it starts has nothing to narrow.
  for (int mode : {1, 2}) {
    r = s.record;
    r.end_offset = r.start_offset - 1;
    const _FileList before = r;
    EXPECT_EQ(SeekIFrameInAddFile(rec.c_path(), &r, packed(kSec0 + 95), mode), -1);
    EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
  }
}

// A start must lie before the segment's end, so 49999 is the last one accepted, while an end may
// equal it, so 50000 passes in mode 2. Added to 4096 in 32 bits, 0xFFFFFFF0 would wrap to 4080 and
// look like a small offset.
TEST(SeekIFrameInAddFile, OffsetsOutsideTheSegmentAreNoAnswer) {
  // The segment is 50000 bytes long; the key frame of +100 names offset `at`.
  struct Case {
    uint32_t at;
    int mode;
    int rc;
  } cases[] = {
      {49999, 1, 0},       {50000, 1, -1},      {50001, 1, -1}, {0xFFFFFFF0u, 1, -1},
      {50000, 2, 0},       {50001, 2, -1},      {0xFFFFFFF0u, 2, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.at << " mode " << c.mode);
    FrameInfoWriter w;
    w.key_frame(kSec0 + 100, c.at);
    w.key_frame(kSec0 + 90, 20000);
    const Segment s = segment(w.build());
    RecordingFile rec(s.bytes, 4096);
    _FileList r = s.record;
    // Both times lead to the first entry: mode 1 asks for +100 itself, and mode 2 asks for +95,
    // whose next later key frame is +100.
    EXPECT_EQ(SeekIFrameInAddFile(rec.c_path(), &r, packed(kSec0 + (c.mode == 1 ? 100 : 95)), c.mode),
              c.rc);
    _FileList want = s.record;
    // Success changes one field of the record and failure none; the comparison of the whole record
    // covers both.
    if (c.rc == 0) (c.mode == 1 ? want.start_offset : want.end_offset) = 4096u + c.at;
    EXPECT_EQ(std::memcmp(&r, &want, sizeof r), 0);
  }
}

// The same time in both modes encloses one group: the end goes to the next key frame at 30000 and
// the start to the key frame of +90 at 20000. The results need more than 32 bits.
TEST(SeekIFrameInAddFile, SegmentsBeyondFourGiB) {
  const uint64_t start = (uint64_t{4} << 30) + 4096;
  const Segment s = segment(three_key_frames(), start);
  RecordingFile rec(s.bytes, start);
  _FileList r = s.record;
  ASSERT_EQ(SeekIFrameInAddFile(rec.c_path(), &r, packed(kSec0 + 90), 2), 0);
  EXPECT_EQ(r.end_offset, start + 30000);
  ASSERT_EQ(SeekIFrameInAddFile(rec.c_path(), &r, packed(kSec0 + 90), 1), 0);
  EXPECT_EQ(r.start_offset, start + 20000);
}

}  // namespace
}  // namespace volrec
