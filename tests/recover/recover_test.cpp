// Recovery on disks the recorder has cycled over: each fixture holds exactly the items it
// must yield, sound disks yield none, and random or overwritten bytes yield nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/fs.h"
#include "writers/index_builder.h"
#include "writers/log_builders.h"
#include "writers/saba_index_builder.h"
#include "writers/stream_disk_builder.h"
#include "support/v20/v20_disk.h"
#include "indexdb/format.h"
#include "runtime/hooks.h"
#include "volrec/recover.h"
#include "volrec/volrec.h"

namespace volrec::test {
namespace {

constexpr uint32_t kT0 = 1276603200;  // 2010-06-15 12:00:00 UTC

std::vector<VOLREC_RECOVERED_FILE> recovered_files(const std::string& disk,
                                                   unsigned channel = VOLREC_CHANNEL_UNKNOWN) {
  std::vector<VOLREC_RECOVERED_FILE> out;
  const int h = VOLREC_FindRecoveredFile(disk.c_str(), channel, nullptr, nullptr);
  EXPECT_GE(h, 0) << "error " << VOLREC_GetLastError();
  if (h < 0) return out;
  VOLREC_RECOVERED_FILE item;
  while (VOLREC_FindNextRecoveredFile(h, &item) == 1) out.push_back(item);
  EXPECT_EQ(VOLREC_GetLastError(), static_cast<uint32_t>(VOLREC_ERR_NO_MORE_FILES));
  EXPECT_EQ(VOLREC_FindRecoveredFileClose(h), 1);
  return out;
}

std::vector<VOLREC_RECOVERED_LOG> recovered_logs(const std::string& disk) {
  std::vector<VOLREC_RECOVERED_LOG> out;
  const int h = VOLREC_FindRecoveredLog(disk.c_str(), nullptr, nullptr);
  EXPECT_GE(h, 0) << "error " << VOLREC_GetLastError();
  if (h < 0) return out;
  VOLREC_RECOVERED_LOG item;
  while (VOLREC_FindNextRecoveredLog(h, &item) == 1) out.push_back(item);
  EXPECT_EQ(VOLREC_FindRecoveredLogClose(h), 1);
  return out;
}

size_t live_results(const std::string& disk, unsigned channel) {
  const TIME_PARA from{2000, 1, 1, 0, 0, 0}, to{2037, 1, 1, 0, 0, 0};
  const int h = VOLREC_FindFile(disk.c_str(), channel, 0, &from, &to);
  if (h < 0) return 0;
  FIND_DATA d;
  size_t n = 0;
  while (VOLREC_FindNextFile(h, &d) == 1) ++n;
  VOLREC_FindClose(h);
  return n;
}

// The VOLREC_SCANNED_* flags of a whole search of the disk's recordings, or of its log.
int file_flags(const std::string& disk) {
  const int h = VOLREC_FindRecoveredFile(disk.c_str(), VOLREC_CHANNEL_UNKNOWN, nullptr, nullptr);
  if (h < 0) return -2;
  const int flags = VOLREC_GetRecoveredFileFlags(h);
  VOLREC_FindRecoveredFileClose(h);
  return flags;
}
int log_flags(const std::string& disk) {
  const int h = VOLREC_FindRecoveredLog(disk.c_str(), nullptr, nullptr);
  if (h < 0) return -2;
  const int flags = VOLREC_GetRecoveredLogFlags(h);
  VOLREC_FindRecoveredLogClose(h);
  return flags;
}
// Eight bytes of a file overwritten, as a damaged sector or a stray write leaves them.
void damage(const std::string& path, uint64_t at) { write_at(path, at, Bytes(8, 'X')); }
Bytes bytes_at(const std::string& path, uint64_t start, uint64_t end) {
  return read_at(path, start, end - start);
}

// What a by-file stream of `name` delivers, whole: its media header and its data bytes.
struct Streamed {
  std::mutex m;
  Bytes header, data;
};
void stream_into(const std::string& name, Streamed& sink) {
  auto cb = [](long, unsigned long type, unsigned char* p, unsigned long n, void* user) {
    auto* s = static_cast<Streamed*>(user);
    std::lock_guard<std::mutex> lock(s->m);
    Bytes& to = type == STREAM_TYPE_DATA ? s->data : s->header;
    to.insert(to.end(), p, p + n);
  };
  const int h = VOLREC_GetStreamByFileEx(name.c_str(), 64, 0, cb, &sink);
  EXPECT_GE(h, 0) << name << " error " << VOLREC_GetLastError();
  if (h < 0) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int pos = 0;
  while ((pos = VOLREC_GetPos(h)) < 100 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(pos, 100);
  VOLREC_Stop(h);
}
Bytes stream_bytes(const std::string& name) {
  Streamed sink;
  stream_into(name, sink);
  return sink.data;
}

// ---- Saba and Moro ------------------------------------------------------------------------

struct CycledIndex {
  const char* name;
  bool moro;
};
// Without a printer gtest prints a parameter byte by byte, padding included, which valgrind
// rightly calls uninitialised.
void PrintTo(const CycledIndex& c, std::ostream* os) { *os << c.name; }

class CycledIndexDisk : public ::testing::TestWithParam<CycledIndex> {
 protected:
  const IndexFormat& fmt() const { return GetParam().moro ? kMoroFormat : kSabaFormat; }
  TimedDisk write(const std::vector<TimedFile>& files) {
    return GetParam().moro ? write_moro_timed_disk(dir_.path(), 1, files)
                           : write_saba_timed_disk(dir_.path(), 1, files);
  }
  // Sets a 16- or 32-bit field of both index copies and signs them again.
  void patch(uint64_t at, uint32_t value, unsigned width) {
    for (const char* copy : {"index00.bin", "index01.bin"}) {
      const std::string p = dir_.file(copy);
      if (width == 2) {
        write_at(p, at, Bytes{static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8)});
      } else {
        set_u32(p, at, value);
      }
      fix_index_checksum(fmt(), p);
    }
  }
  uint32_t file_count() const { return get_u32_of(dir_.file("index00.bin"), fmt().file_count_at); }
  static uint32_t get_u32_of(const std::string& p, uint64_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | get_byte(p, at + i);
    return v;
  }
  // Segment record s of file f, field at `field` (the data end offset: Saba 44, Moro 28).
  uint64_t seg_field(uint32_t f, uint32_t s, unsigned field) const {
    return fmt().segment_offset(file_count(), f, s) + field;
  }
  unsigned data_end_field() const { return GetParam().moro ? 28 : 44; }

  TempDir dir_;
};

TimedFile three_segments(uint32_t file_number, uint32_t first) {
  return {file_number, {{first, 10}, {first + 10, 10}, {first + 20, 10}}};
}

TEST_P(CycledIndexDisk, SoundDiskYieldsNothing) {
  write({three_segments(0, kT0), three_segments(1, kT0 + 30)});
  EXPECT_TRUE(recovered_files(dir_.path()).empty());
  EXPECT_EQ(file_flags(dir_.path()), 0);
}

TEST_P(CycledIndexDisk, SegmentsPastTheLastIndexAreRecoveredAndStreamTheirOwnBytes) {
  const TimedDisk d = write({three_segments(0, kT0)});
  patch(fmt().record_offset(0) + 6, 0, 2);  // the file now ends after segment 0
  ASSERT_EQ(live_results(dir_.path(), 1), 1u);

  const auto items = recovered_files(dir_.path());
  ASSERT_EQ(items.size(), 2u);
  for (unsigned i = 0; i < 2; ++i) {
    const VOLREC_RECOVERED_FILE& it = items[i];
    const TimedDisk::Segment& s = d.segments[i + 1];
    EXPECT_EQ(it.source, static_cast<uint32_t>(VOLREC_FOUND_PAST_LAST_SEGMENT));
    EXPECT_EQ(it.channel, 1u);
    EXPECT_EQ(it.file_number, 0u);
    EXPECT_EQ(it.segment, i + 1);
    EXPECT_EQ(it.data_start, s.start);
    EXPECT_EQ(it.data_end, s.end);
    EXPECT_EQ(it.intact_end, s.end);
    EXPECT_EQ(it.confidence, static_cast<uint32_t>(VOLREC_CONFIDENCE_HIGH));
    EXPECT_EQ(it.checks & 0x7F, 0x7Fu);
    EXPECT_STREQ(it.record_file, "index00.bin");
    EXPECT_EQ(std::string(it.file_name).find(dir_.path() + "//rc01_"), 0u) << it.file_name;
    EXPECT_EQ(stream_bytes(it.file_name), s.bytes) << it.file_name;
  }
  EXPECT_TRUE(recovered_files(dir_.path(), 2).empty()) << "another channel";
}

TEST_P(CycledIndexDisk, BytesNowLiveOrForeignAreNotRecovered) {
  const TimedDisk d = write({three_segments(0, kT0)});
  patch(fmt().record_offset(0) + 6, 0, 2);
  // The file was rewritten from its start: segment 0 now reaches into old segment 1.
  patch(seg_field(0, 0, data_end_field()), static_cast<uint32_t>(d.segments[1].start + 100), 4);
  // Old segment 2's bytes were overwritten with something that is no stream.
  write_at(dir_.file("vyd00000.mp4"), d.segments[2].start, pattern(7, 64));
  // No record is admitted. The old stream past the live end is still there, without a
  // record: found as such, never on live bytes, and (program streams) never on the noise.
  const uint64_t live_end = d.segments[1].start + 100;
  for (const VOLREC_RECOVERED_FILE& it : recovered_files(dir_.path())) {
    EXPECT_EQ(it.source, static_cast<uint32_t>(VOLREC_FOUND_PAST_LIVE_END));
    EXPECT_GE(it.data_start, live_end);
    if (!GetParam().moro) {
      EXPECT_TRUE(it.data_end <= d.segments[2].start || it.data_start >= d.segments[2].start + 64);
    }
  }
  // Asked for the channel, none of them (their channel is not known).
  EXPECT_TRUE(recovered_files(dir_.path(), 1).empty());
}

TEST_P(CycledIndexDisk, FileRecordsOutsideTheRingAreRecovered) {
  const TimedDisk d = write({three_segments(0, kT0), three_segments(1, kT0 + 30)});
  patch(fmt().ring_end_at, 1, 4);  // the ring now holds file 0 only
  const auto items = recovered_files(dir_.path());
  ASSERT_EQ(items.size(), 3u);
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_EQ(items[i].source, static_cast<uint32_t>(VOLREC_FOUND_OUTSIDE_RING));
    EXPECT_EQ(items[i].file_number, 1u);
    EXPECT_EQ(items[i].segment, i);
    EXPECT_EQ(items[i].data_start, d.segments[3 + i].start);
  }
  EXPECT_EQ(stream_bytes(items[2].file_name), d.segments[5].bytes);
}

// A file rewritten from its start with a shorter recording: the new one ends at old key
// frame 3, and the rest of the old stream lies past it. With the old segment records cleared
// the stream is all that is left of it; with them kept, they give their own segments and the
// stream only what no record covers.
class StreamPastTheLiveEnd : public CycledIndexDisk {
 protected:
  static constexpr unsigned kKept = 3;  // the old key frame the new recording ends at
  TimedDisk rewrite(bool clear_stale) {
    const TimedDisk d = write({three_segments(0, kT0)});
    const std::string vyd = dir_.file("vyd00000.mp4");
    const bool moro = GetParam().moro;
    const Bytes fresh = moro ? frame_groups(pattern(77, 40), kT0 + 1000, 2).bytes
                             : ps_key_frames(kT0 + 1000, 2).bytes;
    live_end_ = d.segments[0].keys[kKept];
    EXPECT_LT(fresh.size(), live_end_);
    write_at(vyd, 0, fresh);
    const unsigned start_at = moro ? 16 : 8, end_at = moro ? 20 : 16;
    patch(fmt().record_offset(0) + 6, 0, 2);  // the file ends after segment 0
    patch(fmt().record_offset(0) + 8, kT0 + 1000, 4);
    patch(fmt().record_offset(0) + 12, kT0 + 1002, 4);
    patch(seg_field(0, 0, start_at), kT0 + 1000, 4);
    patch(seg_field(0, 0, end_at), kT0 + 1002, 4);
    patch(seg_field(0, 0, data_end_field()), static_cast<uint32_t>(live_end_), 4);
    if (clear_stale) {
      const unsigned size = moro ? 32 : 80;
      for (unsigned s = 1; s <= 2; ++s)
        for (const char* copy : {"index00.bin", "index01.bin"}) {
          write_at(dir_.file(copy), seg_field(0, s, 0), Bytes(size, 0));
          fix_index_checksum(fmt(), dir_.file(copy));
        }
    }
    return d;
  }
  Bytes bytes_of(uint64_t start, uint64_t end) const {
    const Bytes all = read_file(dir_.file("vyd00000.mp4"));
    return Bytes(all.begin() + static_cast<long>(start), all.begin() + static_cast<long>(end));
  }
  // What every item found past the live end must be.
  void expect_stream_item(const VOLREC_RECOVERED_FILE& it, uint64_t start, uint64_t end,
                          const char* from, const char* to) {
    EXPECT_EQ(it.source, static_cast<uint32_t>(VOLREC_FOUND_PAST_LIVE_END));
    EXPECT_EQ(it.channel, VOLREC_CHANNEL_UNKNOWN);
    EXPECT_EQ(it.file_number, 0u);
    EXPECT_EQ(it.data_start, start);
    EXPECT_EQ(it.data_end, end);
    EXPECT_STREQ(it.start_time, from);
    EXPECT_STREQ(it.end_time, to);
    EXPECT_STREQ(it.record_file, "vyd00000.mp4");
    EXPECT_EQ(it.record_offset, start);
    char name[100];
    std::snprintf(name, sizeof name, "%s//rb99_00000_%08llX_%08llX.mp4", dir_.path().c_str(),
                  static_cast<unsigned long long>(start), static_cast<unsigned long long>(end - start));
    EXPECT_STREQ(it.file_name, name);
    if (GetParam().moro) {
      // A frame has no length: the last one parses only to its header's end.
      EXPECT_GT(it.intact_end, start);
      EXPECT_LT(it.intact_end, end);
      EXPECT_EQ(it.confidence, static_cast<uint32_t>(VOLREC_CONFIDENCE_LOW));
    } else {
      EXPECT_EQ(it.intact_end, end);
      EXPECT_EQ(it.confidence, static_cast<uint32_t>(VOLREC_CONFIDENCE_MEDIUM));
    }
    EXPECT_EQ(stream_bytes(it.file_name), bytes_of(start, end)) << it.file_name;
  }
  uint64_t live_end_ = 0;
};

TEST_P(StreamPastTheLiveEnd, WithNoRecordLeftTheOldStreamIsOneItem) {
  const TimedDisk d = rewrite(true);
  const auto items = recovered_files(dir_.path());
  ASSERT_EQ(items.size(), 1u);
  expect_stream_item(items[0], live_end_, d.segments[2].end, "20100615120003", "20100615120029");
  EXPECT_TRUE(recovered_files(dir_.path(), 1).empty()) << "no channel is known";
  // Its media header: a Moro one is not known; a program stream's from the types its first
  // map declares (MPEG-2 video: video type 2), not from an encoder byte it does not have.
  Streamed s;
  stream_into(items[0].file_name, s);
  ASSERT_EQ(s.header.size(), 40u);
  if (GetParam().moro) {
    EXPECT_EQ(s.header, Bytes(40, 0));
  } else {
    EXPECT_EQ(std::string(s.header.begin(), s.header.begin() + 4), "RTVB");
    EXPECT_EQ(s.header[10], 2);
  }
  const TIME_PARA from{2010, 6, 15, 12, 0, 30}, to{2010, 6, 15, 13, 0, 0};
  const int h = VOLREC_FindRecoveredFile(dir_.path().c_str(), VOLREC_CHANNEL_UNKNOWN, &from, &to);
  ASSERT_GE(h, 0);
  VOLREC_RECOVERED_FILE it;
  EXPECT_EQ(VOLREC_FindNextRecoveredFile(h, &it), 0) << "outside the window";
  VOLREC_FindRecoveredFileClose(h);
}

TEST_P(StreamPastTheLiveEnd, StaleRecordsKeepTheirSegmentsAndTheStreamTakesTheRest) {
  const TimedDisk d = rewrite(false);
  const auto items = recovered_files(dir_.path());
  ASSERT_EQ(items.size(), 3u);
  for (unsigned i = 0; i < 2; ++i) {
    EXPECT_EQ(items[i].source, static_cast<uint32_t>(VOLREC_FOUND_PAST_LAST_SEGMENT));
    EXPECT_EQ(items[i].data_start, d.segments[i + 1].start);
  }
  expect_stream_item(items[2], live_end_, d.segments[0].end, "20100615120003", "20100615120009");
  // A window that leaves the stale segments out does not hand their bytes to the stream item.
  const TIME_PARA from{2010, 6, 15, 12, 0, 0}, to{2010, 6, 15, 12, 0, 9};
  const int h = VOLREC_FindRecoveredFile(dir_.path().c_str(), VOLREC_CHANNEL_UNKNOWN, &from, &to);
  ASSERT_GE(h, 0);
  VOLREC_RECOVERED_FILE it;
  ASSERT_EQ(VOLREC_FindNextRecoveredFile(h, &it), 1);
  EXPECT_EQ(it.source, static_cast<uint32_t>(VOLREC_FOUND_PAST_LIVE_END));
  EXPECT_EQ(it.data_end, d.segments[0].end);
  EXPECT_EQ(VOLREC_FindNextRecoveredFile(h, &it), 0);
  VOLREC_FindRecoveredFileClose(h);
}

TEST_P(StreamPastTheLiveEnd, ADamagedStreamGivesLessNeverMore) {
  const TimedDisk d = rewrite(true);
  const VOLREC_RECOVERED_FILE whole = recovered_files(dir_.path()).at(0);
  const uint64_t damage = d.segments[1].keys[5];  // 12:00:15 on is noise
  write_at(dir_.file("vyd00000.mp4"), damage, pattern(9, d.segments[2].end - damage));
  const auto items = recovered_files(dir_.path());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].data_start, whole.data_start);
  EXPECT_LE(items[0].intact_end, damage);
  EXPECT_LT(items[0].intact_end, whole.intact_end);
  EXPECT_STREQ(items[0].end_time, "20100615120014");
}

