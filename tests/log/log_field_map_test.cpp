// Every row of the two field mappings, through a whole search of each layout.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "log/find_log_moro.h"
#include "log/find_log_saba.h"
#include "log/find_log_v20.h"
#include "log_test_util.h"
#include "support/fs.h"
#include "writers/log_builders.h"

namespace volrec {
namespace {

using test::kDay;

// 16 name bytes without a terminator; "the number" of alarms is their first 4, low byte 0x17.
const std::string kName = "\x17" "BCDEFGHIJKLMNOP";
constexpr uint32_t kAddress = 0xC0A80102;  // 192.168.1.2, stored as C0 A8 01 02
// The parameter's digits all differ, so each slice taken from it shows where it came from: the low
// byte is 0x78, the low 20 bits are 0x45678, and the eight bits above those are 0x23.
constexpr uint32_t kParam = 0x12345678;

// The three ways the 16 name bytes can come out: all zero, the first 15 bytes with a closing zero,
// or all 16 bytes with no terminator.
enum Name { None, Terminated, AsStored };

// One stored entry and the result a search must give for it. The tables fill it by position, so
// the order of the members matters. detail2 has no column because it is expected to be 0 in every
// row.
struct Row {
  uint16_t major, minor;
  uint32_t address, parameter;  // of the entry
  Name local, remote;           // expected
  uint32_t remote_address, out_parameter;
  uint8_t d1, d3, d4;
};

// Compares all 16 bytes instead of reading a C string, since a name as stored has no terminator
// and bytes left over in an empty name must count as a failure.
void expect_name(const char (&field)[16], Name how) {
  char want[16] = {};
  if (how != None) std::memcpy(want, kName.data(), 16);
  if (how == Terminated) want[15] = 0;
  EXPECT_EQ(std::string(field, 16), std::string(want, 16));
}

// Results are matched to rows by position, so the search has to return the entries in stored
// order. The counts are asserted first because the loop indexes both vectors.
void expect_rows(const std::vector<Row>& rows, const test::SearchRun& r) {
  ASSERT_EQ(r.rc, 0) << r.error;
  ASSERT_EQ(r.logs.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& w = rows[i];
    const DVRLOG& l = r.logs[i];
    SCOPED_TRACE(testing::Message() << "major " << w.major << " minor 0x" << std::hex << w.minor
                                    << " address " << w.address << " parameter " << w.parameter);
    EXPECT_EQ(l.major_type, w.major);
    EXPECT_EQ(l.minor_type, w.minor);
    // Row i is stored i seconds after 10:00:00, so adding i to the decimal time works only while i
    // stays below 60. Both tables hold 46 rows; a table of more than 60 would need real time
    // arithmetic here.
    EXPECT_STREQ(l.time, std::to_string(20120304100000 + i).c_str());
    expect_name(l.local_name, w.local);
    expect_name(l.remote_name, w.remote);
    EXPECT_EQ(l.remote_address, w.remote_address);
    EXPECT_EQ(l.parameter, w.out_parameter);
    EXPECT_EQ(l.detail1, w.d1);
    EXPECT_EQ(l.detail2, 0);
    EXPECT_EQ(l.detail3, w.d3);
    EXPECT_EQ(l.detail4, w.d4);
  }
}

// Every entry gets the same name, so differences between results come from the major and minor
// type, the address and the parameter alone.
std::vector<writers::LogEntryPlan> entries_of(const std::vector<Row>& rows) {
  std::vector<writers::LogEntryPlan> out;
  for (size_t i = 0; i < rows.size(); ++i)
    out.push_back(writers::log_entry(kDay + static_cast<uint32_t>(i), rows[i].major, rows[i].minor, kName,
                                  rows[i].address, rows[i].parameter, 3));
  return out;
}

// Alarm rows are the same on every layout.
void add_alarm_and_exception_rows(std::vector<Row>& rows) {
  // The first four name bytes read as the little-endian number 0x44434217. Its low byte 0x17 goes
  // to detail3 for minor 1, detail4 for minor 2 and detail1 for minors 3 and 6, while minor 7
  // drops it.
  rows.insert(rows.end(), {
      {1, 1, kAddress, kParam, None, None, 0, 0, 0, 0x17, 0},
      {1, 2, kAddress, kParam, None, None, 0, 0, 0, 0, 0x17},
      {1, 3, kAddress, kParam, None, None, 0, 0, 0x17, 0, 0},
      {1, 6, kAddress, kParam, None, None, 0, 0, 0x17, 0, 0},
      {1, 7, kAddress, kParam, None, None, 0, 0, 0, 0, 0},
      // The parameter of exception 0x22 is the remote address, not byte-swapped.
      {2, 0x22, kAddress, kParam, None, Terminated, kParam, 0, 0, 0, 0},
      {2, 0x22, kAddress, 0, Terminated, None, 0, 0, 0, 0, 0},
      {2, 0x21, kAddress, kParam, None, None, 0, 0, 0, 0, 0},
      {4, 0xA1, kAddress, kParam, None, None, 0, 0, 0, 0, 0},
      {0x80, 1, kAddress, kParam, None, None, 0, 0, 0, 0, 0},
  });
}

// Here the minor type alone decides whether an operation is local or remote; the address has no
// say in it.
std::vector<Row> moro_rows() {
  std::vector<Row> rows;
  add_alarm_and_exception_rows(rows);
  for (uint16_t m : {0x42, 0x50, 0x51, 0x53, 0x54, 0x59, 0x5A, 0x7C, 0x7D})
    rows.push_back({3, m, kAddress, kParam, Terminated, None, 0, 0, 0, 0, 0});
  rows.push_back({3, 0x52, kAddress, kParam, Terminated, None, 0, kParam, 0, 0, 0});
  // These minors keep just the low byte of the parameter, 0x78 of 0x12345678, and put it in
  // detail1 while the parameter itself comes out as 0.
  for (uint16_t m : {0x55, 0x56, 0x57}) rows.push_back({3, m, kAddress, kParam, Terminated, None, 0, 0, 0x78, 0, 0});
  for (uint16_t m : {0x70, 0x71, 0x78, 0x79, 0x7A, 0x7B, 0x7E, 0x7F})
    rows.push_back({3, m, kAddress, kParam, None, Terminated, kAddress, 0, 0, 0, 0});
  for (uint16_t m : {0x76, 0x77}) rows.push_back({3, m, kAddress, kParam, None, Terminated, kAddress, kParam, 0, 0, 0});
  for (uint16_t m : {0x72, 0x73, 0x74, 0x75, 0x81})
    rows.push_back({3, m, kAddress, kParam, None, Terminated, kAddress, 0, 0x78, 0, 0});
  for (uint16_t m : {0x41, 0x43, 0x44, 0x58, 0x80, 0x94})
    rows.push_back({3, m, kAddress, kParam, None, None, 0, 0, 0, 0, 0});
  // An address is taken only by the rows that name a remote party.
  rows.push_back({3, 0x70, 0x0A000001, 0, None, Terminated, 0x0A000001, 0, 0, 0, 0});
  rows.push_back({3, 0x50, 0x0A000001, 0, Terminated, None, 0, 0, 0, 0, 0});
  return rows;
}

// Unlike the Moro table, the address picks the side for an operation: non-zero fills the remote
// name and address, zero fills the local name.
std::vector<Row> saba_rows() {
  std::vector<Row> rows;
  add_alarm_and_exception_rows(rows);
  // Operations: the name as stored, remote with the address when there is one.
  for (uint16_t m : {0x42, 0x44, 0x50, 0x51, 0x58, 0x59, 0x5A, 0x70, 0x71, 0x78, 0x7B, 0x7E, 0x82, 0x94})
    rows.push_back({3, m, kAddress, kParam, None, AsStored, kAddress, 0, 0, 0, 0});
  rows.push_back({3, 0x50, 0, kParam, AsStored, None, 0, 0, 0, 0, 0});
  rows.push_back({3, 0x50, 0x0A000001, kParam, None, AsStored, 0x0A000001, 0, 0, 0, 0});
  // The parameter is split for these minors: 0x12345678 gives 0x45678 as the parameter and 0x23 as
  // detail1. The top four bits do not appear in the result.
  for (uint16_t m : {0x52, 0x76, 0x77})
    rows.push_back({3, m, kAddress, kParam, None, AsStored, kAddress, 0x45678, 0x23, 0, 0});
  for (uint16_t m : {0x53, 0x54, 0x55, 0x56, 0x57, 0x72, 0x73, 0x74, 0x75, 0x7C, 0x7D, 0x7F, 0x80, 0x81})
    rows.push_back({3, m, kAddress, kParam, None, AsStored, kAddress, 0, 0x78, 0, 0});
  rows.push_back({3, 0x55, 0, kParam, AsStored, None, 0, 0, 0x78, 0, 0});
  // Logins and logouts carry no identity.
  for (uint16_t m : {0x41, 0x43}) rows.push_back({3, m, kAddress, kParam, None, None, 0, 0, 0, 0, 0});
  return rows;
}

// The search runs with its default types and a window from 2000 to 2037, so every row has to come
// back, including those whose fields are all empty.
TEST(LogFieldMapping, Moro) {
  const auto rows = moro_rows();
  test::TempDir d;
  writers::write_moro_log_disk(d.path(), writers::moro_log(7, entries_of(rows)));
  expect_rows(rows, test::run_search<CFindLog_Moro>(d.path(), 0));
}

// One plan is written in both layouts and checked against one table, so a mapping change made for
// just one of the two searches fails here.
TEST(LogFieldMapping, SabaAndV20) {
  const auto rows = saba_rows();
  writers::SabaLogs logs;
  writers::LogBlockPlan b;
  b.index = 3;
  b.entries = entries_of(rows);
  logs.cur.blocks.push_back(b);
  // The oldest and newest marks both name index 3, the only block in the plan, and have to change
  // together with b.index.
  logs.cur.oldest = logs.cur.newest = 3;
  test::TempDir saba, v20;
  writers::write_saba_log_disk(saba.path(), logs);
  writers::write_v20_log_folder(v20.path(), logs);
  {
    SCOPED_TRACE("saba");
    expect_rows(rows, test::run_search<CFindLog_Saba>(saba.path(), 0));
  }
  {
    SCOPED_TRACE("v2.0");
    expect_rows(rows, test::run_search<CFindLog_V20_HardDisk>(v20.path(), 0));
  }
}

}  // namespace
}  // namespace volrec
