// What a caller gets from a damaged disk: one table of damages (truncated files, wrong
// checksums, counts and offsets past the end, cyclic chains, zero sizes), each applied to a
// sound fixture disk, with the operation that meets it and the result it must give. Every
// row also checks that nothing was left open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <fstream>
#include <functional>
#include <string>

#include "reliability/operations.h"
#include "runtime/hooks.h"
#include "indexdb/format.h"
#include "media/ps_search.h"
#include "media/window.h"
#include "support/fs.h"
#include "support/indexdb/db_builder.h"
#include "reliability/image_disks.h"
#include "volrec/image.h"
#include "writers/saba_index_builder.h"
#ifdef VOLREC_TOOL
#include <filesystem>
#include <set>
#include <nlohmann/json.hpp>

#include "tools/tool_runner.h"
#endif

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
    writers::fix_index_checksum(*d.index, file_of(d, name));
  }
}

uint64_t segment_field(const FixtureDisk& d, uint32_t file, uint32_t segment, unsigned field) {
  return d.index->segment_offset(d.file_count, file, segment) + field;
}

// Field offsets inside a segment record (end offset of the data).
constexpr unsigned kSabaSegEndOffset = 44, kMoroSegEndOffset = 28;

unsigned seg_end_field(const FixtureDisk& d) { return d.layout == 2 ? kSabaSegEndOffset : kMoroSegEndOffset; }

// v2.0: the two tree copies of the folder form, each starting at byte 0.
const char* const kTreeCopies[] = {"INDEX00.bin", "INDEX01.bin"};

// Rewrites one 4 KiB block of a tree copy through f and signs it again.
void edit_db_block(const std::string& path, uint64_t at, const std::function<void(unsigned char*)>& f) {
  writers::Bytes all = writers::read_file(path);
  ASSERT_LE(at + idx::kBlockSize, all.size());
  unsigned char* b = all.data() + at;
  f(b);
  put_u32(b + idx::kOffCheckSum, stor_get_check_sum_by_type(b, idx::block_type(b)));
  writers::write_at(path, at, writers::Bytes(b, b + idx::kBlockSize));
}

// The root of a tree copy (a leaf: the fixture holds three keys).
uint64_t db_root(const std::string& path) { return get_u64(writers::read_file(path).data() + 80); }

// Both disk information records of a v2.0 folder, changed and signed again.
void both_disk_infos(const FixtureDisk& d, const std::function<void(const std::string&)>& f) {
  for (const char* name : {"ZELDISK00.bin", "ZELDISK01.bin"}) {
    f(file_of(d, name));
    test::fix_checksum(file_of(d, name), 0, 4, 512);
  }
}

// Signs the disk information record at `at` of a raw image again, reading only the record
// (the image is hundreds of megabytes, mostly holes).
void resign_disk_info(const std::string& image, uint64_t at) {
  std::ifstream in(image, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(at));
  writers::Bytes rec(512, 0);
  in.read(reinterpret_cast<char*>(rec.data()), 512);
  writers::set_u32(image, at, writers::byte_sum(rec, 4, 512));
}

// Block f's file record in the v2.0 folder fixture.
std::string v20_block(const FixtureDisk& d, uint32_t f) { return writers::v20_block_file(d.root, f); }
uint64_t v20_file_record(uint32_t f) {
  return writers::v20_file_record_offset(test::fixture_v20_disk(), f, false);
}

// ---- images ---------------------------------------------------------------------------

// Flips a byte of the E01 where the segment file stores the disk's file `name` at or after
// byte `at` (the first 64 bytes there that are not all alike, so that they are found only
// where the file lies), at the first place or, with `every`, wherever they lie (both index
// copies hold the same bytes).
void damage_e01_chunk(const FixtureDisk& d, const char* name, uint64_t at, bool every = false) {
  const test::Bytes file = test::read_file(file_of(d, name));
  while (at + 64 <= file.size() && std::all_of(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + 64),
                                               [&](unsigned char b) { return b == file[at]; }))
    at += 64;
  ASSERT_LE(at + 64, file.size());
  test::Bytes e01 = test::read_file(d.image);
  const auto first = file.begin() + static_cast<long>(at), last = first + 64;
  int hits = 0;
  for (auto it = std::search(e01.begin(), e01.end(), first, last); it != e01.end();
       it = std::search(it + 64, e01.end(), first, last)) {
    it[10] ^= 0x5A;
    ++hits;
    if (!every) break;
  }
  ASSERT_GT(hits, 0);
  test::write_file(d.image, e01);
}