TEST_P(StreamPastTheLiveEnd, NoiseAndZerosPastTheLiveEndYieldNothing) {
  write({three_segments(0, kT0), three_segments(1, kT0 + 30)});
  append_file(dir_.file("vyd00000.mp4"), pattern(3, 300000));
  append_file(dir_.file("vyd00001.mp4"), Bytes(300000, 0));
  append_file(dir_.file("vyd00001.mp4"), pattern(4, 1000));
  EXPECT_TRUE(recovered_files(dir_.path()).empty());
}

// Names of byte ranges that are not there, or not names at all, fail to start a stream.
TEST_P(StreamPastTheLiveEnd, ARangeNameOfBytesNotThereFailsToStream) {
  rewrite(true);
  const uint64_t size = file_size(dir_.file("vyd00000.mp4"));
  auto name = [&](unsigned file, uint64_t start, uint64_t length) {
    char n[100];
    std::snprintf(n, sizeof n, "%s//rb99_%05u_%08llX_%08llX.mp4", dir_.path().c_str(), file,
                  static_cast<unsigned long long>(start), static_cast<unsigned long long>(length));
    return std::string(n);
  };
  auto cb = [](long, unsigned long, unsigned char*, unsigned long, void*) {};
  for (const std::string& n : {name(0, size - 10, 11), name(0, size, 1), name(7, 0, 1),
                               name(0, 0, 0), dir_.path() + "//rb99_00000_00000000_0000000a.mp4"}) {
    EXPECT_EQ(VOLREC_GetStreamByFileEx(n.c_str(), 64, 0, cb, nullptr), -1) << n;
  }
  EXPECT_EQ(stream_bytes(name(0, size - 10, 10)), bytes_of(size - 10, size));
}

