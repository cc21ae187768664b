// Result names and recording paths: the form callers store, names of file numbers past five
// digits, and what is read back from a name or refused.
#include "layout/recording_names.h"

#include <gtest/gtest.h>

#include <string>

namespace volrec {
namespace {

TEST(RecordingNames, EveryNameReadsBackAsTheFieldsItWasMadeOf) {
  struct Case {
    uint32_t file;
    unsigned segment, type;
    const char* name;  // after "<path>//"
  } cases[] = {
      {125, 7, 1, "ch03_00000000125000701.mp4"},  // ordinary names are unchanged
      {99999, 2046, 8, "ch03_00000099999204608.mp4"},
      {100000, 0, 1, "ch03_000000100000000001.mp4"},  // a sixth digit where one is needed
      {950000, 2046, 1, "ch03_000000950000204601.mp4"},
      {0x7FFFFFFF, 255, 2, "ch03_0000002147483647025502.mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char name[kResultNameSize];
    format_result_name(name, "/disk", 3, c.file, c.segment, c.type);
    EXPECT_EQ(std::string(name), std::string("/disk//") + c.name);
    ResultNameFields f;
    ASSERT_TRUE(parse_result_name(c.name, &f));
    EXPECT_EQ(f.channel, 3u);
    EXPECT_EQ(f.file_number, c.file);
    EXPECT_EQ(f.segment, c.segment);
    EXPECT_EQ(f.type, c.type);
  }
  // A recovery scan's names: "rc" for "ch", read alike.
  {
    const ResultNamePrefix prefix = result_name_prefix("/disk", 99, NameKind::Recovered);
    char name[kResultNameSize];
    format_result_name(name, prefix, 950000, 3, 1);
    EXPECT_STREQ(name, "/disk//rc99_000000950000000301.mp4");
    ResultNameFields f;
    ASSERT_TRUE(parse_result_name(name + 7, &f));
    EXPECT_EQ(f.kind, NameKind::Recovered);
    EXPECT_EQ(f.channel, 99u);
    EXPECT_EQ(f.file_number, 950000u);
    EXPECT_EQ(f.segment, 3u);
    EXPECT_TRUE(result_name_fits(prefix, 950000));
    EXPECT_FALSE(result_name_fits(result_name_prefix(std::string(80, 'f').c_str(), 1), 950000));
  }
  // The short form callers have kept: one zero pair less, five digits of file number.
  ResultNameFields f;
  ASSERT_TRUE(parse_result_name("ch03_00000125000701.mp4", &f));
  EXPECT_EQ(f.file_number, 125u);
  EXPECT_EQ(f.segment, 7u);
}

TEST(RecordingNames, NamesThatCannotBeReadExactlyAreRefused) {
  for (const char* name : {
           "",
           "ch03_.mp4",
           "ch03_0000000012500070.mp4",    // a digit short
           "ch03_00000100125000701.mp4",   // the zero pairs broken
           "ch03_000000-0125000701.mp4",   // a sign, as a number above 2^31 - 1 is written
           "ch03_000000001250007 1.mp4",   // not a digit
           "ch03_00000000125000701.mp",    // cut short
           "ch03_00000000125000701.mp4x",  // more after the name
           "ch3_000000000125000701.mp4",   // the channel's width
           "xh03_00000000125000701.mp4",
           "ch03-00000000125000701.mp4",
           "ch03_0000002147483648000001.mp4",   // past 2^31 - 1
           "ch03_00000099999999999000001.mp4",  // eleven digits of file number
           "ch03_000000125000701.mp4",          // the short form with six zeros, one digit short
           "vyd00125.mp4",
       }) {
    ResultNameFields f;
    EXPECT_FALSE(parse_result_name(name, &f)) << name;
  }
}

TEST(RecordingNames, FieldsPastTheirWidthCannotChangeWhatANameMeans) {
  char name[kResultNameSize];
  // A record type of three digits would shift the segment field: it is named 99.
  format_result_name(name, "/d", 1, 5, 3, 255);
  EXPECT_STREQ(name, "/d//ch01_00000000005000399.mp4");
  ResultNameFields f;
  ASSERT_TRUE(parse_result_name(name + 4, &f));
  EXPECT_EQ(f.file_number, 5u);
  EXPECT_EQ(f.segment, 3u);
  // A name cut to its field never ends in ".mp4", so it is never read as another recording.
  const std::string folder(80, 'f');
  format_result_name(name, folder.c_str(), 1, 1234567, 3, 1);
  EXPECT_EQ(std::string(name).size(), kResultNameSize - 1);
  EXPECT_FALSE(parse_result_name(name + folder.size() + 2, &f));
}

TEST(RecordingNames, RecordingPathsAreFormedWholeOrNotAtAll) {
  char path[40];
  ASSERT_TRUE(recording_path(path, sizeof path, "/disk", 125));
  EXPECT_STREQ(path, "/disk//vyd00125.mp4");
  ASSERT_TRUE(recording_path(path, sizeof path, "/disk", 950000));
  EXPECT_STREQ(path, "/disk//vyd950000.mp4");
  EXPECT_FALSE(recording_path(path, sizeof path, std::string(30, 'f').c_str(), 1));
  EXPECT_STREQ(path, "");
}

// Byte-range names: one text per range, read back exactly; every other text refused, and
// none of them is ever read as a result name (or a result name as one of them).
TEST(RecordingNames, ByteRangeNamesReadBackExactlyOrNotAtAll) {
  char out[kResultNameSize];
  ASSERT_TRUE(format_range_name(out, "/d", 12, 0x1F400, 0x4A000));
  EXPECT_STREQ(out, "/d//rb99_00012_0001F400_0004A000.mp4");
  RangeNameFields f;
  ASSERT_TRUE(parse_range_name("rb99_00012_0001F400_0004A000.mp4", &f));
  EXPECT_EQ(f.file_number, 12u);
  EXPECT_EQ(f.offset, 0x1F400u);
  EXPECT_EQ(f.length, 0x4A000u);
  ResultNameFields r;
  EXPECT_FALSE(parse_result_name("rb99_00012_0001F400_0004A000.mp4", &r));
  EXPECT_FALSE(parse_range_name("rc99_00000000125000701.mp4", &f));
  ASSERT_TRUE(parse_range_name("rb99_123456_FFFFFFFF_00000001.mp4", &f));  // ends at 2^32
  EXPECT_EQ(f.file_number, 123456u);

  EXPECT_FALSE(format_range_name(out, "/d", 1, 0, 0)) << "empty";
  EXPECT_FALSE(format_range_name(out, "/d", 1, 0xFFFFFFFF, 2)) << "past 2^32";
  EXPECT_FALSE(format_range_name(out, std::string(80, 'x').c_str(), 1, 0, 1)) << "cut";
  EXPECT_STREQ(out, "");
  for (const char* name : {
           "rb99_00012_0001f400_0004A000.mp4",   // lower-case hex
           "rb99_00012_0001F400_0004A00.mp4",    // a digit short
           "rb99_00012_0001F4000_004A000.mp4",   // the underscore moved
           "rb99_00012_0001F400_00000000.mp4",   // empty
           "rb99_00012_FFFFFFFF_00000002.mp4",   // past 2^32
           "rb99_012345_00000000_00000001.mp4",  // a leading zero past five digits
           "rb99_0012_00000000_00000001.mp4",    // four digits
           "rb99_2147483648_00000000_00000001.mp4",
           "rb99_00012_0001F400_0004A000.mp",
           "rb99_00012_0001F400_0004A000.mp4x",
           "rb01_00012_0001F400_0004A000.mp4",   // only the unknown channel
           "rb99-00012_0001F400_0004A000.mp4",
           "rb99_00012_+001F400_0004A000.mp4",
           "rb99_00012_0001F400_0004A000",
       }) {
    EXPECT_FALSE(parse_range_name(name, &f)) << name;
  }
}

}  // namespace
}  // namespace volrec