// Runs an operation on the disk inside the fixture's image, open for the run.
template <test::Outcome (*Op)(const FixtureDisk&)>
test::Outcome on_image(const FixtureDisk& d) {
  std::unique_ptr<VOLREC_IMAGE, void (*)(VOLREC_IMAGE*)> image(VOLREC_OpenImage(d.image.c_str(), nullptr, 0),
                                                               VOLREC_CloseImage);
  VOLREC_IMAGE_DISK disk{};
  if (!image || VOLREC_GetImageDisk(image.get(), d.image_disk - 1, &disk) != 1) {
    test::Outcome o;
    o.error = VOLREC_GetLastError();
    return o;
  }
  FixtureDisk inside = d;
  inside.path = disk.path;
  return Op(inside);
}

// What the sound fixtures give: three segments of channel 1, ten log entries (Saba) or six
// (Moro), one header per stream. A search that ran to its last result leaves "no more".
const DamageCase kCases[] = {
    // ---- index files ------------------------------------------------------------------
    {"saba index00 cut to its header: index01 serves", test::make_saba_disk,
     [](const FixtureDisk& d) { writers::truncate_to(file_of(d, "index00.bin"), 1280); },
     test::op_find_file, {true, VOLREC_ERR_NO_MORE_FILES, 3}},
    {"saba both index copies cut to the header", test::make_saba_disk,
     [](const FixtureDisk& d) {
       writers::truncate_to(file_of(d, "index00.bin"), 1280);
       writers::truncate_to(file_of(d, "index01.bin"), 1280);
     },
     test::op_check_index, {false, VOLREC_ERR_CHECK}},
    {"moro index00 with a wrong checksum: index01 serves", test::make_moro_disk,
     [](const FixtureDisk& d) { writers::set_u32(file_of(d, "index00.bin"), 508, 12345); },
     test::op_find_file, {true, VOLREC_ERR_NO_MORE_FILES, 3}},
    {"moro both checksums wrong: the search fails", test::make_moro_disk,
     [](const FixtureDisk& d) {
       writers::set_u32(file_of(d, "index00.bin"), 508, 1);
       writers::set_u32(file_of(d, "index01.bin"), 508, 1);
     },
     test::op_find_file, {false, VOLREC_ERR_CHECK}},
    {"saba file count past the file's end", test::make_saba_disk,
     [](const FixtureDisk& d) { both_indexes(d, [](const std::string& p) { writers::set_u32(p, 12, 0x7FFFFFFF); }); },
     test::op_check_index, {false, VOLREC_ERR_CHECK}},
    {"saba ring start past the file count", test::make_saba_disk,
     [](const FixtureDisk& d) { both_indexes(d, [](const std::string& p) { writers::set_u32(p, 16, 1000); }); },
     test::op_find_file, {false, VOLREC_ERR_CHECK}},
    {"saba file count of zero", test::make_saba_disk,
     [](const FixtureDisk& d) { both_indexes(d, [](const std::string& p) { writers::set_u32(p, 12, 0); }); },
     test::op_find_file, {false, VOLREC_ERR_CHECK}},
    {"zero-size index files: the layout is unknown", test::make_saba_disk,
     [](const FixtureDisk& d) {
       writers::truncate_to(file_of(d, "index00.bin"), 0);
       writers::truncate_to(file_of(d, "index01.bin"), 0);
     },
     test::op_find_file, {false, VOLREC_ERR_READ}},
    {"moro channel entry naming a file past the count", test::make_moro_disk,
     [](const FixtureDisk& d) {
       both_indexes(d, [&](const std::string& p) { writers::set_u32(p, 32 + 12 * 1, 0x0000FFF0); });
     },
     test::op_find_file, {true, kAny, 2}},

    // ---- recordings -----------------------------------------------------------------
    {"saba segment ending past the recording: a read failure", test::make_saba_disk,
     [](const FixtureDisk& d) {
       both_indexes(d, [&](const std::string& p) { writers::set_u32(p, segment_field(d, 0, 0, seg_end_field(d)), 0x7FFFFFF0); });
     },
     test::op_stream_by_file, {true, kAny, 1, 200}},
    {"moro segment ending past the recording: a read failure", test::make_moro_disk,
     [](const FixtureDisk& d) {
       both_indexes(d, [&](const std::string& p) { writers::set_u32(p, segment_field(d, 0, 0, seg_end_field(d)), 0x7FFFFFF0); });
     },
     test::op_stream_by_file, {true, kAny, 1, 200}},
    {"saba recording of zero size", test::make_saba_disk,
     [](const FixtureDisk& d) { writers::truncate_to(file_of(d, "vyd00000.mp4"), 0); },
     test::op_stream_by_file, {true, kAny, 1, 200}},
    {"saba segment of zero length: at its end at once", test::make_saba_disk,
     [](const FixtureDisk& d) {
       both_indexes(d, [&](const std::string& p) { writers::set_u32(p, segment_field(d, 0, 0, seg_end_field(d)), 0); });
     },
     test::op_stream_by_file, {true, kAny, kAny, 100}},
    {"moro recording without its media header", test::make_moro_disk,
     [](const FixtureDisk& d) { writers::truncate_to(file_of(d, "vyd00000.mp4"), 20); },
     test::op_stream_by_file, {false}},

    // ---- logs --------------------------------------------------------------------------
    {"saba main log with a wrong checksum", test::make_saba_disk,
     [](const FixtureDisk& d) { writers::set_u32(file_of(d, "logMainFile.bin"), writers::kMainLogChecksumAt, 7); },
     test::op_find_log, {false, VOLREC_ERR_CHECK}},
    {"saba current log cut inside its header", test::make_saba_disk,
     [](const FixtureDisk& d) { writers::truncate_to(file_of(d, "logCurFile.bin"), 1000); },
     test::op_find_log, {false, VOLREC_ERR_CHECK}},
    {"saba current log ring index past its 250 blocks", test::make_saba_disk,
     [](const FixtureDisk& d) {
       const std::string p = file_of(d, "logCurFile.bin");
       writers::set_u32(p, writers::kCurLogOldestAt, 251);
       test::fix_checksum(p, writers::kCurLogChecksumAt, 0, writers::kCurLogSummed);
     },
     test::op_find_log, {false, VOLREC_ERR_CHECK}},
    {"saba log entry whose extra length runs past its block: fewer results", test::make_saba_disk,
     [](const FixtureDisk& d) {
       // The first entry of main block 0 claims more extra bytes than any entry has.
       writers::set_u32(file_of(d, "logMainFile.bin"), writers::main_block_offset(0) + 44, 0x7FFFFFFF);
     },
     test::op_find_log, {true, kAny, 6}},
    // An empty store reads as zeros, whose checksum is right: it holds nothing.
    {"saba main log of zero size: the current log's entries", test::make_saba_disk,
     [](const FixtureDisk& d) { writers::truncate_to(file_of(d, "logMainFile.bin"), 0); },
     test::op_find_log, {true, VOLREC_ERR_NO_MORE_LOGS, 3}},
    {"moro log cut inside its header", test::make_moro_disk,
     [](const FixtureDisk& d) { writers::truncate_to(file_of(d, "logFile.bin"), 100); },
     test::op_find_log, {false, VOLREC_ERR_CHECK}},
    {"moro log cut inside its entries: a read failure", test::make_moro_disk,
     [](const FixtureDisk& d) { writers::truncate_to(file_of(d, "logFile.bin"), writers::moro_slot_offset(100)); },
     test::op_find_log, {false}},
    {"moro log whose end index lies past the ring", test::make_moro_disk,
     [](const FixtureDisk& d) {
       const std::string p = file_of(d, "logFile.bin");
       writers::set_u32(p, 12, writers::kMoroLogSlotCount + 5);
       test::fix_checksum(p, 508, 0, 508);
     },
     test::op_find_log, {false, VOLREC_ERR_CHECK}},

    // ---- v2.0 disks ---------------------------------------------------------------------
    {"v20 leaf whose next leaf is itself: the database walk fails", test::make_v20_folder,
     [](const FixtureDisk& d) {
       for (const char* copy : kTreeCopies) {
         const std::string p = file_of(d, copy);
         const uint64_t leaf = db_root(p);
         edit_db_block(p, leaf, [&](unsigned char* b) { idx::set_sibling_node(b, leaf); });
       }
     },
     test::op_find_file, {false, VOLREC_ERR_INDEX_DB}},
    {"v20 leaf claiming more keys than a node holds", test::make_v20_folder,
     [](const FixtureDisk& d) {
       for (const char* copy : kTreeCopies) {
         const std::string p = file_of(d, copy);
         edit_db_block(p, db_root(p), [](unsigned char* b) { put_u32(b + 16, 5000); });
       }
     },
     test::op_find_file, {false, VOLREC_ERR_INDEX_DB}},
    {"v20 both tree copies cut in half", test::make_v20_folder,
     [](const FixtureDisk& d) {
       for (const char* copy : kTreeCopies)
         writers::truncate_to(file_of(d, copy), writers::file_size(file_of(d, copy)) / 2);
     },
     test::op_find_file, {false, VOLREC_ERR_INDEX_DB}},
    {"v20 first tree copy with a wrong checksum: the second serves", test::make_v20_folder,
     [](const FixtureDisk& d) { test::set_byte(file_of(d, "INDEX00.bin"), 40, 0x5A); },
     test::op_find_file, {true, VOLREC_ERR_NO_MORE_FILES, 3}},
    {"v20 tree copies of zero size", test::make_v20_folder,
     [](const FixtureDisk& d) {
       for (const char* copy : kTreeCopies) writers::truncate_to(file_of(d, copy), 0);
     },
     test::op_find_file, {false, VOLREC_ERR_INDEX_DB}},
    {"v20 file-block size of zero", test::make_v20_folder,
     [](const FixtureDisk& d) { both_disk_infos(d, [](const std::string& p) { writers::write_at(p, 136, writers::Bytes(8, 0)); }); },
     test::op_find_file, {false}},
    {"v20 file-area start past any disk", test::make_v20_image,
     [](const FixtureDisk& d) {
       const std::string image = d.device_map.at(test::kDeviceName);
       for (uint64_t at : {writers::kRawDiskInfoCopy1, writers::kRawDiskInfoCopy2}) {
         writers::write_at(image, at + 120, writers::Bytes(8, 0xFF));
         resign_disk_info(image, at);
       }
     },
     test::op_find_file, {true, kAny, 0}},
    {"v20 segment count past the records a block holds", test::make_v20_folder,
     [](const FixtureDisk& d) { writers::set_u32(v20_block(d, 0), v20_file_record(0) + 20, 0x7FFFFFFF); },
     test::op_find_file, {true, kAny, 3}},
    {"v20 block cut before its records: its segments are lost", test::make_v20_folder,
     [](const FixtureDisk& d) { writers::truncate_to(v20_block(d, 0), 4096); },
     test::op_find_file, {true, kAny, 1}},
    {"v20 raw disk whose disk information records are both damaged", test::make_v20_image,
     [](const FixtureDisk& d) {
       const std::string image = d.device_map.at(test::kDeviceName);
       test::set_byte(image, writers::kRawDiskInfoCopy1 + 200, 1);
       test::set_byte(image, writers::kRawDiskInfoCopy2 + 200, 1);
     },
     test::op_find_file, {false, VOLREC_ERR_PATH}},
    {"v20 main log area past the disk's end", test::make_v20_image,
     [](const FixtureDisk& d) {
       const std::string image = d.device_map.at(test::kDeviceName);
       for (uint64_t at : {writers::kRawDiskInfoCopy1, writers::kRawDiskInfoCopy2}) {
         writers::write_at(image, at + 80, writers::Bytes{0, 0, 0, 0, 0, 0, 0, 0x40});
         resign_disk_info(image, at);
       }
     },
     test::op_find_log, {false}},

    // ---- images ------------------------------------------------------------------------
    {"E01 chunk of a recording failing its checksum: a read failure", test::make_saba_e01,
     [](const FixtureDisk& d) { damage_e01_chunk(d, "vyd00000.mp4", 4096); },
     on_image<test::op_stream_by_file>, {true, kAny, 1, 200}},
    {"E01 chunks of both index copies failing their checksums: the search fails", test::make_saba_e01,
     [](const FixtureDisk& d) {
       damage_e01_chunk(d, "index00.bin", 1024, true);
     },
     on_image<test::op_find_file>, {false}},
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
    EXPECT_EQ(runtime::counts().writes, 0u);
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

#ifdef VOLREC_TOOL
// The same damages through the tool's case report: it is written whatever the damage, and
// its findings say what is damaged (exit 1; exit 3 where the disk's index names what could
// not be read, which leaves the report incomplete). The fixtures' recordings are packets no
// decoder takes, so a missing picture says nothing here. Left out: damage whose only trace is
// fewer results, which no reader can tell from a disk that holds less.
TEST_P(DamagedInput, TheReportSaysWhatIsDamaged) {
  static const std::set<std::string> kIncomplete = {
      "v20 block cut before its records: its segments are lost",
  };
  static const std::set<std::string> kOnlyFewerResults = {
      "moro channel entry naming a file past the count",
      "saba log entry whose extra length runs past its block: fewer results",
      "saba main log of zero size: the current log's entries",
      "v20 segment count past the records a block holds",
  };
  const DamageCase& c = GetParam();
  if (kOnlyFewerResults.count(c.name)) GTEST_SKIP() << "only fewer results";
  test::TempDir dir;
  std::filesystem::create_directories(dir.path() + "/disk");
  const FixtureDisk disk = c.make(dir.path() + "/disk");
  c.damage(disk);
  // The tool names a disk inside an image as IMAGE@N, a raw disk by its image file.
  const std::string given = !disk.image.empty() ? disk.image + "@" + std::to_string(disk.image_disk)
                            : disk.raw          ? disk.device_map.begin()->second
                                                : disk.path;
  const test::Result r = test::volrec({"report", given, "-o", dir.path() + "/case"});
  EXPECT_EQ(r.status, kIncomplete.count(c.name) ? 3 : 1) << r.err;
  const test::Bytes text = test::read_file(dir.path() + "/case/report.json");
  const auto report = nlohmann::json::parse(std::string(text.begin(), text.end()));
  std::vector<std::string> findings;
  for (const auto& p : report["problems"]) {
    const std::string what = p["what"];
    if (what.find(": no picture: ") == std::string::npos) findings.push_back(what);
  }
  EXPECT_FALSE(findings.empty()) << report["problems"].dump(1);
}
#endif

// The fuzzer's find on the index database: a leaf chain that leads back to an earlier
// leaf made the identifier walk yield the same identifiers again and again, so that a v2.0
// search never ended. Every walk must end, each identifier and key coming once at most.
// A file inside a file system of an E01 whose chunk fails its checksum: the file system layer
// read the whole file in one call past the refused cluster and handed on its bytes, so a
// stream of large blocks reported its end (100) with the damaged chunk's bytes.
TEST(DamagedImage, AChunkFailingItsChecksumFailsStreamsOfEveryBlockSize) {
  test::TempDir dir;
  const FixtureDisk d = test::make_saba_e01(dir.path());
  damage_e01_chunk(d, "vyd00000.mp4", 4096);
  std::unique_ptr<VOLREC_IMAGE, void (*)(VOLREC_IMAGE*)> image(VOLREC_OpenImage(d.image.c_str(), nullptr, 0),
                                                               VOLREC_CloseImage);
  VOLREC_IMAGE_DISK disk{};
  ASSERT_TRUE(image && VOLREC_GetImageDisk(image.get(), d.image_disk - 1, &disk) == 1);
  FixtureDisk inside = d;
  inside.path = disk.path;
  const std::string name = test::first_result(inside);
  ASSERT_FALSE(name.empty());
  for (unsigned kb : {1u, 32u, 100u}) {
    SCOPED_TRACE(kb);
    test::StreamRecorder r;
    const int h = VOLREC_GetStreamByFileEx(name.c_str(), kb, 0, test::StreamRecorder::callback_ex, &r);
    ASSERT_GE(h, 0);
    test::Outcome o;
    test::wait_for_stream_end(h, &o);
    EXPECT_EQ(VOLREC_GetPos(h), 200);
    VOLREC_Stop(h);
  }
}

TEST(DamagedIndexDatabase, ALeafChainLeadingBackEndsEveryWalk) {
  test::TestDb tdb;
  const uint64_t keys = tdb.build(200, "[3 3]");
  for (int copy = 0; copy < 2; ++copy) {
    const std::string p = tdb.path(copy);
    const writers::Bytes all = writers::read_file(p);
    const unsigned char* root = all.data() + db_root(p);
    const uint64_t first_leaf = idx::left_node(root);
    const uint64_t second_leaf = idx::group_child(idx::slot(root, 0));
    edit_db_block(p, second_leaf, [&](unsigned char* b) { idx::set_sibling_node(b, first_leaf); });
  }
  STOR_DATABASE_T db = tdb.entry(STOR_DB_OPEN_READ);
  ASSERT_EQ(stor_db_open(&db), 0);
  uint8_t guid[16];
  stor_btree_fill_first_guid(guid);
  int guids = 0;
  while (guids < 10 && stor_btree_get_guid_in_turn(&db, guid) == 0) ++guids;
  EXPECT_EQ(guids, 1) << "the one identifier came again";

  STOR_BTREE_SEARCH_T s;
  stor_btree_init_search(&s);
  uint64_t walked = 0;
  while (walked < 100 && stor_btree_get_key_by_db(&db, &s) == 0) ++walked;
  EXPECT_LE(walked, keys);
  stor_btree_init_search(&s);
  const std::vector<uint8_t> g = writers::make_guid(1);
  walked = 0;
  while (walked < 100 && stor_btree_get_key_by_guid(&db, &s, g.data()) == 0) ++walked;
  EXPECT_LE(walked, keys);
  stor_db_close(&db);
}

// A recording damaged into a run of program stream maps without a time: every search
// still reads it a window at a time, not a fresh window for each map it passes over.
TEST(DamagedRecording, MapsWithoutATimeCostNoWindowEach) {
  test::TempDir dir;
  writers::PsWriter w;
  w.key_frame(test::fixture_packed(0));
  const writers::Bytes no_time = writers::descriptor(0x05, {1, 2, 3, 4});
  while (w.size() < (1u << 20)) w.map(no_time);
  const uint64_t last_at = w.key_frame(test::fixture_packed(9));
  const std::string path = dir.file("vyd00000.mp4");
  writers::write_file(path, w.bytes());
  const uint64_t size = w.size();
  // Each search over the whole file may read it about twice over, window by window.
  const uint64_t bound = 2 * (size / kSearchWindow + 1) + 8;

  auto reads_of = [&](const std::function<int(_FILE_HANDLE*)>& search, int expect) {
    runtime::ScopedHooks hooks(runtime::Hooks{});
    HdPtr f(HD_OpenFile(path.c_str(), OSAL_OPEN_READ, 0));
    EXPECT_EQ(search(f.get()), expect);
    return runtime::counts().reads;
  };
  uint64_t pos = 0;
  unsigned t = 0;
  EXPECT_LE(reads_of([&](_FILE_HANDLE* f) { return FindIFrameSequence_Ps(f, 100, size, &pos, &t); }, 0), bound);
  EXPECT_EQ(t, test::fixture_packed(9));
  EXPECT_LE(reads_of([&](_FILE_HANDLE* f) { return FindIFrameReverse_Ps(f, 0, last_at, &pos, &t); }, 0), bound);
  EXPECT_EQ(t, test::fixture_packed(0));
  EXPECT_LE(reads_of([&](_FILE_HANDLE*) {
              uint64_t r = 0;
              return PreciseFileByTime_Ps(path.c_str(), 0, size, test::fixture_packed(5), 1, &r);
            }, 0),
            4 * bound);
}

// An index00.bin that cannot give the layout number beside a sound index01.bin: the disk
// is read through index01.bin, and every operation gives what it gives on the sound disk.
TEST(DamagedIndex00, ASoundIndex01ServesEveryOperation) {
  struct Damage {
    const char* name;
    void (*apply)(const std::string& index00);
  } damages[] = {
      {"unreadable",
       [](const std::string& f) {
         std::filesystem::remove(f);
         std::filesystem::create_directory(f);  // opens, but every read fails
       }},
      {"short", [](const std::string& f) { test::truncate_to(f, 11); }},
      {"failing its checksum", [](const std::string& f) { test::set_byte(f, 0, 0x5A); }},
      {"layout number damaged", [](const std::string& f) { test::set_u32(f, 8, 7); }},
  };
  const test::Operation ops[] = {{"check_index", test::op_check_index},
                                 {"find_file", test::op_find_file},
                                 {"find_log", test::op_find_log},
                                 {"stream_by_file", test::op_stream_by_file},
                                 {"stream_by_time", test::op_stream_by_time}};
  for (auto make : {test::make_saba_disk, test::make_moro_disk}) {
    for (const test::Operation& op : ops) {
      test::TempDir sound_dir;
      const FixtureDisk sound = make(sound_dir.path());
      const test::Outcome want = op.run(sound);
      ASSERT_TRUE(want.ok) << sound.name << " " << op.name;
      for (const Damage& d : damages) {
        SCOPED_TRACE(testing::Message() << sound.name << ", " << op.name << ", index00.bin " << d.name);
        test::TempDir dir;
        const FixtureDisk disk = make(dir.path());
        d.apply(file_of(disk, "index00.bin"));
        const test::Outcome got = op.run(disk);
        EXPECT_TRUE(got.ok) << "error " << got.error;
        EXPECT_EQ(got.items.size(), want.items.size());
        EXPECT_TRUE(got.data == want.data);
        EXPECT_EQ(got.segments.size(), want.segments.size());
        EXPECT_EQ(got.final_pos, want.final_pos);
        EXPECT_EQ(runtime::counts().open_files, 0u);
      }
    }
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