// Neither index copy passes its check: the live search fails (as it must), and recovery
// reads every recording file with nothing taken as live. The first copy has lost file 1's
// records, both have lost file 0's last one: file 1 comes from the second copy, records both
// copies hold come once, and the bytes of the lost record come back as its stream alone.
TEST_P(CycledIndexDisk, WithNoSoundCopyEveryFileIsScannedWithoutTheIndex) {
  const TimedDisk d = write({three_segments(0, kT0), three_segments(1, kT0 + 30)});
  const uint32_t n = file_count();
  const unsigned seg_size = GetParam().moro ? 32 : 80;
  write_at(dir_.file("index00.bin"), fmt().segment_offset(n, 1, 0), Bytes(3 * seg_size, 0));
  for (const char* copy : {"index00.bin", "index01.bin"})
    write_at(dir_.file(copy), fmt().segment_offset(n, 0, 2), Bytes(seg_size, 0));
  damage(dir_.file("index00.bin"), 40);
  // One sound copy left: the live search reads it, and recovery gives what lies past file 0's
  // live records, as ever.
  ASSERT_EQ(VOLREC_CheckIndex((dir_.path() + "/").c_str()), 1);
  const auto one_sound = recovered_files(dir_.path());
  ASSERT_EQ(one_sound.size(), 1u);
  EXPECT_EQ(one_sound[0].source, static_cast<uint32_t>(VOLREC_FOUND_PAST_LIVE_END));
  EXPECT_EQ(file_flags(dir_.path()), 0);

  damage(dir_.file("index01.bin"), 40);
  ASSERT_EQ(live_results(dir_.path(), 1), 0u) << "the live search still refuses the disk";
  EXPECT_EQ(file_flags(dir_.path()), VOLREC_SCANNED_WITHOUT_INDEX);
  const auto items = recovered_files(dir_.path());
  ASSERT_EQ(items.size(), 6u);
  // In file order: file 0's two records, its lost record's stream, file 1's three records.
  const struct {
    unsigned segment;  // into d.segments
    const char* copy;
  } want[] = {{0, "index00.bin"}, {1, "index00.bin"}, {3, "index01.bin"}, {4, "index01.bin"}, {5, "index01.bin"}};
  const VOLREC_RECOVERED_FILE* records[] = {&items[0], &items[1], &items[3], &items[4], &items[5]};
  for (unsigned i = 0; i < 5; ++i) {
    const VOLREC_RECOVERED_FILE& it = *records[i];
    const TimedDisk::Segment& s = d.segments[want[i].segment];
    const uint32_t f = want[i].segment / 3, seg = want[i].segment % 3;
    EXPECT_EQ(it.source, static_cast<uint32_t>(VOLREC_FOUND_UNCHECKED_INDEX)) << i;
    EXPECT_STREQ(it.record_file, want[i].copy);
    EXPECT_EQ(it.record_offset, fmt().segment_offset(n, f, seg));
    EXPECT_EQ(it.channel, 1u);
    EXPECT_EQ(it.file_number, f);
    EXPECT_EQ(it.segment, seg);
    EXPECT_EQ(it.data_start, s.start);
    EXPECT_EQ(it.data_end, s.end);
    EXPECT_EQ(it.checks & 0x7F, 0x7Fu);
    EXPECT_EQ(it.confidence, static_cast<uint32_t>(VOLREC_CONFIDENCE_HIGH));
    // Named by the byte range: no sound copy is left to read the record by its name.
    char name[100];
    std::snprintf(name, sizeof name, "%s//rb99_%05u_%08llX_%08llX.mp4", dir_.path().c_str(), f,
                  static_cast<unsigned long long>(s.start), static_cast<unsigned long long>(s.end - s.start));
    EXPECT_STREQ(it.file_name, name);
  }
  const std::string vyd1 = dir_.file("vyd00001.mp4");
  EXPECT_EQ(stream_bytes(items[5].file_name), bytes_at(vyd1, d.segments[5].start, d.segments[5].end));
  const VOLREC_RECOVERED_FILE& tail = items[2];
  EXPECT_EQ(tail.source, static_cast<uint32_t>(VOLREC_FOUND_PAST_LIVE_END));
  EXPECT_EQ(tail.channel, VOLREC_CHANNEL_UNKNOWN);
  EXPECT_EQ(tail.file_number, 0u);
  // A program stream's run opens at the pack; a frame-group run at its first group header,
  // past the recording's own media header.
  EXPECT_EQ(tail.data_start, d.segments[2].start + (GetParam().moro ? 40 : 0));
  EXPECT_LE(tail.data_end, d.segments[2].end);
  EXPECT_GT(tail.data_end, tail.data_start);
  EXPECT_EQ(tail.data_start, one_sound[0].data_start);
  EXPECT_EQ(tail.data_end, one_sound[0].data_end);
  EXPECT_STREQ(tail.file_name, one_sound[0].file_name);
  EXPECT_EQ(recovered_files(dir_.path(), 1).size(), 5u);
  EXPECT_TRUE(recovered_files(dir_.path(), 2).empty());

  // A file record naming file 1 with another channel than its channel entry: no channel is
  // guessed for file 1; file 0 keeps its own.
  write_at(dir_.file("index01.bin"), fmt().record_offset(1) + 4, Bytes{2, 0});
  const auto disagreeing = recovered_files(dir_.path());
  ASSERT_EQ(disagreeing.size(), 6u);
  EXPECT_EQ(disagreeing[0].channel, 1u);
  for (unsigned i = 3; i < 6; ++i) EXPECT_EQ(disagreeing[i].channel, VOLREC_CHANNEL_UNKNOWN);
}

// Copies whose length fits no file count hold no record that can be found: every file's
// bytes are still scanned as streams, each byte given at most once.
TEST_P(CycledIndexDisk, CopiesOfNoUsableLengthLeaveTheStreams) {
  const TimedDisk d = write({three_segments(0, kT0), three_segments(1, kT0 + 30)});
  for (const char* copy : {"index00.bin", "index01.bin"}) {
    Bytes b = read_file(dir_.file(copy));
    b.resize(b.size() - 1);
    write_file(dir_.file(copy), b);
  }
  const auto items = recovered_files(dir_.path());
  ASSERT_FALSE(items.empty());
  std::vector<bool> seen(2, false);
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].source, static_cast<uint32_t>(VOLREC_FOUND_PAST_LIVE_END));
    ASSERT_LT(items[i].file_number, 2u);
    seen[items[i].file_number] = true;
    if (i > 0 && items[i].file_number == items[i - 1].file_number) {
      EXPECT_GE(items[i].data_start, items[i - 1].data_end) << "bytes given twice";
    }
  }
  EXPECT_TRUE(seen[0] && seen[1]);
  EXPECT_EQ(items.front().data_start, GetParam().moro ? 40u : 0u);
  EXPECT_TRUE(recovered_files(dir_.path(), 1).empty()) << "no channel is known";
}

