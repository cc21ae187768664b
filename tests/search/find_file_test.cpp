#include "search/find_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/last_error.h"
#include "core/time.h"
#include "runtime/large_memory.h"
#include "support/debug_capture.h"

namespace volrec {
namespace {

// The 16 bytes of a time field as printf writes the UTC breakdown of a seconds count.
std::string seconds_text(int32_t seconds) {
  const TIME_PARA p = g_TimetToTimepara(seconds);
  char w[16] = {};
  std::snprintf(w, sizeof w, "%04d%02d%02d%02d%02d%02d", p.year, p.month, p.day, p.hour, p.minute,
                p.second);
  return std::string(w, sizeof w);
}

// A search whose results a test appends by hand.
class HandFilled : public CFindFile {
 public:
  explicit HandFilled(int layout, const char* path = "D:/disk", int channel = 3) {
    m_Layout = layout;
    set_params(path, channel, 255, 0, 0);
  }
  StoredResult* add(uint32_t file, unsigned segment, unsigned type, uint32_t start, uint32_t end,
                 uint64_t from = 0, uint64_t to = 0) {
    return append_segment(file, segment, type, start, end, from, to);
  }
  using CFindFile::first_result_to_edit;
  using CFindFile::last_result_to_edit;
};

TEST(ResultName, HasTheFormTheStreamsParse) {
  char name[kResultNameSize];
  format_result_name(name, "D:/disk", 3, 125, 7, 1);
  EXPECT_STREQ(name, "D:/disk//ch03_00000000125000701.mp4");
  format_result_name(name, "/d", 64, 99999, 255, 255);
  EXPECT_STREQ(name, "/d//ch64_000000999990255" "99.mp4");  // a type of three digits would shift the segment
  format_result_name(name, "/d", 7, 950000, 2046, 2);
  EXPECT_STREQ(name, "/d//ch07_000000950000204602.mp4");
}

TEST(ResultName, MatchesItsPrintfForm) {
  struct Case {
    int channel;
    uint32_t file;
    unsigned segment, type;
  } cases[] = {{0, 0, 0, 0},          {9, 7, 1, 5},           {64, 99999, 255, 255},
               {-3, 12, 3, 4},        {100, 123456, 1000, 1}, {1, 0x80000005u, 2, 3},
               {1, 0xFFFFFFFEu, 0, 0}};
  // Folders whose names end just short of, at and past the field's end.
  for (size_t folder_length : {5, 70, 71, 72, 73, 86, 90}) {
    const std::string folder(folder_length, 'f');
    for (const auto& c : cases) {
      char want[300], got[kResultNameSize];
      std::snprintf(want, sizeof want, "%s//ch%02d_%02d%02d%02d%05d%04d%02d.mp4", folder.c_str(),
                    c.channel, 0, 0, 0, static_cast<int>(c.file), c.segment, std::min(c.type, 99u));
      format_result_name(got, folder.c_str(), c.channel, c.file, c.segment, c.type);
      EXPECT_EQ(std::string(got), std::string(want).substr(0, kResultNameSize - 1))
          << folder_length << " " << c.file;
    }
  }
}

// Names formed one after another from the last are the names formed alone, whatever
// changes between two of them: the segment, the type, the file, a width outgrown.
TEST(ResultName, NamesFormedFromTheLastAreTheNamesFormedAlone) {
  struct Step {
    uint32_t file;
    unsigned segment, type;
  } steps[] = {{7, 0, 1},     {7, 1, 1},     {7, 255, 12},     {7, 9999, 100}, {7, 10000, 2},
               {7, 3, 2},     {8, 3, 2},     {99999, 4, 5},    {100000, 4, 5}, {100000, 5, 5},
               {99999, 6, 5}, {0x80000005u, 1, 1}, {0x80000005u, 2, 1}, {9, 2046, 99}};
  for (size_t folder_length : {5, 70, 83, 84, 85, 90}) {
    const std::string folder(folder_length, 'f');
    const ResultNamePrefix prefix = result_name_prefix(folder.c_str(), 3);
    ResultNamer namer;
    namer.reset(prefix);
    for (const Step& s : steps) {
      char want[kResultNameSize];
      format_result_name(want, prefix, s.file, s.segment, s.type);
      char got[kResultNameSize];
      std::memset(got, 0x55, sizeof got);  // every byte of the field is written
      namer.name(got, s.file, s.segment, s.type);
      EXPECT_EQ(std::string(got, sizeof got), std::string(want, sizeof want))
          << folder_length << " " << s.file << " " << s.segment;
    }
  }
}

TEST(ResultName, IsCutToTheFieldNeverWrittenPastIt) {
  struct Guarded {
    char name[kResultNameSize];
    char guard[8];
  } g;
  std::memset(&g, 0x55, sizeof g);
  const std::string folder(90, 'f');
  format_result_name(g.name, folder.c_str(), 1, 2, 3, 4);
  EXPECT_EQ(std::strlen(g.name), kResultNameSize - 1);
  EXPECT_EQ(std::string(g.name), (folder + "//ch01_000000000020003").substr(0, 99));
  for (char c : g.guard) EXPECT_EQ(c, 0x55);
}

TEST(FindNextFile, TurnsANodeIntoTheCallersRecord) {
  HandFilled s(2, "D:\\disk");
  // 2010-06-15 12:30:45 packed; the end one second later.
  s.add(125, 7, 1, 0x299EC7AD, 0x299EC7AE, 1000, (1ull << 32) + 1500);
  ASSERT_EQ(s.result_count(), 1u);
  FIND_DATA out;
  std::memset(&out, 0x7F, sizeof out);
  ASSERT_EQ(s.FindNextFile(&out), 0);
  EXPECT_STREQ(out.file_name, "D:/disk//ch03_00000000125000701.mp4");
  EXPECT_EQ(std::string(out.start_time, sizeof out.start_time),
            std::string("20100615123045\0\0", 16));
  EXPECT_STREQ(out.end_time, "20100615123046");
  EXPECT_EQ(out.file_size, 500u);   // the low 32 bits of 2^32 + 500
  EXPECT_EQ(s.result_count(), 1u);  // handed out, still counted
  EXPECT_EQ(s.results_left(), 0u);

  set_last_error(0);
  EXPECT_EQ(s.FindNextFile(&out), -1);
  EXPECT_EQ(last_error(), 10u);
}

TEST(FindNextFile, LayoutThreeTimesAreSecondsCounts) {
  HandFilled s(3);
  s.add(1, 0, 1, 1262304000, 0x80000000u);  // 2010-01-01; a count with the top bit is pre-1970
  FIND_DATA out{};
  ASSERT_EQ(s.FindNextFile(&out), 0);
  EXPECT_STREQ(out.start_time, "20100101000000");
  EXPECT_STREQ(out.end_time, "19011213204552");
}

// The time texts are those printf gives, for every packed time and seconds count a disk can
// hold, fields out of their ranges included.
TEST(FindNextFile, TimeTextsMatchTheirPrintfForm) {
  const uint32_t times[] = {0,          0x00420000, 0x299EC7AD, 0xFC420000, 0xFFFFFFFF,
                            0x7FFFFFFF, 0x80000000, 1262304000, 0x03FFFFFF, 0xFBFFFFFF};
  for (int layout : {2, 3}) {
    HandFilled s(layout);
    for (uint32_t t : times) s.add(1, 0, 1, t, t);
    for (uint32_t t : times) {
      SCOPED_TRACE(testing::Message() << layout << " " << t);
      const TIME_PARA p = layout == 2 ? unpack_time(t) : g_TimetToTimepara(static_cast<int32_t>(t));
      char want[16] = {};
      std::snprintf(want, sizeof want, "%04d%02d%02d%02d%02d%02d", p.year, p.month, p.day, p.hour,
                    p.minute, p.second);
      FIND_DATA out{};
      ASSERT_EQ(s.FindNextFile(&out), 0);
      EXPECT_EQ(std::string(out.start_time, sizeof out.start_time), std::string(want, sizeof want));
      EXPECT_EQ(std::string(out.end_time, sizeof out.end_time), std::string(want, sizeof want));
    }
  }
}

// Packed times of every minute and second field (60 to 63 included) and of hours on both
// sides of a day's change, the end now and then on another day: each text is printf's of
// the time's own fields, whichever day the time before it fell on.
TEST(FindNextFile, PackedTimesOfEveryMinuteAndSecondFieldMatchTheirPrintfForm) {
  const uint32_t day = 10u << 26 | 6u << 22 | 15u << 17, next_day = day + (1u << 17);
  auto start_of = [&](uint32_t i) { return day | (i / 4096 * 20 + 3) << 12 | (i * 5 % 4096); };
  auto end_of = [&](uint32_t i) { return (i % 3 ? day : next_day) | ((i * 11 + 7) % 32768); };
  HandFilled s(2);
  for (uint32_t i = 0; i < 8192; ++i) ASSERT_NE(s.add(1, 0, 1, start_of(i), end_of(i)), nullptr);
  auto text = [](uint32_t packed) {
    const TIME_PARA p = unpack_time(packed);
    char w[16] = {};
    std::snprintf(w, sizeof w, "%04d%02d%02d%02d%02d%02d", p.year, p.month, p.day, p.hour,
                  p.minute, p.second);
    return std::string(w, sizeof w);
  };
  for (uint32_t i = 0; i < 8192; ++i) {
    FIND_DATA out;
    std::memset(&out, 0x3C, sizeof out);
    ASSERT_EQ(s.hand_out(&out, nullptr), 0);
    ASSERT_EQ(std::string(out.start_time, sizeof out.start_time), text(start_of(i))) << i;
    ASSERT_EQ(std::string(out.end_time, sizeof out.end_time), text(end_of(i))) << i;
  }
}

// Seconds counts one after another in the same hour, across hours, midnights and before 1970:
// each text is printf's of its own breakdown, whatever hour or day the time before it fell in.
TEST(FindNextFile, SecondsTextsAcrossDaysMatchTheirPrintfForm) {
  const int32_t times[][2] = {{1262307599, 1262307600}, {1262307601, 1262307599},
                              {1262307540, 1262311199}, {1262311200, 1262303999},
                              {-3601, -3600},           {-3599, -7201},
                              {1262304000, 1262390399}, {1262390399, 1262390400},
                              {1262390400, 1262390401}, {-1, 0},
                              {-86400, -86401},         {-86401, -1},
                              {0x7FFFFFFF, 0x7FFFFF00}, {INT32_MIN, INT32_MIN + 1},
                              {86399, 86399},           {86400, 43200}};
  HandFilled s(3);
  for (const auto& t : times) s.add(1, 0, 1, static_cast<uint32_t>(t[0]), static_cast<uint32_t>(t[1]));
  for (const auto& t : times) {
    SCOPED_TRACE(testing::Message() << t[0] << " " << t[1]);
    FIND_DATA out{};
    ASSERT_EQ(s.FindNextFile(&out), 0);
    EXPECT_EQ(std::string(out.start_time, sizeof out.start_time), seconds_text(t[0]));
    EXPECT_EQ(std::string(out.end_time, sizeof out.end_time), seconds_text(t[1]));
  }
}

// The text of the last time and the date of the last day are remembered: times drawn from a
// few, so that they repeat, come back after another day, and lie either side of midnights and
// of 1970, are each printf's of their own breakdown.
TEST(FindNextFile, SecondsTextsOfRepeatedTimesMatchTheirPrintfForm) {
  const int32_t pool[] = {1262304000, 1262390399, 1262390400, 1262304001, -1,    0,
                          -86400,     -86401,     86399,      INT32_MIN,  INT32_MAX, 43200,
                          1262307599, 1262307600, 1262311199, -3601,      -3600};
  HandFilled s(3);
  uint32_t seed = 12345;
  std::vector<std::pair<int32_t, int32_t>> times;
  for (int i = 0; i < 2000; ++i) {
    seed = seed * 1103515245u + 12345u;
    const int32_t a = pool[(seed >> 16) % std::size(pool)];
    seed = seed * 1103515245u + 12345u;
    // Half the results start when the one before ended.
    const int32_t start = (seed >> 16) % 2 && !times.empty() ? times.back().second : a;
    const int32_t end = pool[(seed >> 20) % std::size(pool)];
    times.emplace_back(start, end);
    s.add(1, 0, 1, static_cast<uint32_t>(start), static_cast<uint32_t>(end));
  }
  for (const auto& [start, end] : times) {
    FIND_DATA out;
    std::memset(&out, 0x7F, sizeof out);
    ASSERT_EQ(s.FindNextFile(&out), 0);
    ASSERT_EQ(std::string(out.start_time, sizeof out.start_time), seconds_text(start)) << start;
    ASSERT_EQ(std::string(out.end_time, sizeof out.end_time), seconds_text(end)) << end;
  }
}

// The hand-out a drain makes, on results that take its quick way and results that leave it
// (another file, a segment of five digits, a time in another hour or day or before 1970, the
// end of a chunk, the last result): every field written over whatever the record held, each
// as its own printf form, flags whether asked for or not, and error 10 after the last.
TEST(FindNextFile, HandOutWritesEveryFieldOfEveryKindOfResult) {
  HandFilled s(3);
  struct Want {
    uint32_t file, segment, type, start, end, size;
    bool recording;
  };
  std::vector<Want> want;
  uint32_t t = 1262307000;  // 00:50:00, ten minutes before an hour ends
  for (uint32_t i = 0; i < 5000; ++i) {
    Want w{i / 300, i % 300, i % 7 == 0 ? 150u : i % 3, t, t + 10, 0x1000, i % 250 == 249};
    if (i % 997 == 5) w.segment = 10000 + i;  // five digits: named afresh
    if (i % 1500 == 700) w.start = w.end = static_cast<uint32_t>(-3601 - static_cast<int32_t>(i));
    if (i % 1234 == 17) w.size = 0;  // an end before the start
    want.push_back(w);
    t += i % 50 == 0 ? 86400 : 10;  // now and then a day later
    StoredResult* r = s.add(w.file, w.segment, w.type, w.start, w.end, 0x2000,
                            w.size ? 0x2000 + w.size : 0x1000);
    ASSERT_NE(r, nullptr);
    r->being_recorded = w.recording ? 1 : 0;
  }
  for (size_t i = 0; i < want.size(); ++i) {
    const Want& w = want[i];
    SCOPED_TRACE(i);
    FIND_DATA out;
    std::memset(&out, static_cast<int>(0x41 + i % 20), sizeof out);
    uint32_t flags = 77;
    ASSERT_EQ(s.hand_out(&out, i % 2 ? &flags : nullptr), 0);
    char name[kResultNameSize];
    format_result_name(name, "D:/disk", 3, w.file, w.segment, w.type);
    ASSERT_STREQ(out.file_name, name);
    ASSERT_EQ(out.file_size, w.size);
    ASSERT_EQ(std::string(out.start_time, sizeof out.start_time), seconds_text(static_cast<int32_t>(w.start)));
    ASSERT_EQ(std::string(out.end_time, sizeof out.end_time), seconds_text(static_cast<int32_t>(w.end)));
    ASSERT_EQ(flags, i % 2 ? (w.recording ? VOLREC_FILE_BEING_RECORDED : 0u) : 77u);
  }
  FIND_DATA out{};
  set_last_error(0);
  EXPECT_EQ(s.hand_out(&out, nullptr), -1);
  EXPECT_EQ(last_error(), 10u);
  EXPECT_EQ(s.results_left(), 0u);
}

// Every four-digit segment and every second of an hour through the quick way of the
// hand-out (one file, times within the hour last formed), against printf: each digit the
// hand-out takes from its tables is checked once.
TEST(FindNextFile, QuickHandOutsNameEverySegmentAndEverySecondOfAnHour) {
  HandFilled s(3);
  const uint32_t hour = 1262307600;  // 2010-01-01 01:00:00
  auto second = [](uint32_t i) { return i * 7 % 3600; };  // every second in 3600 results
  for (uint32_t i = 0; i < 10000; ++i)
    ASSERT_NE(s.add(4, i, i % 100, hour + second(i), hour + second(i + 1), 0, 512), nullptr);
  for (uint32_t i = 0; i < 10000; ++i) {
    FIND_DATA out;
    std::memset(&out, 0x5A, sizeof out);
    ASSERT_EQ(s.hand_out(&out, nullptr), 0);
    char name[kResultNameSize];
    format_result_name(name, "D:/disk", 3, 4, i, i % 100);
    ASSERT_STREQ(out.file_name, name) << i;
    ASSERT_EQ(std::string(out.start_time, sizeof out.start_time),
              seconds_text(static_cast<int32_t>(hour + second(i)))) << i;
    ASSERT_EQ(std::string(out.end_time, sizeof out.end_time),
              seconds_text(static_cast<int32_t>(hour + second(i + 1)))) << i;
    ASSERT_EQ(out.file_size, 512u);
  }
}

// Results edited before and during a drain of hand-outs (the first then left and the last)
// are handed out as edited, in either time form, and those around them as appended, across
// files, days and chunks.
TEST(FindNextFile, HandOutsGiveEditsMadeBeforeAndDuringTheDrain) {
  for (int layout : {2, 3}) {
    SCOPED_TRACE(layout);
    HandFilled s(layout);
    auto time_of = [&](uint32_t i) {
      return layout == 2 ? (10u << 26 | 6u << 22 | (15u + i / 1000) << 17 | (i % 20) << 12 |
                            (i * 7 % 4096))
                         : 1262307000u + i * 10;
    };
    auto text = [&](uint32_t t) {
      if (layout == 3) return seconds_text(static_cast<int32_t>(t));
      const TIME_PARA p = unpack_time(t);
      char w[16] = {};
      std::snprintf(w, sizeof w, "%04d%02d%02d%02d%02d%02d", p.year, p.month, p.day, p.hour,
                    p.minute, p.second);
      return std::string(w, sizeof w);
    };
    constexpr uint32_t kCount = 5000;
    struct Want {
      uint32_t size, start;
    };
    std::vector<Want> want;
    for (uint32_t i = 0; i < kCount; ++i) {
      ASSERT_NE(s.add(i / 1200, i % 1200, 1, time_of(i), time_of(i + 1), 0, i % 50 + 1), nullptr);
      want.push_back({i % 50 + 1, time_of(i)});
    }
    auto edit = [&](_FileList* r, uint32_t i, uint32_t size) {
      ASSERT_NE(r, nullptr);
      r->size = size;
      r->start_time = time_of(i + 3);
      want[i] = {size, time_of(i + 3)};
    };
    edit(s.first_result_to_edit(), 0, 700);
    for (uint32_t i = 0; i < kCount; ++i) {
      if (i == 2500) {
        edit(s.first_result_to_edit(), i, 701);
        edit(s.last_result_to_edit(), kCount - 1, 702);
      }
      FIND_DATA out;
      std::memset(&out, 0x61, sizeof out);
      ASSERT_EQ(s.hand_out(&out, nullptr), 0) << i;
      char name[kResultNameSize];
      format_result_name(name, "D:/disk", 3, i / 1200, i % 1200, 1);
      ASSERT_STREQ(out.file_name, name) << i;
      ASSERT_EQ(out.file_size, want[i].size) << i;
      ASSERT_EQ(std::string(out.start_time, sizeof out.start_time), text(want[i].start)) << i;
      ASSERT_EQ(std::string(out.end_time, sizeof out.end_time), text(time_of(i + 1))) << i;
    }
    FIND_DATA out{};
    EXPECT_EQ(s.hand_out(&out, nullptr), -1);
  }
}

TEST(FindNextFileInfo, HandsOutWholeNodesAndKeepsBackslashes) {
  HandFilled s(2, "a\\b");
  s.add(1, 0, 1, 10, 20, 5, 3);  // a damaged record ending before it starts holds nothing
  s.add(2, 1, 1, 30, 40, 100, 200);
  _FileList n{};
  ASSERT_EQ(s.FindNextFileInfo(&n), 0);
  EXPECT_STREQ(n.file_name, "a\\b//ch03_00000000001000001.mp4");
  EXPECT_EQ(n.size, 0u);
  EXPECT_EQ(n.layout, 2);
  ASSERT_EQ(s.FindNextFileInfo(&n), 0);
  EXPECT_EQ(n.file_number, 2u);
  EXPECT_EQ(n.start_offset, 100u);
  EXPECT_EQ(n.end_offset, 200u);
  EXPECT_EQ(n.size, 100u);
  EXPECT_EQ(n.next, nullptr);

  set_last_error(0);
  std::memset(&n, 0x33, sizeof n);
  EXPECT_EQ(s.FindNextFileInfo(&n), -1);
  EXPECT_EQ(n.file_number, 0u);
  EXPECT_EQ(n.next, nullptr);
  EXPECT_EQ(s.FindNextFileInfo(nullptr), -1);
  EXPECT_EQ(last_error(), 0u);  // no code for either
}

// Narrowing changes the first and the last result in place; what is handed out later, in
// either form, is the changed record, and the results between are as they were appended.
TEST(FindFileBase, EditedFirstAndLastResultsAreHandedOutAsEdited) {
  HandFilled s(2, "a\\b", 1);
  for (unsigned i = 0; i < 3000; ++i) s.add(i, i % 256, 1, 0x299EC7AD, 0x299EC7AE, 10, 20);
  _FileList* first = s.first_result_to_edit();
  _FileList* last = s.last_result_to_edit();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(last, first);
  EXPECT_EQ(s.first_result_to_edit(), first) << "the same record when asked again";
  first->start_offset = 12;
  first->header_offset = 10;
  first->start_time = 0x299EC7AC;
  last->end_offset = 15;
  last->size = 77;  // narrowing keeps the search's size; an edit of it is handed out as such
  _FileList peeked{};
  ASSERT_TRUE(s.peek_result(0, &peeked));
  EXPECT_EQ(peeked.start_offset, 12u);

  FIND_DATA out{};
  ASSERT_EQ(s.FindNextFile(&out), 0);
  EXPECT_STREQ(out.file_name, "a/b//ch01_00000000000000001.mp4");
  EXPECT_STREQ(out.start_time, "20100615123044");
  EXPECT_EQ(out.file_size, 10u);
  for (unsigned i = 1; i < 2999; ++i) {
    _FileList n{};
    ASSERT_EQ(s.FindNextFileInfo(&n), 0);
    ASSERT_EQ(n.file_number, i);
    ASSERT_EQ(n.start_offset, 10u);
    ASSERT_EQ(n.header_offset, 0u);
  }
  ASSERT_EQ(s.results_left(), 1u);
  EXPECT_EQ(s.first_result_to_edit(), s.last_result_to_edit()) << "one left: one record";
  ASSERT_EQ(s.FindNextFile(&out), 0);
  EXPECT_STREQ(out.file_name, "a/b//ch01_00000002999018301.mp4");
  EXPECT_EQ(out.file_size, 77u);
  EXPECT_EQ(s.first_result_to_edit(), nullptr);
  EXPECT_EQ(s.last_result_to_edit(), nullptr);
}

TEST(FindFileBase, SearchesNothingAndSaysSo) {
  CFindFile base;
  EXPECT_EQ(base.layout(), -1);
  EXPECT_EQ(base.channel(), 1);
  TIME_PARA a{2010, 1, 1, 0, 0, 0}, b{2011, 1, 1, 0, 0, 0};
  test::DebugCapture cap;
  EXPECT_EQ(base.FindVideoFile("/disk", 4, 2, &a, &b), -1);
  EXPECT_EQ(base.FindVideoFile("/disk", 4, 2, nullptr, &b), -1);
  EXPECT_EQ(cap.lines(),
            (std::vector<std::string>{"[Debug]/disk, 4, 2, 2010, 2011",
                                      "[Debug]mox---FindVideoFile", "[Debug]mox---FindVideoFile"}));
  EXPECT_EQ(base.PreciseByTime(&a, &b), 0);
}

TEST(FindFileBase, DestroyingASearchFreesWhatIsLeft) {
  // Under the sanitizers a leak here fails the run.
  for (unsigned count : {5u, 2000u}) {
    auto* s = new HandFilled(1);
    for (unsigned i = 0; i < count; ++i) s->add(i, i % 256, 1, 1, 2);
    FIND_DATA out{};
    for (unsigned i = 0; i < count / 2; ++i) EXPECT_EQ(s->FindNextFile(&out), 0);
    delete s;
  }
}

TEST(FindFileBase, ManyResultsComeOutWholeAndInOrder) {
  // Thousands of results, taken one by one in both ways; under the sanitizers a result read
  // after its storage was given back fails the run.
  HandFilled s(2, "/d", 1);
  constexpr unsigned kCount = 4500;  // results are kept in chunks of a couple of thousand
  for (unsigned i = 0; i < kCount; ++i)
    ASSERT_NE(s.add(i, i % 256, 2, 100 + i, 200 + i, i * 10ull, i * 10ull + 7), nullptr);
  EXPECT_EQ(s.result_count(), kCount);
  for (unsigned i = 0; i < kCount; ++i) {
    char want[kResultNameSize];
    format_result_name(want, "/d", 1, i, i % 256, 2);
    if (i % 3 == 0) {
      FIND_DATA out{};
      ASSERT_EQ(s.FindNextFile(&out), 0);
      EXPECT_STREQ(out.file_name, want);
      EXPECT_EQ(out.file_size, 7u);
    } else {
      _FileList n{};
      ASSERT_EQ(s.FindNextFileInfo(&n), 0);
      EXPECT_STREQ(n.file_name, want);
      EXPECT_EQ(n.start_time, 100 + i);
      EXPECT_EQ(n.start_offset, i * 10ull);
    }
  }
  FIND_DATA out{};
  EXPECT_EQ(s.FindNextFile(&out), -1);
  // A search emptied once takes new results again.
  s.add(9, 1, 2, 1, 2);
  EXPECT_EQ(s.FindNextFile(&out), 0);
}

// A search of many results keeps them in heap chunks and then in the runtime's large blocks:
// across both, results come out whole and in order in either form (narrowed first and last
// included), a search emptied takes new results again in the chunk it kept, and a search
// destroyed half drained gives every block back.
TEST(FindFileBase, ResultsAcrossHeapChunksAndLargeBlocksComeOutWholeAndInOrder) {
  const size_t held_before = runtime::large_bytes_held();
  auto want_name = [](uint32_t file, unsigned segment) {
    char want[kResultNameSize];
    format_result_name(want, "/d", 1, file, segment, 2);
    return std::string(want);
  };
  constexpr unsigned kCount = 100000;  // 8 heap chunks of 2048, then 2 MiB blocks
  {
    HandFilled s(3, "/d", 1);
    for (unsigned i = 0; i < kCount; ++i) {
      StoredResult* r = s.add(i / 250, i % 250, 2, 1262304000 + 10 * i, 1262304010 + 10 * i,
                              i * 16ull, i * 16ull + 9);
      ASSERT_NE(r, nullptr);
      r->frame_info_start = i;
      r->encoding = static_cast<uint8_t>(i);
    }
    EXPECT_GT(runtime::large_bytes_held(), held_before);
    s.first_result_to_edit()->start_offset = 3;
    s.last_result_to_edit()->end_offset = 5;
    for (unsigned i = 0; i < kCount; ++i) {
      if (i % 5 == 0) {
        FIND_DATA out{};
        ASSERT_EQ(s.FindNextFile(&out), 0);
        ASSERT_EQ(out.file_name, want_name(i / 250, i % 250)) << i;
        ASSERT_EQ(out.file_size, 9u) << i;
      } else {
        _FileList n{};
        ASSERT_EQ(s.FindNextFileInfo(&n), 0);
        ASSERT_EQ(n.file_name, want_name(i / 250, i % 250)) << i;
        ASSERT_EQ(n.start_time, 1262304000 + 10 * i) << i;
        ASSERT_EQ(n.start_offset, i == 0 ? 3u : i * 16ull) << i;
        ASSERT_EQ(n.end_offset, i == kCount - 1 ? 5u : i * 16ull + 9) << i;
        ASSERT_EQ(n.frame_info_start, i) << i;
        ASSERT_EQ(n.encoding, static_cast<uint8_t>(i)) << i;
      }
    }
    FIND_DATA out{};
    EXPECT_EQ(s.FindNextFile(&out), -1);
    for (unsigned i = 0; i < 3 * 2048; ++i) ASSERT_NE(s.add(i, 1, 2, 1, 2), nullptr);
    for (unsigned i = 0; i < 3 * 2048; ++i) {
      _FileList n{};
      ASSERT_EQ(s.FindNextFileInfo(&n), 0);
      ASSERT_EQ(n.file_number, i);
    }
  }
  EXPECT_EQ(runtime::large_bytes_held(), held_before);
  {
    HandFilled s(2, "/d", 1);
    for (unsigned i = 0; i < kCount; ++i) ASSERT_NE(s.add(i, 1, 2, 1, 2), nullptr);
    FIND_DATA out{};
    for (unsigned i = 0; i < kCount / 3; ++i) ASSERT_EQ(s.FindNextFile(&out), 0);
    _FileList n{};
    ASSERT_TRUE(s.peek_result(kCount / 2, &n));
    EXPECT_EQ(n.file_number, kCount / 3 + kCount / 2);
  }
  EXPECT_EQ(runtime::large_bytes_held(), held_before);
}

}  // namespace
}  // namespace volrec
