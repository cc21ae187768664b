/*
 * Checks byte-level program stream parsing on small buffers built in memory, from the inside of
 * the format outwards. The scans must locate a start code, the descriptor parser must pull a
 * packed time out of a run of descriptors, and the map parser must do the same starting from a
 * whole map. Each call returns 0 or -1 and hands its result back through a pointer. Expected times
 * come from the writers' helpers, so parser and writer are held to one layout.
 */
#include "media/ps_format.h"

#include <gtest/gtest.h>

#include "core/time.h"
#include "writers/media_ps_writer.h"
#include "writers/media_time.h"

namespace volrec {
namespace {

using writers::Bytes;

// The 0xFF background cannot form a start code by accident. Offsets are not bounds-checked: each
// needs four bytes, so o + 3 must be below length.
Bytes with_code_at(size_t length, std::initializer_list<size_t> offsets, unsigned char id) {
  Bytes b(length, 0xFF);
  for (size_t o : offsets) {
    b[o] = 0;
    b[o + 1] = 0;
    b[o + 2] = 1;
    b[o + 3] = id;
  }
  return b;
}

struct ScanCase {
  const char* name;
  bool map;  // program stream map (margin 10) or pack header (margin 4)
  size_t length;
  std::initializer_list<size_t> codes;
  SEEK_MODE mode;
  int rc;
  unsigned position;
};

// A code counts only if the whole margin fits behind it. With 100 bytes and margin 10, offset 90
// is the last one tested; a map at 91 is passed over although its four code bytes are present.
TEST(StartCodeScan, FindsTheFirstOrLastCodeWithinTheMargin) {
  const ScanCase cases[] = {
      {"map forward first of two", true, 100, {20, 60}, SEEK_FORWARD, 0, 20},
      {"map backward last of two", true, 100, {20, 60}, SEEK_BACKWARD, 0, 60},
      {"map at length-10 forward", true, 100, {90}, SEEK_FORWARD, 0, 90},
      {"map at length-10 backward", true, 100, {90}, SEEK_BACKWARD, 0, 90},
      {"map at length-9 is not tested", true, 100, {91}, SEEK_FORWARD, -1, 0},
      {"map at length-9 backward", true, 100, {91}, SEEK_BACKWARD, -1, 0},
      {"map at offset 0 backward", true, 100, {0}, SEEK_BACKWARD, 0, 0},
      {"map in a buffer of exactly 10", true, 10, {0}, SEEK_FORWARD, 0, 0},
      {"buffer shorter than the margin", true, 9, {}, SEEK_FORWARD, -1, 0},
      {"unknown mode", true, 100, {20}, static_cast<SEEK_MODE>(2), -1, 0},
      {"pack at length-4 forward", false, 100, {96}, SEEK_FORWARD, 0, 96},
      {"pack at length-4 backward", false, 100, {96}, SEEK_BACKWARD, 0, 96},
      {"pack at length-3 is not tested", false, 100, {97}, SEEK_BACKWARD, -1, 0},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.name);
    const unsigned char id = c.map ? 0xBC : 0xBA;
    Bytes b(c.length, 0xFF);
    for (size_t o : c.codes) {
      const Bytes code{0, 0, 1, id};
      // The bound on o + i matters for the pack at 97 of 100: only 00 00 01 fits, and the id would
      // land past the end.
      for (size_t i = 0; i < 4 && o + i < b.size(); ++i) b[o + i] = code[i];
    }
    // A value no case expects, so an untouched output differs from a hit at offset 0.
    unsigned pos = 12345;
    const int rc = c.map ? SeekPSM_Ps(b.data(), static_cast<unsigned>(b.size()), c.mode, &pos)
                         : SeekPSH_Ps(b.data(), static_cast<unsigned>(b.size()), c.mode, &pos);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(pos, c.rc == 0 ? c.position : 12345u);  // written only on success
  }
}

TEST(StartCodeScan, TellsTheCodesApartAndSkipsNearMisses) {
  // 00 00 01 BA is not a map; 00 01 BC and 00 00 02 BC are not start codes.
  Bytes b = with_code_at(200, {10}, 0xBA);
  b[40] = 0, b[41] = 1, b[42] = 0xBC;
  b[60] = 0, b[61] = 0, b[62] = 2, b[63] = 0xBC;
  unsigned pos = 0;
  EXPECT_EQ(SeekPSM_Ps(b.data(), 200, SEEK_FORWARD, &pos), -1);
  EXPECT_EQ(SeekPSM_Ps(b.data(), 200, SEEK_BACKWARD, &pos), -1);
  EXPECT_EQ(SeekPSH_Ps(b.data(), 200, SEEK_BACKWARD, &pos), 0);
  EXPECT_EQ(pos, 10u);
}

TEST(TimeDescriptor, DecodesTheBitFields) {
  // The first byte is the year since 2000, then come 4 bits of month, 5 of day, 5 of hour, 6 of
  // minute and 6 of second. CF DF BE C0 splits into 1100, 11111, 10111, 111011, 111011: 12, 31,
  // 23, 59, 59.
  struct Case {
    Bytes time;  // bytes 6..10 of the descriptor
    uint32_t packed;
  } cases[] = {
      {{10, 0x1A, 0x00, 0x00, 0x00}, writers::packed_time(2010, 1, 20, 0, 0, 0)},
      {{23, 0xCF, 0xDF, 0xBE, 0xC0}, writers::packed_time(2023, 12, 31, 23, 59, 59)},
      {{0, 0x10, 0x80, 0x00, 0x40}, writers::packed_time(2000, 1, 1, 0, 0, 1)},
      {{63, 0x6A, 0x32, 0xD7, 0x80}, writers::packed_time(2063, 6, 20, 12, 45, 30)},
  };
  for (const Case& c : cases) {
    // Length 9 covers the four bytes 1 to 4 plus the five time bytes.
    Bytes d{0x40, 9, 1, 2, 3, 4};
    d.insert(d.end(), c.time.begin(), c.time.end());
    unsigned t = 0;
    ASSERT_EQ(ParseDescriptor_Ps(d.data(), static_cast<unsigned>(d.size()), &t), 0);
    EXPECT_EQ(t, c.packed) << std::hex << t;
    EXPECT_EQ(writers::time_bytes(c.packed), c.time);  // and the writer agrees
  }
  // The first example through the calendar helpers as well.
  const TIME_PARA tp = unpack_time(writers::packed_time(2010, 1, 20, 0, 0, 0));
  EXPECT_EQ(tp.year, 2010);
  EXPECT_EQ(tp.day, 20);
}

TEST(TimeDescriptor, WalksPastOtherDescriptorsAndRefusesDamagedOnes) {
  const uint32_t t0 = writers::packed_time(2012, 3, 4, 5, 6, 7);
  Bytes loop = writers::descriptor(0x05, {'A', 'B', 'C', 'D'});
  const Bytes timed = writers::time_descriptor(t0);
  // A parser that hunted for tag 0x40 byte by byte, instead of stepping by each length, would stop
  // inside this body.
  const Bytes other = writers::descriptor(0x0A, Bytes(20, 0x40));  // body bytes look like tags
  Bytes good = loop;
  good.insert(good.end(), other.begin(), other.end());
  good.insert(good.end(), timed.begin(), timed.end());
  unsigned t = 0;
  EXPECT_EQ(ParseDescriptor_Ps(good.data(), static_cast<unsigned>(good.size()), &t), 0);
  EXPECT_EQ(t, t0);

  // Well-formed descriptors without a time give the same -1 as damaged ones.
  EXPECT_EQ(ParseDescriptor_Ps(loop.data(), static_cast<unsigned>(loop.size()), &t), -1);
  EXPECT_EQ(ParseDescriptor_Ps(timed.data(), 10, &t), -1);  // time bytes cut off
  EXPECT_EQ(ParseDescriptor_Ps(timed.data(), 0, &t), -1);
  const Bytes lone_tag{0x05};  // a tag without its length byte
  EXPECT_EQ(ParseDescriptor_Ps(lone_tag.data(), 1, &t), -1);
}

TEST(ProgramStreamMap, NeedsItsWholeDescriptorLoop) {
  const uint32_t t0 = writers::packed_time(2015, 7, 8, 9, 10, 11);
  writers::PsWriter w;
  w.timed_map(t0);
  const Bytes& m = w.bytes();
  // The loop length is big-endian in bytes 8 and 9, and the descriptors start at byte 10, so loop
  // + 10 is where they end.
  const unsigned loop = static_cast<unsigned>(m[8] << 8 | m[9]);
  unsigned t = 0;
  EXPECT_EQ(ParsePSM_Ps(m.data(), static_cast<unsigned>(m.size()), &t), 0);
  EXPECT_EQ(t, t0);
  EXPECT_EQ(ParsePSM_Ps(m.data(), loop + 10, &t), 0);
  EXPECT_EQ(ParsePSM_Ps(m.data(), loop + 9, &t), -1);
  // Nine bytes stop before the low byte of the loop length.
  EXPECT_EQ(ParsePSM_Ps(m.data(), 9, &t), -1);

  writers::PsWriter untimed;
  untimed.map(writers::descriptor(0x05, {1, 2, 3, 4}));
  EXPECT_EQ(ParsePSM_Ps(untimed.bytes().data(), static_cast<unsigned>(untimed.size()), &t), -1);
}

}  // namespace
}  // namespace volrec