INSTANTIATE_TEST_SUITE_P(Layouts, StreamPastTheLiveEnd,
                         ::testing::Values(CycledIndex{"Saba", false}, CycledIndex{"Moro", true}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Layouts, CycledIndexDisk,
                         ::testing::Values(CycledIndex{"Saba", false}, CycledIndex{"Moro", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- v2.0 -----------------------------------------------------------------------------------

// Block data: the timed program streams laid one after another from offset 0.
struct BlockPlan {
  Bytes data;
  std::vector<V20Segment> segments;
};
BlockPlan timed_block(uint32_t first, unsigned count) {
  BlockPlan b;
  for (unsigned i = 0; i < count; ++i) {
    const TimedStream st = ps_key_frames(first + 10 * i, 10);
    V20Segment s = v20_seg(1, first + 10 * i, first + 10 * (i + 1), static_cast<uint32_t>(b.data.size()),
                           static_cast<uint32_t>(b.data.size() + st.bytes.size()));
    s.encoder = 0x72;
    b.data.insert(b.data.end(), st.bytes.begin(), st.bytes.end());
    b.segments.push_back(s);
  }
  return b;
}

class CycledV20Disk : public ::testing::TestWithParam<V20Form> {};

TEST_P(CycledV20Disk, SoundDiskYieldsNothing) {
  V20Disk disk;
  BlockPlan a = timed_block(kT0, 2);
  V20Block& b = disk.add_recording(1, 0, a.segments);
  b.data = a.data;
  V20Mount m(GetParam(), disk);
  if (m.raw()) {
    // Bytes past a whole disk's last block never held its footage, stream or not.
    ASSERT_EQ(file_size(m.image()), disk.address(1));
    append_file(m.image(), a.data);
  }
  EXPECT_TRUE(recovered_files(m.path()).empty());
  EXPECT_EQ(file_flags(m.path()), 0);
  // A byte-range name plays the bytes of the block it names, and only those there are.
  EXPECT_EQ(stream_bytes(m.path() + "//rb99_00000_00000010_00000020.mp4"),
            Bytes(a.data.begin() + 0x10, a.data.begin() + 0x30));
  auto cb = [](long, unsigned long, unsigned char*, unsigned long, void*) {};
  for (const char* refused : {"rb99_00000_000FFFF0_00000020.mp4",   // into the block's index area
                              "rb99_00009_00000000_00000010.mp4"})  // a block the disk lacks
    EXPECT_EQ(VOLREC_GetStreamByFileEx((m.path() + "//" + refused).c_str(), 64, 0, cb, nullptr), -1) << refused;
}

// A block cut short before its records (a block file or an image that ends inside it), or
// inside them: the live search gives what the records it can read name, and recovery the
// stream still there past it, by its byte range, of the key's channel where it goes on from
// the block's start or its last live segment.
TEST_P(CycledV20Disk, ABlockCutBeforeOrInsideItsRecordsGivesTheStreamThere) {
  struct Case {
    const char* what;
    bool first_overwritten;  // the block's first segment zeroed: what is left is of no known writing
    bool records_kept;       // the cut falls after the file record and the first segment record
  } cases[] = {{"data cut", false, false}, {"first overwritten", true, false}, {"records cut", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    V20Disk disk;
    BlockPlan before = timed_block(kT0, 1);
    disk.add_recording(3, 0, before.segments).data = before.data;
    BlockPlan cut = timed_block(kT0 + 100, 2);
    V20Block& b = disk.add_recording(5, 1, cut.segments, 1);
    b.data = cut.data;
    if (c.first_overwritten)
      std::fill(b.data.begin(), b.data.begin() + cut.segments[0].data_end, 0);
    V20Mount m(GetParam(), disk);
    // Cut inside the second segment's data (its last 100 bytes go), or after two records.
    const uint64_t kept =
        c.records_kept ? v20_file_record_offset(disk, 1, false) + 2 * 512 : cut.segments[1].data_end - 100;
    if (m.raw())
      truncate_to(m.image(), disk.address(1) + kept);
    else
      truncate_to(v20_block_file(m.folder(), 1), kept);
    ASSERT_EQ(live_results(m.path(), 5), c.records_kept ? 1u : 0u);

    const auto items = recovered_files(m.path());
    ASSERT_EQ(items.size(), 1u);
    const VOLREC_RECOVERED_FILE& it = items[0];
    EXPECT_EQ(it.source, static_cast<uint32_t>(VOLREC_FOUND_BLOCK_WITHOUT_RECORDS));
    EXPECT_EQ(it.layout, 3u);
    EXPECT_EQ(it.file_number, 1u);
    const uint64_t first = c.first_overwritten || c.records_kept ? cut.segments[1].data_start : 0;
    const uint64_t base = m.raw() ? disk.address(1) : 0;
    EXPECT_EQ(it.data_start, base + first);
    if (c.records_kept) {
      EXPECT_EQ(it.data_end, base + cut.segments[1].data_end);
    } else {
      EXPECT_LE(it.data_end, base + kept);
      EXPECT_GT(it.data_end, base + cut.segments[1].data_start);
    }
    EXPECT_EQ(it.channel, c.first_overwritten ? VOLREC_CHANNEL_UNKNOWN : 5u);
    EXPECT_EQ(it.confidence, static_cast<uint32_t>(VOLREC_CONFIDENCE_MEDIUM));
    EXPECT_STREQ(it.record_file, m.raw() ? "" : "vyd00001.mp4");
    char name[100];
    std::snprintf(name, sizeof name, "rb99_00001_%08llX_%08llX.mp4", static_cast<unsigned long long>(first),
                  static_cast<unsigned long long>(it.data_end - it.data_start));
    EXPECT_EQ(std::string(it.file_name), m.path() + "//" + name);
    EXPECT_EQ(stream_bytes(it.file_name),
              Bytes(b.data.begin() + static_cast<long>(first), b.data.begin() + static_cast<long>(it.data_end - base)));
    EXPECT_EQ(recovered_files(m.path(), 5).size(), c.first_overwritten ? 0u : 1u);
    EXPECT_TRUE(recovered_files(m.path(), 3).empty());
  }
}

TEST_P(CycledV20Disk, UnreferencedBlocksAndRecordsPastTheCount) {
  V20Disk disk;
  BlockPlan live = timed_block(kT0, 2);
  V20Block& b0 = disk.add_recording(3, 0, live.segments);
  b0.data = live.data;
  b0.segment_count = 1;  // the second record is left from an earlier cycle
  BlockPlan lost = timed_block(kT0 + 100, 2);
  V20Block b1;
  b1.number = 1;
  b1.segments = lost.segments;
  b1.data = lost.data;
  disk.blocks.push_back(b1);  // no key names block 1
  V20Mount m(GetParam(), disk);
  ASSERT_EQ(live_results(m.path(), 3), 1u);

  const auto items = recovered_files(m.path());
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].source, static_cast<uint32_t>(VOLREC_FOUND_PAST_SEGMENT_COUNT));
  EXPECT_EQ(items[0].channel, 3u);
  EXPECT_EQ(items[0].segment, 1u);
  for (unsigned i = 1; i < 3; ++i) {
    EXPECT_EQ(items[i].source, static_cast<uint32_t>(VOLREC_FOUND_UNREFERENCED_BLOCK));
    EXPECT_EQ(items[i].channel, VOLREC_CHANNEL_UNKNOWN);
    EXPECT_EQ(items[i].file_number, 1u);
    EXPECT_EQ(items[i].confidence, static_cast<uint32_t>(VOLREC_CONFIDENCE_HIGH));
  }
  const uint64_t base = GetParam() == V20Form::Folder ? 0 : disk.address(1);
  EXPECT_EQ(items[2].data_start, base + lost.segments[1].data_start);
  const Bytes want(lost.data.begin() + lost.segments[1].data_start,
                   lost.data.begin() + lost.segments[1].data_end);
  EXPECT_EQ(stream_bytes(items[2].file_name), want);
  EXPECT_EQ(recovered_files(m.path(), 3).size(), 1u) << "only the item of a known channel";
}

// A stream that ends with the program end code, as muxers write it, parses to its end: the
// four bytes of the code are the last unit of the range.
TEST_P(CycledV20Disk, AStreamEndingWithItsEndCodeParsesWhole) {
  V20Disk disk;
  BlockPlan lost = timed_block(kT0, 1);
  const Bytes end_code{0, 0, 1, 0xB9};
  lost.data.insert(lost.data.end(), end_code.begin(), end_code.end());
  lost.segments[0].data_end += 4;
  V20Block b;
  b.number = 0;
  b.segments = lost.segments;
  b.data = lost.data;
  disk.blocks.push_back(b);
  V20Mount m(GetParam(), disk);
  const auto items = recovered_files(m.path());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].intact_end, items[0].data_end);
  EXPECT_TRUE(items[0].checks & VOLREC_CHECK_INTACT);
  EXPECT_EQ(items[0].confidence, static_cast<uint32_t>(VOLREC_CONFIDENCE_HIGH));
}

INSTANTIATE_TEST_SUITE_P(Forms, CycledV20Disk, ::testing::Values(V20Form::Folder, V20Form::Image),
                         [](const auto& info) { return std::string(to_string(info.param)); });

// ---- v2.0: keys left in free or unreachable index blocks ----------------------------------

// The recorder deleted the keys of channel 2 (blocks 1 and 2 still hold their recordings,
// the other blocks the keys named hold nothing) and a key of channel 3 naming block 0, which
// channel 1's live key names. The blocks the deletes freed kept their keys.
struct StaleKeyDisk {
  V20Disk disk;
  BlockPlan lost[2];
};
StaleKeyDisk stale_key_disk() {
  StaleKeyDisk d;
  BlockPlan live = timed_block(kT0, 2);
  d.disk.add_recording(1, 0, live.segments).data = live.data;
  for (uint32_t f = 1; f <= 2; ++f) {
    d.lost[f - 1] = timed_block(kT0 + 100 * f, 2);
    V20Block b;
    b.number = f;
    b.segments = d.lost[f - 1].segments;
    b.data = d.lost[f - 1].data;
    d.disk.blocks.push_back(b);
  }
  // Enough keys for a tree of two levels, so that the deletes free whole nodes.
  for (uint32_t f = 1; f <= 90; ++f) d.disk.deleted_keys.push_back({make_guid(2), d.disk.address(f), 16, 0, 0});
  d.disk.deleted_keys.push_back({make_guid(3), d.disk.address(0), 16, 0, 0});
  return d;
}

// One tree copy of a mounted disk, block by block.
struct TreeCopy {
  std::string path;
  uint64_t start;
  static TreeCopy of(const V20Mount& m, const V20Disk& disk, int copy) {
    if (m.raw()) return {m.image(), copy == 0 ? disk.index0_offset : disk.index1_offset};
    return {m.folder() + (copy == 0 ? "/INDEX00.bin" : "/INDEX01.bin"), 0};
  }
  // Calls change(block) for every free block and writes back what it changed.
  template <class F>
  void each_free_block(F change) const {
    const uint64_t blocks = get_u64(read_at(path, start + 96, 8).data());
    for (uint64_t n = 1; n < blocks; ++n) {
      Bytes b = read_at(path, start + n * 4096, 4096);
      if (get_u32(b.data()) != 3) continue;
      const Bytes was = b;
      change(b);
      if (b != was) write_at(path, start + n * 4096, b);
    }
  }
};

struct CopyChange {
  const char* name;
  void (*apply)(const V20Mount& m, const StaleKeyDisk& d);
  // What the items of blocks 1 and 2 must say: their channel and the stale-key state, and
  // which copy holds the key they name.
  uint32_t channel[2];
  uint32_t state[2];
  uint32_t copy;
};
void PrintTo(const CopyChange& c, std::ostream* os) { *os << c.name; }

void wipe(Bytes& b) { std::fill(b.begin() + 32, b.end(), 0); }

const CopyChange kCopyChanges[] = {
    {"BothCopies", [](const V20Mount&, const StaleKeyDisk&) {}, {2, 2},
     {VOLREC_STALE_KEYS_CHANNEL, VOLREC_STALE_KEYS_CHANNEL}, 0},
    {"FirstCopyOnly",
     [](const V20Mount& m, const StaleKeyDisk& d) { TreeCopy::of(m, d.disk, 1).each_free_block(wipe); },
     {2, 2}, {VOLREC_STALE_KEYS_CHANNEL, VOLREC_STALE_KEYS_CHANNEL}, 0},
    {"SecondCopyOnly",
     [](const V20Mount& m, const StaleKeyDisk& d) { TreeCopy::of(m, d.disk, 0).each_free_block(wipe); },
     {2, 2}, {VOLREC_STALE_KEYS_CHANNEL, VOLREC_STALE_KEYS_CHANNEL}, 1},
    // The freed nodes made sound nodes again, that no link reaches.
    {"UnreachableNodes",
     [](const V20Mount& m, const StaleKeyDisk& d) {
       for (int c = 0; c < 2; ++c)
         TreeCopy::of(m, d.disk, c).each_free_block([](Bytes& b) {
           int32_t count = 0;
           while (count < 83 && get_u32(b.data() + 96 + 48 * count + 8 + 32) != 0) ++count;
           if (count == 0) return;
           le32(b, 0, 2);
           le32(b, 16, static_cast<uint32_t>(count));
           le32(b, 20, static_cast<uint32_t>(96 + 48 * count));
           le64(b, 24, ~0ull);
           le32(b, 4, stor_get_check_sum_by_type(b.data(), 2));
         });
     },
     {2, 2}, {VOLREC_STALE_KEYS_CHANNEL, VOLREC_STALE_KEYS_CHANNEL}, 0},
    // The second copy's key for block 1 names channel 5: no channel is guessed.
    {"ConflictingKeys",
     [](const V20Mount& m, const StaleKeyDisk& d) {
       const uint64_t block1 = d.disk.address(1);
       TreeCopy::of(m, d.disk, 1).each_free_block([&](Bytes& b) {
         for (int i = 0; i < 83; ++i) {
           unsigned char* key = b.data() + 96 + 48 * i + 8;
           if (get_u64(key + 24) == block1 && key[9] == 2) key[9] = 5;
         }
       });
     },
     {VOLREC_CHANNEL_UNKNOWN, 2}, {VOLREC_STALE_KEYS_CONFLICT, VOLREC_STALE_KEYS_CHANNEL}, 0},
    // Random bytes where the keys were: the blocks stay unknown.
    {"RandomBytes",
     [](const V20Mount& m, const StaleKeyDisk& d) {
       for (int c = 0; c < 2; ++c)
         TreeCopy::of(m, d.disk, c).each_free_block([](Bytes& b) {
           const Bytes noise = pattern(static_cast<uint32_t>(get_u64(b.data() + 24)), 4096 - 32);
           std::copy(noise.begin(), noise.end(), b.begin() + 32);
         });
     },
     {VOLREC_CHANNEL_UNKNOWN, VOLREC_CHANNEL_UNKNOWN}, {VOLREC_STALE_KEYS_NONE, VOLREC_STALE_KEYS_NONE}, 0},
};

class StaleIndexKeys : public ::testing::TestWithParam<std::tuple<V20Form, CopyChange>> {};

TEST_P(StaleIndexKeys, GiveTheirChannelToBlocksNoLiveKeyNames) {
  const auto& [form, change] = GetParam();
  const StaleKeyDisk d = stale_key_disk();
  V20Mount m(form, d.disk);
  change.apply(m, d);
  ASSERT_EQ(live_results(m.path(), 1), 2u);
  ASSERT_EQ(live_results(m.path(), 2), 0u);

  std::vector<std::string> opened;
  std::vector<VOLREC_RECOVERED_FILE> items;
  {
    runtime::Hooks h = runtime::installed_hooks();  // the mount's, for the device form
    h.on_open = [&](const char* path, unsigned) { opened.push_back(path); };
    runtime::ScopedHooks scoped(h);
    items = recovered_files(m.path());
  }
  if (m.raw()) {
    // The recognition's three and the scan's own, through which both index copies are read.
    EXPECT_EQ(std::count(opened.begin(), opened.end(), m.path()), 4) << "the index copies opened the disk";
  }
  ASSERT_EQ(items.size(), 4u) << "blocks 1 and 2, two segments each; nothing of live block 0";
  for (unsigned i = 0; i < 4; ++i) {
    const VOLREC_RECOVERED_FILE& it = items[i];
    const unsigned f = i / 2;
    EXPECT_EQ(it.file_number, f + 1);
    EXPECT_EQ(it.segment, i % 2);
    EXPECT_EQ(it.channel, change.channel[f]);
    EXPECT_EQ(it.stale_keys, change.state[f]);
    EXPECT_EQ(it.source, static_cast<uint32_t>(change.state[f] == VOLREC_STALE_KEYS_CHANNEL
                                                   ? VOLREC_FOUND_STALE_KEY
                                                   : VOLREC_FOUND_UNREFERENCED_BLOCK));
    EXPECT_EQ(it.confidence, static_cast<uint32_t>(VOLREC_CONFIDENCE_HIGH));
    if (it.stale_keys != VOLREC_STALE_KEYS_NONE) {
      // The key the evidence points at names this block.
      EXPECT_EQ(it.key_copy, change.copy);
      const TreeCopy copy = TreeCopy::of(m, d.disk, static_cast<int>(it.key_copy));
      EXPECT_EQ((it.key_offset - copy.start) / 4096, it.key_block);
      const Bytes key = read_at(copy.path, it.key_offset + 8, 40);
      EXPECT_EQ(get_u64(key.data() + 24), d.disk.address(f + 1));
    }
    const std::string prefix = m.path() + (it.channel == 2 ? "//rc02_" : "//rc99_");
    EXPECT_EQ(std::string(it.file_name).find(prefix), 0u) << it.file_name;
  }
  const V20Segment& s = d.lost[1].segments[1];
  EXPECT_EQ(stream_bytes(items[3].file_name),
            Bytes(d.lost[1].data.begin() + s.data_start, d.lost[1].data.begin() + s.data_end));
  const size_t on_2 = (change.channel[0] == 2) + (change.channel[1] == 2);
  EXPECT_EQ(recovered_files(m.path(), 2).size(), 2 * on_2);
  EXPECT_TRUE(recovered_files(m.path(), 3).empty()) << "a stale key naming a live block gives nothing";
  EXPECT_TRUE(recovered_files(m.path(), 1).empty());
}

INSTANTIATE_TEST_SUITE_P(Copies, StaleIndexKeys,
                         ::testing::Combine(::testing::Values(V20Form::Folder, V20Form::Image, V20Form::Device),
                                            ::testing::ValuesIn(kCopyChanges)),
                         [](const auto& info) {
                           return std::string(to_string(std::get<0>(info.param))) + std::get<1>(info.param).name;
                         });

// Both tree copies damaged: the database cannot be opened, and every block is scanned by its
// own records. Where only the leaf holding every key was hit, no channel is known; where the
// root of a deeper tree was, the leaves still pass their own checks and give it.
struct TreeDamage {
  const char* name;
  bool deep;  // a tree of two levels, its root damaged; else the first node block
  uint32_t channel[2];
  uint32_t stale_keys;
};
void PrintTo(const TreeDamage& t, std::ostream* os) { *os << t.name; }
const TreeDamage kTreeDamages[] = {
    {"OnlyLeaf", false, {VOLREC_CHANNEL_UNKNOWN, VOLREC_CHANNEL_UNKNOWN}, VOLREC_STALE_KEYS_NONE},
    {"Root", true, {1, 2}, VOLREC_STALE_KEYS_CHANNEL},
};

class UnopenedIndexDb : public ::testing::TestWithParam<std::tuple<V20Form, TreeDamage>> {};

TEST_P(UnopenedIndexDb, EveryBlockIsScannedByItsOwnRecords) {
  const auto& [form, damage_of] = GetParam();
  V20Disk disk;
  BlockPlan plan[2] = {timed_block(kT0, 2), timed_block(kT0 + 100, 2)};
  disk.add_recording(1, 0, plan[0].segments).data = plan[0].data;
  V20Block& b1 = disk.add_recording(2, 1, plan[1].segments);
  b1.data = plan[1].data;
  b1.segment_count = 1;
  b1.state = 16;  // being recorded: its second record is counted by its state alone
  if (damage_of.deep)
    for (uint32_t f = 10; f < 100; ++f) disk.add_key(make_guid(3), f);  // blocks never written
  V20Mount m(form, disk);
  ASSERT_EQ(live_results(m.path(), 1), 2u);
  EXPECT_TRUE(recovered_files(m.path()).empty());
  for (int c = 0; c < 2; ++c) {
    const TreeCopy copy = TreeCopy::of(m, disk, c);
    const uint64_t at = damage_of.deep ? get_u64(read_at(copy.path, copy.start + 80, 8).data()) + 904
                                       : copy.start + 5000;
    damage(copy.path, at);
  }
  ASSERT_EQ(live_results(m.path(), 1), 0u);
  EXPECT_EQ(file_flags(m.path()), VOLREC_SCANNED_WITHOUT_INDEX);

  const auto items = recovered_files(m.path());
  ASSERT_EQ(items.size(), 4u);
  for (unsigned i = 0; i < 4; ++i) {
    const VOLREC_RECOVERED_FILE& it = items[i];
    const unsigned f = i / 2;
    const V20Segment& s = plan[f].segments[i % 2];
    EXPECT_EQ(it.source, static_cast<uint32_t>(VOLREC_FOUND_UNOPENED_INDEX_DB));
    EXPECT_EQ(it.file_number, f);
    EXPECT_EQ(it.segment, i % 2);
    EXPECT_EQ(it.channel, damage_of.channel[f]);
    EXPECT_EQ(it.stale_keys, damage_of.stale_keys);
    EXPECT_EQ(it.confidence, static_cast<uint32_t>(VOLREC_CONFIDENCE_HIGH));
    const uint64_t base = m.raw() ? disk.address(f) : 0;
    EXPECT_EQ(it.data_start, base + s.data_start);
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "//rc%02u_", it.channel <= 64 ? it.channel : 99);
    EXPECT_EQ(std::string(it.file_name).find(m.path() + prefix), 0u) << it.file_name;
  }
  const V20Segment& s = plan[1].segments[1];
  EXPECT_EQ(stream_bytes(items[3].file_name),
            Bytes(plan[1].data.begin() + s.data_start, plan[1].data.begin() + s.data_end));
  EXPECT_EQ(recovered_files(m.path(), 2).size(), damage_of.deep ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Forms, UnopenedIndexDb,
                         ::testing::Combine(::testing::Values(V20Form::Folder, V20Form::Image, V20Form::Device),
                                            ::testing::ValuesIn(kTreeDamages)),
                         [](const auto& info) {
                           return std::string(to_string(std::get<0>(info.param))) + std::get<1>(info.param).name;
                         });

TEST_P(CycledV20Disk, StaleKeysNamingBlocksWithoutValidRecordsGiveNothing) {
  StaleKeyDisk d = stale_key_disk();
  d.disk.blocks[1].segments.clear();  // block 1's records were overwritten
  d.disk.blocks[1].segment_count = 0;
  d.disk.blocks[2].data = pattern(3, d.disk.blocks[2].data.size());  // block 2's bytes
  V20Mount m(GetParam(), d.disk);
  EXPECT_TRUE(recovered_files(m.path()).empty());
}

TEST_P(CycledV20Disk, RandomBytesInFreeIndexBlocksYieldNothing) {
  V20Disk disk;
  BlockPlan a = timed_block(kT0, 2);
  disk.add_recording(1, 0, a.segments).data = a.data;
  V20Mount m(GetParam(), disk);
  for (int c = 0; c < 2; ++c)
    TreeCopy::of(m, disk, c).each_free_block([&](Bytes& b) {
      const Bytes noise = pattern(static_cast<uint32_t>(c * 1000 + get_u64(b.data() + 24)), 4096 - 32);
      std::copy(noise.begin(), noise.end(), b.begin() + 32);
    });
  EXPECT_TRUE(recovered_files(m.path()).empty());
}

// ---- Logs -----------------------------------------------------------------------------------

TEST(RecoveredLogs, MoroSlotsOutsideTheLiveRange) {
  TempDir dir;
  MoroLogPlan spec = moro_log(10, {log_entry(kT0, 3, 0x50, "admin"), log_entry(kT0 + 1, 3, 0x51, "admin"),
                                   log_entry(kT0 + 2, 1, 1), log_entry(kT0 + 3, 3, 0x50, "old")});
  spec.end = 12;  // the last two slots fell out of the ring
  write_moro_log_disk(dir.path(), spec);
  const auto items = recovered_logs(dir.path());
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].offset, moro_slot_offset(12));
  EXPECT_EQ(items[0].log.major_type, 1u);
  EXPECT_STREQ(items[1].log.local_name, "old");
  EXPECT_STREQ(items[1].log.time, "20100615120003");
  EXPECT_EQ(items[1].source, static_cast<uint32_t>(VOLREC_FOUND_LOG_SLOT));
}

