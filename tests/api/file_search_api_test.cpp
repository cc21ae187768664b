#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/last_error.h"
#include "runtime/large_memory.h"
#include "search/find_file_v20.h"
#include "search/run_search.h"
#include "support/v20/v20_disk.h"
#include "support/fs.h"
#include "writers/moro_index_builder.h"
#include "writers/saba_index_builder.h"
#include "support/times.h"
#include "volrec/volrec.h"

namespace volrec {
namespace {

using writers::file;
using writers::seg;

const uint32_t T0 = test::utc_seconds(2010, 6, 15, 12, 30, 45);
const TIME_PARA kFrom = test::time_para(2010, 1, 1);
const TIME_PARA kTo = test::time_para(2011, 1, 1);

// Channel 3: file 125 with two segments of type 1 and one of type 2.
writers::IndexPlan two_results() {
  writers::IndexPlan spec;
  spec.file_count = 200;
  spec.place_ring(0, {file(125, 3,
                           {seg(1, T0, T0 + 60, 0, 4096), seg(2, T0 + 60, T0 + 70, 4096, 5000),
                            seg(1, T0 + 70, T0 + 80, 5000, 9000)})});
  return spec;
}

// A disk folder whose path is exactly `length` characters long.
std::string folder_of_length(const test::TempDir& d, size_t length) {
  std::string p = d.path() + "/";
  p += std::string(length - p.size(), 'p');
  std::filesystem::create_directory(p);
  return p;
}

std::vector<FIND_DATA> drain(int handle) {
  std::vector<FIND_DATA> out;
  FIND_DATA fd;
  while (VOLREC_FindNextFile(handle, &fd) == 1) out.push_back(fd);
  return out;
}

// A time field's text as printf writes the breakdown of a seconds count.
std::string digits(uint32_t seconds) {
  const TIME_PARA t = test::time_para_of(seconds);
  char s[64];
  std::snprintf(s, sizeof s, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return std::string(s);
}

TEST(FileSearchApi, ArgumentChecksInOrder) {
  test::TempDir d;
  const std::string ok = folder_of_length(d, 70);
  writers::write_saba_disk(ok, two_results());
  const std::string long_path = ok + "q";
  const TIME_PARA y2038 = test::time_para(2038, 1, 1);
  struct Case {
    const char* what;
    const char* path;
    unsigned channel, type;
    const TIME_PARA *start, *stop;
    uint32_t error;  // 0: accepted
  } cases[] = {
      {"path of 70 characters", ok.c_str(), 3, 0, &kFrom, &kTo, 0},
      {"path of 71 characters", long_path.c_str(), 3, 0, &kFrom, &kTo, 14},
      {"null path", nullptr, 3, 0, &kFrom, &kTo, 14},
      {"null path before a bad channel", nullptr, 99, 0, &kFrom, &kTo, 14},
      {"channel 64", ok.c_str(), 64, 0, &kFrom, &kTo, 0},
      {"channel 65", ok.c_str(), 65, 0, &kFrom, &kTo, 1},
      {"negative channel", ok.c_str(), static_cast<unsigned>(-1), 0, &kFrom, &kTo, 1},
      {"type 11", ok.c_str(), 3, 11, &kFrom, &kTo, 0},
      {"type 12", ok.c_str(), 3, 12, &kFrom, &kTo, 1},
      {"start after stop", ok.c_str(), 3, 0, &kTo, &kFrom, 1},
      {"start equal to stop", ok.c_str(), 3, 0, &kFrom, &kFrom, 0},
      {"null start", ok.c_str(), 3, 0, nullptr, &kTo, 0},
      {"null stop (2063)", ok.c_str(), 3, 0, &kFrom, nullptr, 1},
      {"stop in 2038", ok.c_str(), 3, 0, &kFrom, &y2038, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set_last_error(0);
    const int h = VOLREC_FindFile(c.path, c.channel, c.type, c.start, c.stop);
    EXPECT_EQ(VOLREC_GetLastError(), c.error);
    if (c.error == 0) {
      EXPECT_EQ(h, 0);
      EXPECT_EQ(VOLREC_FindClose(h), 1);
    } else {
      EXPECT_EQ(h, -1);
    }
  }
}

TEST(FileSearchApi, ResultsThenNoMore) {
  test::TempDir d;
  writers::write_saba_disk(d.path(), two_results());
  const int h = VOLREC_FindFile(d.path().c_str(), 3, 1, &kFrom, &kTo);
  ASSERT_EQ(h, 0);
  set_last_error(0);
  const auto r = drain(h);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(std::string(r[0].file_name), d.path() + "//ch03_00000000125000001.mp4");
  EXPECT_STREQ(r[0].start_time, "20100615123045");
  EXPECT_STREQ(r[0].end_time, "20100615123145");
  EXPECT_EQ(r[0].file_size, 4096u);
  EXPECT_EQ(std::string(r[1].file_name), d.path() + "//ch03_00000000125000201.mp4");
  EXPECT_EQ(r[1].file_size, 4000u);
  EXPECT_EQ(VOLREC_GetLastError(), 10u);
  FIND_DATA fd;
  EXPECT_EQ(VOLREC_FindNextFile(h, &fd), 0);  // and keeps saying so
  EXPECT_EQ(VOLREC_GetLastError(), 10u);

  // A later success leaves the code in place.
  const int h2 = VOLREC_FindFile(d.path().c_str(), 3, 0, &kFrom, &kTo);
  EXPECT_EQ(h2, 1);
  EXPECT_EQ(VOLREC_GetLastError(), 10u);
  EXPECT_EQ(drain(h2).size(), 3u);
  EXPECT_EQ(VOLREC_FindClose(h2), 1);
  EXPECT_EQ(VOLREC_FindClose(h), 1);
}

// The file a channel's entry names is the one the channel records into: its segments come
// with VOLREC_FILE_BEING_RECORDED, those of the ring's files without it.
TEST(FileSearchApi, TheFileBeingRecordedIsFlagged) {
  for (bool moro : {false, true}) {
    SCOPED_TRACE(moro ? "Moro" : "Saba");
    test::TempDir d;
    test::IndexPlan spec;
    spec.file_count = 20;
    spec.place_ring(0, {file(4, 3, {seg(1, T0, T0 + 60, 0, 4096)})});
    spec.entries[3] = file(5, 3, {seg(1, T0 + 60, T0 + 120, 0, 4096), seg(1, T0 + 120, T0 + 180, 4096, 8192)});
    if (moro) {
      test::write_moro_disk(d.path(), spec);
    } else {
      test::write_saba_disk(d.path(), spec);
    }
    const int h = VOLREC_FindFile(d.path().c_str(), 3, 0, &kFrom, &kTo);
    ASSERT_GE(h, 0);
    std::vector<uint32_t> flags;
    FIND_DATA fd;
    uint32_t f = 99;
    while (VOLREC_FindNextFileEx(h, &fd, &f) == 1) flags.push_back(f);
    EXPECT_EQ(flags, (std::vector<uint32_t>{0, VOLREC_FILE_BEING_RECORDED, VOLREC_FILE_BEING_RECORDED}));
    EXPECT_EQ(VOLREC_GetLastError(), static_cast<uint32_t>(VOLREC_ERR_NO_MORE_FILES));
    EXPECT_EQ(VOLREC_FindNextFileEx(h, nullptr, &f), 0);
    EXPECT_EQ(VOLREC_GetLastError(), static_cast<uint32_t>(VOLREC_ERR_ARGUMENT));
    EXPECT_EQ(VOLREC_FindClose(h), 1);
  }
}

TEST(FileSearchApi, ASearchThatMatchesNothingStillHasAHandle) {
  test::TempDir d;
  writers::write_moro_disk(d.path(), two_results());
  const int h = VOLREC_FindFile(d.path().c_str(), 4, 0, &kFrom, &kTo);
  ASSERT_EQ(h, 0);
  set_last_error(0);
  FIND_DATA fd;
  EXPECT_EQ(VOLREC_FindNextFile(h, &fd), 0);
  EXPECT_EQ(VOLREC_GetLastError(), 10u);
  EXPECT_EQ(VOLREC_FindClose(h), 1);
}

TEST(FileSearchApi, HandleErrors) {
  test::TempDir d;
  writers::write_saba_disk(d.path(), two_results());
  const int h = VOLREC_FindFile(d.path().c_str(), 3, 0, &kFrom, &kTo);
  ASSERT_EQ(h, 0);
  FIND_DATA fd;
  const std::pair<int, FIND_DATA*> bad_next[] = {{128, &fd}, {-1, &fd}, {h, nullptr}};
  for (const auto& [handle, rec] : bad_next) {
    set_last_error(0);
    EXPECT_EQ(VOLREC_FindNextFile(handle, rec), 0);
    EXPECT_EQ(VOLREC_GetLastError(), 1u);
  }
  set_last_error(0);
  EXPECT_EQ(VOLREC_FindClose(128), 0);
  EXPECT_EQ(VOLREC_GetLastError(), 1u);

  EXPECT_EQ(VOLREC_FindClose(h), 1);
  set_last_error(0);
  EXPECT_EQ(VOLREC_FindClose(h), 0);
  EXPECT_EQ(VOLREC_GetLastError(), 1u);
  set_last_error(0);
  EXPECT_EQ(VOLREC_FindNextFile(h, &fd), 0);  // not open: no code
  EXPECT_EQ(VOLREC_GetLastError(), 0u);
}

// What a search passed over is told beside its results, which stay as they were: on a sound
// disk nothing; with a block file of the index gone, that block; and the handle rules of the
// other calls (no search open: error 1; an index past those kept: error 10, the total still
// given).
TEST(FileSearchApi, WhatASearchPassedOverIsToldBesideItsResults) {
  writers::V20Disk disk;
  disk.add_recording(3, 0, {writers::v20_seg(1, T0, T0 + 10)}, 1);
  disk.keys.back().end = 1;
  disk.add_recording(3, 1, {writers::v20_seg(1, T0 + 10, T0 + 20)}, 1);
  disk.keys.back().end = 2;
  disk.add_recording(3, 2, {writers::v20_seg(1, T0 + 20, T0 + 30)}, 2);
  test::V20Mount m(test::V20Form::Folder, disk);
  auto names = [](int h) {
    std::vector<std::string> out;
    for (const FIND_DATA& fd : drain(h)) out.push_back(std::strrchr(fd.file_name, '/') + 1);
    return out;
  };
  VOLREC_FIND_LACK lack;
  uint64_t total = 99;

  int h = VOLREC_FindFile(m.path().c_str(), 3, 0, &kFrom, &kTo);
  ASSERT_GE(h, 0);
  EXPECT_EQ(VOLREC_FindFileLacks(h, 0, nullptr, &total), 1);
  EXPECT_EQ(total, 0u);
  set_last_error(0);
  EXPECT_EQ(VOLREC_FindFileLacks(h, 0, &lack, nullptr), 0);
  EXPECT_EQ(VOLREC_GetLastError(), static_cast<uint32_t>(VOLREC_ERR_NO_MORE_FILES));
  EXPECT_EQ(names(h), (std::vector<std::string>{"ch03_00000000000000001.mp4", "ch03_00000000001000001.mp4",
                                                "ch03_00000000002000001.mp4"}));
  EXPECT_EQ(VOLREC_FindClose(h), 1);

  std::filesystem::remove(m.folder() + "/vyd00000.mp4");
  set_last_error(0);
  h = VOLREC_FindFile(m.path().c_str(), 3, 0, &kFrom, &kTo);
  ASSERT_GE(h, 0);
  EXPECT_EQ(VOLREC_GetLastError(), 0u);  // the search itself is as it was
  // The missing block ends its GUID's walk: block 1 goes unread and is not named.
  EXPECT_EQ(names(h), std::vector<std::string>{"ch03_00000000002000001.mp4"});
  total = 0;
  std::memset(&lack, 0xAB, sizeof lack);
  ASSERT_EQ(VOLREC_FindFileLacks(h, 0, &lack, &total), 1);  // results handed out change nothing
  EXPECT_EQ(total, 1u);
  EXPECT_EQ(lack.reason, static_cast<uint32_t>(VOLREC_LACK_BLOCK_MISSING));
  EXPECT_EQ(lack.file_number, 0u);
  EXPECT_EQ(lack.segment, VOLREC_LACK_NONE);
  EXPECT_EQ(lack.count, 1u);
  EXPECT_EQ(lack.address, disk.address(0));
  EXPECT_EQ(lack.guid[3], 1u);  // serial 1
  EXPECT_EQ(std::string(lack.path), m.path() + "//vyd00000.mp4");
  set_last_error(0);
  total = 0;
  EXPECT_EQ(VOLREC_FindFileLacks(h, 1, &lack, &total), 0);
  EXPECT_EQ(VOLREC_GetLastError(), static_cast<uint32_t>(VOLREC_ERR_NO_MORE_FILES));
  EXPECT_EQ(total, 1u);
  EXPECT_EQ(VOLREC_FindClose(h), 1);

  for (int bad : {h, -1, 128}) {
    set_last_error(0);
    EXPECT_EQ(VOLREC_FindFileLacks(bad, 0, &lack, &total), 0);
    EXPECT_EQ(VOLREC_GetLastError(), static_cast<uint32_t>(VOLREC_ERR_ARGUMENT));
  }
}

TEST(FileSearchApi, FailuresOfTheDisk) {
  struct Case {
    const char* what;
    void (*make)(const std::string& folder);
    uint32_t error;
  } cases[] = {
      {"not a recorder disk", [](const std::string&) {}, 14},
      {"no index00.bin", [](const std::string& f) { writers::write_marker(f); }, 4},
      {"index00.bin too short for a version",
       [](const std::string& f) {
         writers::write_marker(f);
         writers::write_file(f + "/index00.bin", writers::Bytes(11, 0));
       },
       8},
      {"no sound copy",
       [](const std::string& f) {
         writers::write_saba_disk(f, two_results());
         test::set_byte(f + "/index00.bin", 0, 1);
         test::set_byte(f + "/index01.bin", 0, 1);
       },
       6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir d;
    c.make(d.path());
    set_last_error(0);
    EXPECT_EQ(VOLREC_FindFile(d.path().c_str(), 3, 0, &kFrom, &kTo), -1);
    EXPECT_EQ(VOLREC_GetLastError(), c.error);
  }
  // A failed search gave its slot back.
  test::TempDir d;
  writers::write_saba_disk(d.path(), two_results());
  const int h = VOLREC_FindFile(d.path().c_str(), 3, 0, &kFrom, &kTo);
  EXPECT_EQ(h, 0);
  VOLREC_FindClose(h);
}

TEST(FileSearchApi, AllHandlesInUseThenTheLowestFreedIsReused) {
  test::TempDir d;
  writers::write_saba_disk(d.path(), two_results());
  std::vector<int> handles;
  for (int i = 0; i < 128; ++i)
    handles.push_back(VOLREC_FindFile(d.path().c_str(), 3, 0, &kFrom, &kTo));
  EXPECT_EQ(handles.front(), 0);
  EXPECT_EQ(handles.back(), 127);
  set_last_error(0);
  EXPECT_EQ(VOLREC_FindFile(d.path().c_str(), 3, 0, &kFrom, &kTo), -1);
  EXPECT_EQ(VOLREC_GetLastError(), 7u);
  EXPECT_EQ(VOLREC_FindClose(100), 1);
  EXPECT_EQ(VOLREC_FindClose(40), 1);
  EXPECT_EQ(VOLREC_FindFile(d.path().c_str(), 3, 0, &kFrom, &kTo), 40);
  for (int h : handles) VOLREC_FindClose(h);
}

TEST(FileSearchApi, BackslashesInTheCallersNameOnly) {
  test::TempDir d;
  const std::string folder = d.path() + "/a\\b";
  std::filesystem::create_directory(folder);
  writers::write_saba_disk(folder, two_results());
  const int h = VOLREC_FindFile(folder.c_str(), 3, 2, &kFrom, &kTo);
  ASSERT_EQ(h, 0);
  const auto r = drain(h);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(std::string(r[0].file_name), d.path() + "/a/b//ch03_00000000125000102.mp4");
  VOLREC_FindClose(h);
}

}  // namespace
}  // namespace volrec

namespace volrec {
namespace {

// A ring of many full files, every segment a result: the drain hands each one out in ring
// order, oldest file first and then the channel entry's file, with the name and the two
// times as printf would write them.
TEST(FileSearchApi, ALargeSabaDrainGivesEveryResultInOrderAsPrintfWouldWriteIt) {
  test::TempDir d;
  constexpr uint32_t kFiles = 48, kSegments = 256;
  const uint32_t t0 = test::utc_seconds(2009, 12, 31, 23, 0, 0);  // across a year's end
  writers::IndexPlan spec;
  spec.file_count = kFiles;
  std::vector<writers::IdxFilePlan> files(kFiles);
  for (uint32_t f = 0; f < kFiles; ++f) {
    files[f].file_number = f;  // the file number selects the segment area
    files[f].channel = 1;
    files[f].segments.resize(kSegments);
    for (uint32_t s = 0; s < kSegments; ++s) {
      const uint32_t t = t0 + (f * kSegments + s) * 37;
      files[f].segments[s] = seg(1 + s % 9, t, t + 37, s * 4096, (s + 1) * 4096);
    }
  }
  spec.place_ring(kFiles / 4, files);  // full and wrapped
  spec.entries[1] = files[kFiles / 4 - 1];
  writers::write_saba_disk(d.path(), spec);

  // Ring order: the files as placed from ring start on, oldest first; then the entry's file.
  std::vector<const writers::IdxFilePlan*> order;
  for (uint32_t i = 0; i < kFiles; ++i) order.push_back(&files[i]);
  order.push_back(&files[kFiles / 4 - 1]);

  const TIME_PARA stop = test::time_para(2037, 12, 31, 23, 59, 59);
  const int h = VOLREC_FindFile(d.path().c_str(), 1, 0, nullptr, &stop);
  ASSERT_GE(h, 0);
  FIND_DATA fd;
  size_t n = 0;
  for (const auto* f : order) {
    for (uint32_t s = 0; s < kSegments; ++s, ++n) {
      ASSERT_EQ(VOLREC_FindNextFile(h, &fd), 1) << n;
      const auto& sg = f->segments[s];
      char name[128];
      std::snprintf(name, sizeof name, "%s//ch01_000000%05u%04u%02u.mp4", d.path().c_str(),
                    f->file_number, s, sg.type);
      ASSERT_STREQ(fd.file_name, name) << n;
      ASSERT_EQ(digits(sg.start), fd.start_time) << n;
      ASSERT_EQ(digits(sg.end), fd.end_time) << n;
      ASSERT_EQ(fd.file_size, 4096u);
    }
  }
  EXPECT_NE(VOLREC_FindNextFile(h, &fd), 1);
  EXPECT_EQ(n, (kFiles + 1) * size_t{kSegments});
  VOLREC_FindClose(h);
}

// A v2.0 search of enough results to fill the heap's chunks and go on into large blocks,
// drained whole, then again closed half drained, then once more: each gives the results a
// model of the disk does, in order and as printf would write them, with the flag of the
// segment being recorded, through both hand-out calls, and a closed search holds nothing.
// Its blocks are 64 MiB, so that the later ones lie past 4 GiB of the device, and the
// search's whole records carry their device offsets and every other fact of the model.
TEST(FileSearchApi, AV20DrainOfManyResultsGivesEveryResultInOrderSearchAfterSearch) {
  constexpr uint32_t kBlocks = 80, kSegments = 250;  // 20,000 results
  writers::V20Disk disk;
  disk.db_capacity = kBlocks;
  disk.block_size = uint64_t{1} << 26;
  const uint32_t t0 = test::utc_seconds(2009, 12, 31, 23, 0, 0);  // across a year's end
  for (uint32_t f = 0; f < kBlocks; ++f) {
    std::vector<writers::V20Segment> segs;
    for (uint32_t s = 0; s < kSegments; ++s) {
      const uint32_t t = t0 + (f * kSegments + s) * 7;
      writers::V20Segment sg = writers::v20_seg(1 + s % 9, t, t + 7 + s % 2, s * 4096, s * 4096 + 100 + f);
      sg.encoder = static_cast<uint8_t>(s * 7 + f);
      sg.info_start = 0x2000000 + s * 64;
      sg.info_end = sg.info_start + 32 + f;
      segs.push_back(sg);
    }
    disk.add_recording(1, f, segs, f);
  }
  disk.blocks.back().state = 16;  // its last record is the segment being recorded
  auto recording = [&](const writers::V20Block& b, uint32_t s) {
    return &b == &disk.blocks.back() && s + 1 == kSegments;
  };
  test::TempDir d;
  const std::string image = d.file("disk.img");
  test::write_v20_image(image, disk);

  const size_t held_before = runtime::large_bytes_held();
  const TIME_PARA stop = test::time_para(2037, 12, 31, 23, 59, 59);
  for (const size_t take : {size_t{kBlocks} * kSegments, size_t{9000}, size_t{kBlocks} * kSegments}) {
    SCOPED_TRACE(take);
    const int h = VOLREC_FindFile(image.c_str(), 1, 0, nullptr, &stop);
    ASSERT_GE(h, 0);
    FIND_DATA fd;
    size_t n = 0;
    for (const writers::V20Block& b : disk.blocks) {
      for (uint32_t s = 0; s < b.segments.size() && n < take; ++s, ++n) {
        uint32_t flags = 77;
        if (n % 2)
          ASSERT_EQ(VOLREC_FindNextFileEx(h, &fd, &flags), 1) << n;
        else
          ASSERT_EQ(VOLREC_FindNextFile(h, &fd), 1) << n;
        const writers::V20Segment& sg = b.segments[s];
        char name[128];
        std::snprintf(name, sizeof name, "%s//ch01_000000%05u%04u%02u.mp4", image.c_str(), b.number,
                      s, sg.type);
        ASSERT_STREQ(fd.file_name, name) << n;
        ASSERT_EQ(digits(sg.start), fd.start_time) << n;
        ASSERT_EQ(digits(sg.end), fd.end_time) << n;
        ASSERT_EQ(fd.file_size, 100u + b.number) << n;
        ASSERT_EQ(flags, n % 2 ? (recording(b, s) ? VOLREC_FILE_BEING_RECORDED : 0u) : 77u) << n;
      }
    }
    ASSERT_EQ(n, take);
    if (take == size_t{kBlocks} * kSegments) {
      EXPECT_NE(VOLREC_FindNextFile(h, &fd), 1);
    }
    EXPECT_EQ(VOLREC_FindClose(h), 1);
    EXPECT_EQ(runtime::large_bytes_held(), held_before);
  }

  CFindFile_V20_HardDisk search;
  const std::vector<_FileList> all = test::run_search(search, image, 1, 0);
  ASSERT_EQ(all.size(), size_t{kBlocks} * kSegments);
  size_t n = 0;
  for (const writers::V20Block& b : disk.blocks) {
    const uint64_t base = disk.address(b.number);
    for (uint32_t s = 0; s < kSegments; ++s, ++n) {
      const writers::V20Segment& sg = b.segments[s];
      const _FileList& r = all[n];
      ASSERT_EQ(r.file_number, b.number) << n;
      ASSERT_EQ(r.start_time, sg.start) << n;
      ASSERT_EQ(r.end_time, sg.end) << n;
      ASSERT_EQ(r.start_offset, base + sg.data_start) << n;
      ASSERT_EQ(r.end_offset, base + sg.data_end) << n;
      ASSERT_EQ(r.size, uint64_t{sg.data_end - sg.data_start}) << n;
      ASSERT_EQ(r.frame_info_start, base + sg.info_start) << n;
      ASSERT_EQ(r.frame_info_end, base + sg.info_end) << n;
      ASSERT_EQ(r.encoding, sg.encoder) << n;
      ASSERT_EQ(r.being_recorded, recording(b, s) ? 1 : 0) << n;
      ASSERT_EQ(r.layout, LAYOUT_V20) << n;
    }
  }
}

// A segment's offsets tested against its block's data area all at once (their bits together)
// settle only what lies within: offsets each within the area, whose bits together are not,
// still make a result, and one past the area is passed over and told as a lack.
TEST(FileSearchApi, AV20SearchKeepsSegmentsWhoseOffsetsEachLieInTheDataArea) {
  writers::V20Disk disk;  // 2 MiB blocks: a data area of 1 MiB
  const uint32_t area = static_cast<uint32_t>(disk.block_size - 1048576);
  const uint32_t t0 = test::utc_seconds(2010, 1, 1, 0, 0, 0);
  auto seg = [&](uint32_t i, uint32_t data_start, uint32_t data_end, uint32_t info_start,
                 uint32_t info_end) {
    writers::V20Segment sg = writers::v20_seg(1, t0 + 10 * i, t0 + 10 * i + 10, data_start, data_end);
    sg.info_start = info_start;
    sg.info_end = info_end;
    return sg;
  };
  disk.add_recording(1, 0,
                     {seg(0, 0, 1000, 1000, 2000), seg(1, area - 1 - (area >> 1), area, area >> 1, area),
                      seg(2, 0, 1000, 1000, area + 1), seg(3, 2000, 3000, 3000, 4000)},
                     0);
  test::TempDir d;
  const std::string image = d.file("disk.img");
  test::write_v20_image(image, disk);
  const TIME_PARA stop = test::time_para(2037, 12, 31, 23, 59, 59);
  const int h = VOLREC_FindFile(image.c_str(), 1, 0, nullptr, &stop);
  ASSERT_GE(h, 0);
  std::vector<std::string> got, want;
  FIND_DATA fd;
  while (VOLREC_FindNextFile(h, &fd) == 1) got.push_back(fd.file_name);
  for (unsigned s : {0u, 1u, 3u}) {
    char name[128];
    std::snprintf(name, sizeof name, "%s//ch01_00000000000%04u01.mp4", image.c_str(), s);
    want.push_back(name);
  }
  EXPECT_EQ(got, want);
  VOLREC_FIND_LACK lack{};
  uint64_t total = 0;
  ASSERT_EQ(VOLREC_FindFileLacks(h, 0, &lack, &total), 1);
  EXPECT_EQ(total, 1u);
  EXPECT_EQ(lack.reason, static_cast<uint32_t>(VOLREC_LACK_SEGMENT_RANGE));
  EXPECT_EQ(lack.segment, 2u);
  EXPECT_EQ(VOLREC_FindClose(h), 1);
}

// Handing out a result takes no reference to the search: a close racing a drain on the same
// handle must still never free the search under it (the sanitizers would see it), and the
// drain then ends cleanly.
TEST(FileSearchApi, CloseRacingADrainOfTheSameHandle) {
  test::TempDir d;
  writers::IndexPlan spec;
  spec.file_count = 16;
  std::vector<writers::IdxFilePlan> files;
  for (uint32_t f = 0; f < 16; ++f) {
    std::vector<writers::IdxSegmentPlan> segs;
    for (uint32_t s = 0; s < 256; ++s) segs.push_back(seg(1, T0 + f * 256 + s, T0 + f * 256 + s + 1));
    files.push_back(file(f, 1, segs));
  }
  spec.place_ring(0, files);
  writers::write_saba_disk(d.path(), spec);
  const TIME_PARA stop = test::time_para(2037, 12, 31, 23, 59, 59);
  for (int round = 0; round < 20; ++round) {
    const int h = VOLREC_FindFile(d.path().c_str(), 1, 0, nullptr, &stop);
    ASSERT_GE(h, 0);
    std::atomic<int> taken{0};
    std::atomic<bool> ended{false};
    std::thread drainer([&] {
      FIND_DATA fd;
      while (VOLREC_FindNextFile(h, &fd) == 1) taken++;
      ended = true;
    });
    while (taken.load() < 3 && !ended.load()) std::this_thread::yield();
    EXPECT_EQ(VOLREC_FindClose(h), 1);
    drainer.join();
    EXPECT_LE(taken.load(), 16 * 256);
  }
}

}  // namespace
}  // namespace volrec