struct LogLayout {
  const char* name;
  bool v20;
};
void PrintTo(const LogLayout& l, std::ostream* os) { *os << l.name; }
LogBlockPlan block(uint32_t index, std::vector<LogEntryPlan> entries) {
  LogBlockPlan b;
  b.index = index;
  b.entries = std::move(entries);
  return b;
}

class RecoveredBlockLogs : public ::testing::TestWithParam<LogLayout> {
 protected:
  LogEntryFormat format() const { return GetParam().v20 ? LogEntryFormat::V20 : LogEntryFormat::Saba; }
  void write(const std::string& folder, const SabaLogs& logs) {
    if (GetParam().v20) {
      write_v20_log_folder(folder, logs);
    } else {
      write_saba_log_disk(folder, logs);
    }
  }
};

TEST_P(RecoveredBlockLogs, SoundLogYieldsNothing) {
  TempDir dir;
  SabaLogs logs;
  logs.main.blocks.push_back(block(0, {log_entry(kT0, 3, 0x50, "admin"), log_entry(kT0 + 5, 1, 1)}));
  logs.cur.blocks.push_back(block(0, {log_entry(kT0 + 9, 3, 0x51, "admin")}));
  write(dir.path(), logs);
  EXPECT_TRUE(recovered_logs(dir.path()).empty());
  EXPECT_EQ(log_flags(dir.path()), 0);
}

TEST_P(RecoveredBlockLogs, BlocksOutsideTheRingAndEntriesPastTheUsedPart) {
  TempDir dir;
  SabaLogs logs;
  logs.main.blocks.push_back(block(0, {log_entry(kT0, 3, 0x50, "admin")}));
  // Current ring: blocks 0..1 live, block 5 left from the previous cycle.
  logs.cur.oldest = 0;
  logs.cur.newest = 1;
  logs.cur.blocks.push_back(block(0, {log_entry(kT0 + 10, 3, 0x50, "admin")}));
  logs.cur.blocks.push_back(block(1, {log_entry(kT0 + 11, 3, 0x51, "admin")}));
  logs.cur.blocks.push_back(block(5, {log_entry(kT0 - 100, 3, 0x50, "gone"), log_entry(kT0 - 99, 1, 2)}));
  write(dir.path(), logs);
  // Behind the used part of main block 0, at an offset no live entry reaches, an earlier
  // cycle's two entries.
  const unsigned fixed = static_cast<unsigned>(format());
  Bytes stale = encode_log_entry(log_entry(kT0 - 50, 3, 0x51, "tail"), format());
  const Bytes second = encode_log_entry(log_entry(kT0 - 49, 1, 1), format());
  stale.insert(stale.end(), second.begin(), second.end());
  const uint64_t tail_at = main_block_offset(0) + 2 * fixed + 7;
  write_at(dir.file("logMainFile.bin"), tail_at, stale);

  const auto items = recovered_logs(dir.path());
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].source, static_cast<uint32_t>(VOLREC_FOUND_LOG_TAIL));
  EXPECT_EQ(items[0].offset, tail_at);
  EXPECT_STREQ(items[0].log.local_name, "tail");
  EXPECT_STREQ(items[0].record_file, "logMainFile.bin");
  EXPECT_EQ(items[1].source, static_cast<uint32_t>(VOLREC_FOUND_LOG_TAIL));
  EXPECT_EQ(items[2].source, static_cast<uint32_t>(VOLREC_FOUND_LOG_BLOCK));
  EXPECT_EQ(items[2].offset, cur_block_offset(5));
  EXPECT_STREQ(items[2].log.local_name, "gone");
  EXPECT_EQ(items[2].confidence, static_cast<uint32_t>(VOLREC_CONFIDENCE_HIGH));
  EXPECT_EQ(items[3].log.major_type, 1u);
}

TEST_P(RecoveredBlockLogs, RandomBytesYieldNothing) {
  TempDir dir;
  SabaLogs logs;
  logs.main.blocks.push_back(block(0, {log_entry(kT0, 3, 0x50, "admin")}));
  logs.cur.oldest = 0;
  logs.cur.newest = 0;
  logs.cur.blocks.push_back(block(0, {log_entry(kT0 + 10, 3, 0x50, "admin")}));
  LogBlockPlan noise;
  noise.index = 7;
  noise.bytes = pattern(99, 64000);
  logs.cur.blocks.push_back(noise);
  write(dir.path(), logs);
  write_at(dir.file("logMainFile.bin"), main_block_offset(0) + 200, pattern(5, 60000));
  EXPECT_TRUE(recovered_logs(dir.path()).empty());
}

// The last entry of a live block claims more extra bytes than the block has left: the walk
// ends there instead of reading past the block (found by fuzzing; ASan shows the read).
TEST_P(RecoveredBlockLogs, AnEntryClaimingBytesPastItsBlockEndsTheWalk) {
  TempDir dir;
  SabaLogs logs;
  const unsigned fixed = static_cast<unsigned>(format());
  Bytes b;
  while (b.size() + fixed < 64000 - fixed - 8) {
    const Bytes e = encode_log_entry(log_entry(kT0, 3, 0x50, "admin"), format());
    b.insert(b.end(), e.begin(), e.end());
  }
  Bytes last = encode_log_entry(log_entry(kT0 + 1, 3, 0x51, "admin"), format());
  le32(last, fixed == 48 ? 44 : 64, 1000);
  b.insert(b.end(), last.begin(), last.end());
  b.resize(64000, 0);
  LogBlockPlan crafted;
  crafted.index = 0;
  crafted.bytes = b;
  crafted.span = LogTimeSpan{kT0, kT0 + 1};
  logs.main.blocks.push_back(crafted);
  logs.cur.blocks.push_back(block(0, {log_entry(kT0 + 10, 3, 0x50, "admin")}));
  write(dir.path(), logs);
  EXPECT_TRUE(recovered_logs(dir.path()).empty());
}

// A log header that fails its check: the live log search fails (as it must), so no entry
// of either store is live. A failing store is read whole with no span (medium at most); the
// sound store's entries, the live part included, are given too, with their spans.
struct HeaderDamage {
  const char* name;
  bool main, cur;
};

TEST(DamagedLogHeaders, AFailingHeaderLeavesNothingOfTheLogLive) {
  for (const LogLayout layout : {LogLayout{"Saba", false}, LogLayout{"V20", true}})
    for (const HeaderDamage h : {HeaderDamage{"Main", true, false}, HeaderDamage{"Current", false, true},
                                 HeaderDamage{"Both", true, true}}) {
      SCOPED_TRACE(std::string(layout.name) + " " + h.name);
      TempDir dir;
      SabaLogs logs;
      logs.main.blocks.push_back(block(0, {log_entry(kT0, 3, 0x50, "admin"), log_entry(kT0 + 5, 1, 1)}));
      logs.cur.oldest = 0;
      logs.cur.newest = 1;
      logs.cur.blocks.push_back(block(0, {log_entry(kT0 + 10, 3, 0x50, "admin")}));
      logs.cur.blocks.push_back(block(1, {log_entry(kT0 + 11, 3, 0x51, "admin")}));
      logs.cur.blocks.push_back(block(5, {log_entry(kT0 - 100, 3, 0x50, "gone"), log_entry(kT0 - 99, 1, 2)}));
      if (layout.v20) {
        write_v20_log_folder(dir.path(), logs);
      } else {
        write_saba_log_disk(dir.path(), logs);
      }
      ASSERT_EQ(recovered_logs(dir.path()).size(), 2u) << "sound: block 5 only";
      if (h.main) damage(dir.file("logMainFile.bin"), 300);
      if (h.cur) damage(dir.file("logCurFile.bin"), 300);
      TIME_PARA from{2000, 1, 1, 0, 0, 0}, to{2037, 1, 1, 0, 0, 0};
      EXPECT_EQ(VOLREC_FindLog(dir.path().c_str(), 0, 0, 0, &from, &to), -1);
      EXPECT_EQ(VOLREC_GetLastError(), static_cast<uint32_t>(VOLREC_ERR_CHECK));
      EXPECT_EQ(log_flags(dir.path()), (h.main ? VOLREC_SCANNED_WITHOUT_LOG_HEADER : 0) |
                                           (h.cur ? VOLREC_SCANNED_WITHOUT_CUR_LOG_HEADER : 0) |
                                           (h.main != h.cur ? VOLREC_SCANNED_BESIDE_LOG_HEADER : 0));

      const auto items = recovered_logs(dir.path());
      ASSERT_EQ(items.size(), 6u);
      const uint64_t offsets[] = {main_block_offset(0), 0, cur_block_offset(0), cur_block_offset(1),
                                  cur_block_offset(5), 0};
      for (size_t i = 0; i < items.size(); ++i) {
        const bool main = i < 2, failing = main ? h.main : h.cur;
        EXPECT_STREQ(items[i].record_file, main ? "logMainFile.bin" : "logCurFile.bin");
        if (offsets[i] != 0) {
          EXPECT_EQ(items[i].offset, offsets[i]) << i;
        }
        EXPECT_EQ(items[i].source, static_cast<uint32_t>(failing ? VOLREC_FOUND_LOG_UNCHECKED
                                                                 : VOLREC_FOUND_LOG_UNSEARCHED))
            << i;
        EXPECT_EQ(items[i].checks & VOLREC_CHECK_LOG_TIME, failing ? 0u : VOLREC_CHECK_LOG_TIME) << i;
        EXPECT_EQ(items[i].confidence,
                  static_cast<uint32_t>(failing ? VOLREC_CONFIDENCE_MEDIUM : VOLREC_CONFIDENCE_HIGH))
            << i;
      }
      EXPECT_STREQ(items[4].log.local_name, "gone");
    }
}

TEST(RecoveredLogs, AMoroHeaderFailingItsCheckLeavesEverySlotToTheScan) {
  TempDir dir;
  MoroLogPlan spec = moro_log(10, {log_entry(kT0, 3, 0x50, "admin"), log_entry(kT0 + 1, 3, 0x51, "admin"),
                                   log_entry(kT0 + 2, 1, 1), log_entry(kT0 + 3, 3, 0x50, "old")});
  spec.end = 12;
  write_moro_log_disk(dir.path(), spec);
  damage(dir.file("logFile.bin"), 4);
  EXPECT_EQ(log_flags(dir.path()), VOLREC_SCANNED_WITHOUT_LOG_HEADER);
  const auto items = recovered_logs(dir.path());
  ASSERT_EQ(items.size(), 4u);
  for (unsigned i = 0; i < 4; ++i) {
    EXPECT_EQ(items[i].offset, moro_slot_offset(10 + i));
    EXPECT_EQ(items[i].source, static_cast<uint32_t>(VOLREC_FOUND_LOG_UNCHECKED));
    EXPECT_EQ(items[i].confidence, static_cast<uint32_t>(VOLREC_CONFIDENCE_MEDIUM));
  }
  EXPECT_STREQ(items[0].log.local_name, "admin");
}

INSTANTIATE_TEST_SUITE_P(Layouts, RecoveredBlockLogs,
                         ::testing::Values(LogLayout{"Saba", false}, LogLayout{"V20", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecoveredArguments, Refused) {
  EXPECT_EQ(VOLREC_FindRecoveredFile(nullptr, 1, nullptr, nullptr), -1);
  EXPECT_EQ(VOLREC_GetLastError(), static_cast<uint32_t>(VOLREC_ERR_PATH));
  TempDir dir;
  EXPECT_EQ(VOLREC_FindRecoveredFile(dir.path().c_str(), 65, nullptr, nullptr), -1);
  EXPECT_EQ(VOLREC_GetLastError(), static_cast<uint32_t>(VOLREC_ERR_ARGUMENT));
  EXPECT_EQ(VOLREC_FindRecoveredLog(dir.path().c_str(), nullptr, nullptr), -1);
  VOLREC_RECOVERED_FILE item;
  EXPECT_EQ(VOLREC_FindNextRecoveredFile(5, &item), 0);
  EXPECT_EQ(VOLREC_FindRecoveredFileClose(200), 0);
  EXPECT_EQ(VOLREC_GetRecoveredFileFlags(5), -1);
  EXPECT_EQ(VOLREC_GetLastError(), static_cast<uint32_t>(VOLREC_ERR_ARGUMENT));
  EXPECT_EQ(VOLREC_GetRecoveredLogFlags(-1), -1);
}

}  // namespace
}  // namespace volrec::test

#ifdef VOLREC_TOOL
namespace volrec::test {
namespace {

std::string read_file_text(const std::string& p) {
  const Bytes b = read_file(p);
  return std::string(b.begin(), b.end());
}

// The tool's standard output and exit status.
std::pair<int, std::string> tool(const std::string& args) {
  const std::string cmd = std::string(VOLREC_TOOL) + " " + args + " 2>/dev/null </dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(RecoverTool, ListsWithEvidenceAndExtractTakesTheNames) {
  TempDir dir, out;
  const TimedDisk d = write_saba_timed_disk(dir.path(), 4, {three_segments(0, kT0)});
  for (const char* copy : {"index00.bin", "index01.bin"}) {
    write_at(dir.file(copy), kSabaFormat.record_offset(0) + 6, Bytes{1, 0});
    fix_index_checksum(kSabaFormat, dir.file(copy));
  }
  const auto [status, text] = tool("recover " + dir.path() + " --json");
  ASSERT_EQ(status, 0) << text;
  const auto j = nlohmann::json::parse(text);
  ASSERT_EQ(j["recordings"].size(), 1u);
  const auto& r = j["recordings"][0];
  EXPECT_EQ(r["recovered"], true);
  EXPECT_EQ(r["channel"], 4);
  EXPECT_EQ(r["found"], "past-last-segment");
  EXPECT_EQ(r["confidence"], "high");
  EXPECT_EQ(r["intact_end"], d.segments[2].end);

  const std::string clip = out.file("clip.mp4");
  const auto [xs, xo] = tool("extract '" + r["name"].get<std::string>() + "' -o " + clip + " --raw");
  ASSERT_EQ(xs, 0) << xo;
  const Bytes got = read_file(clip);
  ASSERT_GE(got.size(), d.segments[2].bytes.size());
  EXPECT_TRUE(std::equal(d.segments[2].bytes.begin(), d.segments[2].bytes.end(),
                         got.end() - static_cast<long>(d.segments[2].bytes.size())));

  EXPECT_EQ(tool("recover " + dir.path() + " --channel 5").first, 1) << "nothing on channel 5";

  // Export merges it only when asked, and marks the byte range it came from.
  const std::string window = " --channel 4 --from 2010-06-15T12:00:00 --to 2010-06-15T12:00:30 --raw -o ";
  const std::string live = out.file("live.mpg"), all = out.file("all.mpg");
  ASSERT_EQ(tool("export " + dir.path() + window + live).first, 0);
  const auto [es, eo] = tool("export " + dir.path() + window + all + " --include-recovered");
  ASSERT_EQ(es, 0) << eo;
  const auto m = nlohmann::json::parse(read_file_text(all + ".json"));
  EXPECT_FALSE(nlohmann::json::parse(read_file_text(live + ".json")).contains("recovered"));
  ASSERT_EQ(m["recovered"].size(), 1u);
  const auto& rec = m["recovered"][0];
  EXPECT_EQ(rec["recovered"], true);
  EXPECT_EQ(rec["complete"], true);
  EXPECT_EQ(rec["data_bytes"], d.segments[2].bytes.size());
  const Bytes merged = read_file(all), plain = read_file(live);
  ASSERT_EQ(merged.size(), plain.size() + 40 + d.segments[2].bytes.size());
  const uint64_t begin = rec["output_range"][0];
  EXPECT_EQ(begin, merged.size() - d.segments[2].bytes.size());
  EXPECT_TRUE(std::equal(d.segments[2].bytes.begin(), d.segments[2].bytes.end(),
                         merged.begin() + static_cast<long>(begin)));
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), merged.begin())) << "live footage first, unchanged";
}

// Footage past the live end with no record: listed with its evidence and no channel, and
// extracted by its byte-range name, byte for byte.
TEST_P(StreamPastTheLiveEnd, ToolListsItAndExtractsItByName) {
  const TimedDisk d = rewrite(true);
  TempDir out;
  const auto [status, text] = tool("recover " + dir_.path() + " --json");
  ASSERT_EQ(status, 0) << text;
  const auto j = nlohmann::json::parse(text);
  ASSERT_EQ(j["recordings"].size(), 1u);
  const auto& r = j["recordings"][0];
  EXPECT_EQ(r["found"], "past-live-end");
  EXPECT_TRUE(r["channel"].is_null());
  EXPECT_EQ(r["data_start"], live_end_);
  EXPECT_EQ(r["data_end"], d.segments[2].end);
  const std::string clip = out.file("clip.bin");
  const auto [xs, xo] = tool("extract '" + r["name"].get<std::string>() + "' -o " + clip + " --raw");
  ASSERT_EQ(xs, 0) << xo;
  const Bytes got = read_file(clip), want = bytes_of(live_end_, d.segments[2].end);
  ASSERT_GE(got.size(), want.size());
  EXPECT_TRUE(std::equal(want.begin(), want.end(), got.end() - static_cast<long>(want.size())));
  EXPECT_EQ(got.size(), want.size() + 40) << "the media header, then the bytes";
  EXPECT_EQ(tool("recover " + dir_.path() + " --channel 1").first, 1) << "no channel is known";
}

// With no sound index copy and a failing log header, the tool says in every format that
// what it lists was scanned without them, names the sources, and extracts by the names given.
TEST(RecoverTool, SaysWhatFailedItsCheckAndListsWhatWasScannedWithoutIt) {
  TempDir dir, out;
  const TimedDisk d = write_saba_timed_disk(dir.path(), 4, {three_segments(0, kT0)});
  SabaLogs logs;
  logs.main.blocks.push_back(block(0, {log_entry(kT0, 3, 0x50, "admin")}));
  logs.cur.blocks.push_back(block(0, {log_entry(kT0 + 9, 3, 0x51, "admin")}));
  write_saba_log_disk(dir.path(), logs);
  for (const char* copy : {"index00.bin", "index01.bin"}) damage(dir.file(copy), 40);
  damage(dir.file("logMainFile.bin"), 300);

  const auto [status, text] = tool("recover " + dir.path() + " --json");
  ASSERT_EQ(status, 0) << text;
  const auto j = nlohmann::json::parse(text);
  std::vector<std::string> codes;
  for (const auto& u : j["scanned_without"]) codes.push_back(u["code"]);
  EXPECT_EQ(codes, (std::vector<std::string>{"index-fails-check", "log-header-fails-check", "log-search-fails"}));
  ASSERT_EQ(j["recordings"].size(), 3u);
  for (const auto& r : j["recordings"]) {
    EXPECT_EQ(r["found"], "index-failing-check");
    EXPECT_EQ(r["channel"], 4);
  }
  ASSERT_EQ(j["logs"].size(), 2u);
  EXPECT_EQ(j["logs"][0]["found"], "log-header-failing-check");
  EXPECT_EQ(j["logs"][0]["confidence"], "medium");
  EXPECT_EQ(j["logs"][1]["found"], "log-beside-failing-header");

  const std::string clip = out.file("clip.bin");
  const auto [xs, xo] = tool("extract '" + j["recordings"][1]["name"].get<std::string>() + "' -o " + clip + " --raw");
  ASSERT_EQ(xs, 0) << xo;
  const Bytes got = read_file(clip), want = bytes_at(dir.file("vyd00000.mp4"), d.segments[1].start, d.segments[1].end);
  ASSERT_EQ(got.size(), want.size() + 40);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin() + 40));

  const auto [cs, csv] = tool("recover " + dir.path() + " --csv");
  ASSERT_EQ(cs, 0);
  EXPECT_NE(csv.find("\nnote,\"the index fails its check"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",index-failing-check,index00.bin,"), std::string::npos) << csv;
  const auto [ts, plain] = tool("recover " + dir.path());
  ASSERT_EQ(ts, 0);
  EXPECT_EQ(plain.find("Note: the index fails its check"), 0u) << plain;
  // Nothing in the window: exit status 1, and still the reason.
  const auto [ns, none] = tool("recover " + dir.path() + " --from 2030-01-01T00:00:00 --json");
  EXPECT_EQ(ns, 1);
  EXPECT_EQ(nlohmann::json::parse(none)["scanned_without"][0]["code"], "index-fails-check");
}

TEST(RecoverTool, FindsBlocksByTheChannelOfKeysLeftInFreeIndexBlocks) {
  const StaleKeyDisk d = stale_key_disk();
  V20Mount m(V20Form::Folder, d.disk);
  const auto [status, text] = tool("recover " + m.path() + " --channel 2 --json");
  ASSERT_EQ(status, 0) << text;
  const auto j = nlohmann::json::parse(text);
  ASSERT_EQ(j["recordings"].size(), 4u);
  for (const auto& r : j["recordings"]) {
    EXPECT_EQ(r["channel"], 2);
    EXPECT_EQ(r["found"], "stale-key");
    EXPECT_EQ(r["stale_key"]["channels"], "one");
    EXPECT_EQ(r["stale_key"]["copy"], 0);
  }
  EXPECT_EQ(tool("recover " + m.path() + " --channel 3").first, 1) << "the stale key of channel 3 names a live block";
}

}  // namespace
}  // namespace volrec::test
#endif
