// End-to-end tests of the volrec tool: the built program runs on the sample disks that
// `volrec sample` writes (once per test run, see tools.cmake) and on damaged copies of them:
// a Saba folder, a v2.0 folder and a v2.0 raw disk image holding the same recordings and log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <pty.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/fs.h"
#include "support/image/image_builder.h"
#include "writers/log_builders.h"
#include "writers/stream_disk_builder.h"
#include "support/v20/v20_disk.h"
#include "tools/tool_runner.h"

namespace volrec::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string sha256_hex(const Bytes& b) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(b.data(), b.size(), md, &n, EVP_sha256(), nullptr);
  std::string s;
  char hex[3];
  for (unsigned i = 0; i < n; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", md[i]);
    s += hex;
  }
  return s;
}

// The recordings `find --json` lists.
json recordings_of(const Result& r) { return parse(r)["recordings"]; }

// Checks a manifest against the file it describes.
json check_manifest(const std::string& output) {
  const Bytes text = read_file(output + ".json");
  json m = json::parse(std::string(text.begin(), text.end()));
  Bytes b = read_file(output);
  EXPECT_EQ(m["output"]["bytes"].get<uint64_t>(), b.size());
  EXPECT_EQ(m["output"]["sha256"].get<std::string>(), sha256_hex(b));
  EXPECT_TRUE(m["complete"].get<bool>());
  return m;
}

// The sample disks (tools/volrec/sample.h says what they hold). On each, channel 1 recorded
// 2010-06-15 12:00:00-12:00:10 (type 1), 12:00:10-12:00:20 (type 2), 12:00:20-12:00:30 (type 1).
const char* const kSampleDisks[] = {"saba", "v20", "v20.img"};

// ---- command line -------------------------------------------------------------------------

TEST(Cli, VersionAndHelpOfEverySubcommand) {
  Result v = volrec({"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out.rfind("volrec ", 0), 0u) << v.out;
  for (const char* sub : {"info", "check", "find", "logs", "extract", "export", "sample", "report", "timeline"}) {
    Result h = volrec({sub, "--help"});
    EXPECT_EQ(h.status, 0) << sub;
    EXPECT_NE(h.out.find("Usage"), std::string::npos) << sub << h.out;
  }
}

TEST(Cli, UsageErrorsExitTwoWithOneLine) {
  const std::string saba = disk("saba");
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  } cases[] = {
      {{}, "subcommand"},
      {{"find", saba}, "--channel"},
      {{"find", saba, "--channel", "65"}, "--channel"},
      {{"find", saba, "--channel", "1", "--from", "2010-13-01T00:00:00"}, "bad time"},
      {{"find", saba, "--channel", "1", "--from", "2010-06-15T12:00:00+02:00"}, "zone"},
      {{"find", saba, "--channel", "1", "--from", "2010-06-15T12:00:00Z"}, "zone"},
      {{"find", saba, "--channel", "1", "--from", "2010-06-15-0800"}, "zone"},
      {{"find", saba, "--channel", "1", "--from", "2010-6-15"}, "expected YYYY"},
      {{"find", saba, "--channel", "1", "--from", "2010-06-15T12:00:0"}, "expected YYYY"},
      {{"find", saba, "--channel", "1", "--from", "2010-06-15T12:00:00 "}, "expected YYYY"},
      {{"find", saba, "--channel", "1", "--from", "2010-06-15T12"}, "expected YYYY"},
      {{"find", saba, "--channel", "1", "--from", "2010-06-15T12:00:00", "--to",
        "2010-06-15T11:00:00"},
       "after"},
      {{"logs", saba, "--major", "sideways"}, "--major"},
      {{"export", saba, saba, saba, saba, saba, "--channel", "1", "--from", "2010-06-15T12:00:00",
        "--to", "2010-06-15T12:00:05", "-o", "x.mpg"},
       "DISK"},
      {{"export", saba, "--channel", "1", "--from", "2010-06-15T12:00:00", "-o", "x.mpg"}, "--to"},
      {{"find", saba, "--channel", "1", "--bogus"}, "bogus"},
      // Nothing is ever written into a disk that is read.
      {{"export", saba, "--channel", "1", "--from", "2010-06-15T12:00:00", "--to",
        "2010-06-15T12:00:05", "-o", saba + "/clip.mpg"},
       "into the disk"},
      {{"extract", saba + "//ch01_00000000000000001.mp4", "-o", saba + "/x.mpg"}, "into the disk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    expect_failure(volrec(c.args), 2, c.reason);
  }
  EXPECT_FALSE(fs::exists(saba + "/clip.mpg"));
  EXPECT_FALSE(fs::exists(saba + "/x.mpg"));
}

TEST(Cli, UnreadableDisksExitThree) {
  TempDir t;
  const std::string unknown = t.file("unknown"), empty = t.file("empty");
  fs::create_directories(unknown);
  fs::create_directories(empty);
  write_file(unknown + "/ZELWS", Bytes{});
  Bytes index(12, 0);
  le32(index, 8, 7);  // layout number 7
  write_file(unknown + "/index00.bin", index);
  // Folders that lack the one file their layout is known by, the rest copied.
  const std::string no_info = t.file("no_info"), no_marker = t.file("no_marker");
  fs::copy(disk("v20"), no_info, fs::copy_options::recursive);
  fs::remove(no_info + "/ZELDISK00.bin");
  fs::copy(disk("saba"), no_marker, fs::copy_options::recursive);
  fs::remove(no_marker + "/ZELWS");
  const std::string v20_hint = "not a recorder disk, or the path is too long (error 14); it holds ZELDISK01.bin but "
                               "not ZELDISK00.bin, by which a v2.0 folder is known";
  const std::string saba_hint = "it holds index00.bin but not the marker file ZELWS, by which a Moro or Saba folder is known";
  // Images of formats volrec does not read, known by their first bytes (the rest zeros).
  auto image = [&](const std::string& name, size_t at, const std::string& magic) {
    Bytes b(4096, 0);
    std::copy(magic.begin(), magic.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    write_file(t.file(name), b);
    return t.file(name);
  };
  const std::string qcow = image("disk.qcow2", 0, std::string("QFI\xfb\0\0\0\3", 8));
  const std::string vdi = image("disk.vdi", 64, "\x7f\x10\xda\xbe");
  const std::string ex01 = image("disk.Ex01", 0, std::string("EVF2\r\n\x81\0", 8));
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  } cases[] = {
      {{"info", t.file("nowhere")}, "no such disk"},
      {{"find", t.file("nowhere"), "--channel", "1"}, "no such disk"},
      {{"check", unknown}, "unknown disk layout"},
      {{"info", unknown}, "unknown disk layout"},
      {{"find", empty, "--channel", "1"}, "not a recorder disk"},
      {{"logs", empty}, "not a recorder disk"},
      {{"find", no_info, "--channel", "1"}, v20_hint},
      {{"info", no_info}, v20_hint},
      {{"recover", no_info}, v20_hint},
      {{"logs", no_marker}, saba_hint},
      {{"check", no_marker}, saba_hint},
      {{"find", qcow, "--channel", "1"}, "not a recorder disk, or the path is too long (error 14); it is a QEMU qcow image, which volrec does not read: convert it to a raw image first (qemu-img convert -O raw)"},
      {{"info", vdi}, "it is a VirtualBox VDI image, which volrec does not read"},
      {{"logs", ex01}, "it is an Ex01 image (EWF version 2), which volrec does not read: export it to E01 or raw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    expect_failure(volrec(c.args), 3, c.reason);
  }
  EXPECT_EQ(volrec({"find", empty, "--channel", "1"}).err.find("it holds"), std::string::npos);
  EXPECT_EQ(volrec({"find", image("zeros.img", 0, ""), "--channel", "1"}).err.find("it is"), std::string::npos);
  // An E01 whose one segment file is cut short hides the disk it holds: the refusal says why.
  make_e01(disk("v20.img"), t.file("cut"), "deflate:fast", 1ull << 30);
  truncate_to(t.file("cut.E01"), fs::file_size(t.file("cut.E01")) / 2);
  const Result cut = volrec({"find", t.file("cut.E01"), "--channel", "1"});
  EXPECT_EQ(cut.status, 3);
  EXPECT_NE(cut.err.find("no recorder disk found in the image " + t.file("cut.E01") +
                         "; opening it found: a segment file of the E01 set is cut short or damaged"),
            std::string::npos)
      << cut.err;
}

// ---- sample -------------------------------------------------------------------------------

TEST(Sample, ThreeDisksTheImageSparseAndOtherFilesNeverOverwritten) {
  const Bytes about = read_file(disk("VOLREC-SAMPLE.txt"));
  const std::string text(about.begin(), about.end());
  for (const char* d : kSampleDisks) EXPECT_NE(text.find(std::string(d) + ": "), std::string::npos) << text;
  struct stat st {};
  ASSERT_EQ(stat(disk("v20.img").c_str(), &st), 0);
  EXPECT_GT(st.st_size, 0x6000000);  // the file blocks lie past 96 MiB
  EXPECT_LT(uint64_t(st.st_blocks) * 512, uint64_t(st.st_size) / 10) << "the image is not sparse";

  TempDir t;
  write_file(t.file("evidence.txt"), std::string("keep"));
  expect_failure(volrec({"sample", t.path()}), 2, "holds other files");
  expect_failure(volrec({"sample", t.file("evidence.txt")}), 2, "not a folder");
  EXPECT_EQ(read_file(t.file("evidence.txt")), (Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_FALSE(fs::exists(t.file("saba")));
}

// ---- info and check -----------------------------------------------------------------------

TEST(Info, DescribesEverySampleDisk) {
  struct Case {
    const char* disk;
    int layout;
    const char* form;
    std::vector<int> channels;
  } cases[] = {{"saba", 2, "folder", {1, 2, 3}},
               {"v20", 3, "folder", {1, 2, 3}},
               {"v20.img", 3, "raw disk", {1, 2, 3}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disk);
    json j = parse(volrec({"info", disk(c.disk), "--json"}));
    EXPECT_EQ(j["layout"]["number"], c.layout);
    EXPECT_EQ(j["form"], c.form);
    std::vector<int> channels;
    for (const auto& ch : j["channels"]) channels.push_back(ch["channel"]);
    EXPECT_EQ(channels, c.channels);
    EXPECT_EQ(j["channels"][0]["first"], "2010-06-15T12:00:00");
    EXPECT_EQ(j["log"]["entries"], 9);
    EXPECT_EQ(j["channels"][1]["recordings"], 2);  // one of them in the file being recorded
    EXPECT_EQ(j["channels"][2]["first"], "2010-06-15T12:05:00");
    if (c.layout == 3) {
      EXPECT_TRUE(j["index_database"]["sound"].get<bool>());
      EXPECT_EQ(j["index_database"]["keys"], 5);  // one per file block
      EXPECT_EQ(j["disk_info"]["copies"], json({"sound", "sound"}));
      EXPECT_EQ(j["disk_info"]["file_block_size"], 4u << 20);
      if (std::string(c.form) == "raw disk") {  // the image's record places every area
        EXPECT_EQ(j["disk_info"]["main_log"], 0x100000);
        EXPECT_EQ(j["disk_info"]["index_copy_1"], 0x5100000);
        EXPECT_EQ(j["index_database"]["copies"][1]["offset"], 0x5200000);
      }
    } else {
      EXPECT_EQ(j["index"]["copies"][0]["state"], "sound");
      EXPECT_EQ(j["index"]["copies"][1]["state"], "sound");
    }
    Result text = volrec({"info", disk(c.disk)});
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.out.find(c.layout == 2 ? "Saba (2)" : "v2.0 (3)"), std::string::npos) << text.out;
  }
}

// The sample disks are sound: nothing lies outside their live indexes or past their live
// recordings.
TEST(Recover, TheSampleDisksYieldNothing) {
  for (const char* d : {"saba", "v20", "v20.img"}) {
    const Result r = volrec({"recover", disk(d)});
    EXPECT_EQ(r.status, 1) << d << ": " << r.out << r.err;
    EXPECT_NE(r.err.find("nothing recovered"), std::string::npos) << d << ": " << r.err;
  }
}

// Copies the sample Saba disk so that a test may damage it.
std::string saba_copy(const TempDir& t) {
  const std::string d = t.file("saba");
  fs::copy(disk("saba"), d, fs::copy_options::recursive);
  return d;
}

TEST(Check, SoundCopiesDamagedCopiesAndUnreadableDisks) {
  for (const char* d : kSampleDisks) {
    Result r = volrec({"check", disk(d)});
    EXPECT_EQ(r.status, 0) << d << r.err;
    EXPECT_NE(r.out.find("sound"), std::string::npos);
  }
  TempDir t;
  const std::string d = saba_copy(t);
  set_byte(d + "/index00.bin", 100, get_byte(d + "/index00.bin", 100) ^ 0xFF);
  json one = parse(volrec({"check", d, "--json"}));  // one copy left: still sound
  EXPECT_EQ(one["index"]["copies"][0]["state"], "damaged");
  EXPECT_EQ(one["index"]["copies"][1]["state"], "sound");
  set_byte(d + "/index01.bin", 100, get_byte(d + "/index01.bin", 100) ^ 0xFF);
  Result both = volrec({"check", d});
  expect_failure(both, 1, "not sound");
  EXPECT_NE(both.out.find("NOT SOUND"), std::string::npos);
  // A search on the damaged disk cannot read it.
  expect_failure(volrec({"find", d, "--channel", "1"}), 3, "damaged");

  // A v2.0 disk whose index database copies have damaged head blocks: with one copy left
  // the database is still read (and check says which copy failed), with none it is not.
  const std::string v = t.file("v20");
  fs::copy(disk("v20"), v, fs::copy_options::recursive);
  auto damage = [&](const std::string& copy) {
    set_byte(v + "/" + copy, 60, get_byte(v + "/" + copy, 60) ^ 0x5A);  // its creation time
  };
  damage("INDEX01.bin");
  json one_db = parse(volrec({"check", v, "--json"}));
  EXPECT_TRUE(one_db["index_database"]["copies"][0]["usable"].get<bool>());
  EXPECT_FALSE(one_db["index_database"]["copies"][1]["usable"].get<bool>());
  EXPECT_NE(volrec({"check", v}).out.find("copy 2 unusable"), std::string::npos);
  damage("INDEX00.bin");
  Result none = volrec({"check", v, "--json"});
  EXPECT_EQ(none.status, 1) << none.err;
  EXPECT_FALSE(json::parse(none.out)["index_database"]["opened"].get<bool>());
  expect_failure(volrec({"find", v, "--channel", "1"}), 3, "index database");
}

// ---- find -----------------------------------------------------------------------------------

TEST(Find, OneRecordingALineAndMachineForms) {
  for (const char* d : kSampleDisks) {
    SCOPED_TRACE(d);
    Result text = volrec({"find", disk(d), "--channel", "1"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(lines(text.out), 4u) << text.out;  // a heading and the recordings, no gap
    EXPECT_EQ(text.out.rfind("NAME", 0), 0u) << text.out;
    EXPECT_NE(text.out.find("2010-06-15T12:00:10"), std::string::npos);
    json j = recordings_of(volrec({"find", disk(d), "--channel", "1", "--json"}));
    ASSERT_EQ(j.size(), 3u);
    EXPECT_EQ(j[0]["start"], "2010-06-15T12:00:00");
    EXPECT_EQ(j[0]["end"], "2010-06-15T12:00:10");
    EXPECT_EQ(j[0]["channel"], 1);
    EXPECT_EQ(j[0]["name"].get<std::string>().rfind(disk(d) + "//ch01_", 0), 0u);
    EXPECT_GT(j[0]["size"].get<uint64_t>(), 0u);
    Result csv = volrec({"find", disk(d), "--channel", "1", "--csv"});
    EXPECT_EQ(csv.out.rfind("name,start,end,size", 0), 0u) << csv.out;
    EXPECT_EQ(lines(csv.out), 4u);
    // The type and the window narrow the list.
    json typed = recordings_of(volrec({"find", disk(d), "--channel", "1", "--type", "2", "--json"}));
    ASSERT_EQ(typed.size(), 1u);
    EXPECT_EQ(typed[0]["type"], 2);
    json late = recordings_of(volrec({"find", disk(d), "--channel", "1", "--from", "2010-06-15T12:00:15",
                              "--json"}));
    ASSERT_EQ(late.size(), 2u);
    EXPECT_EQ(late[0]["start"], "2010-06-15T12:00:10");
    // Shorter forms of a time: a date alone is midnight, a time without seconds is :00.
    json day = recordings_of(volrec({"find", disk(d), "--channel", "1", "--from", "2010-06-15",
                                     "--to", "2010-06-15 12:01", "--json"}));
    EXPECT_EQ(day.size(), 3u);
    json first = recordings_of(volrec({"find", disk(d), "--channel", "1", "--from",
                                       "2010-06-15T12:00", "--to", "2010-06-15T12:00:05", "--json"}));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]["start"], "2010-06-15T12:00:00");
  }
}

// Channel 2's second recording lies in the file the channel is recording into (on Saba named by
// its channel entry only, on v2.0 in a block whose last segment record is beyond its count);
// channel 3 holds only segments of type byte 3, which the search's types 5 and 10 ask for.
TEST(Find, TheFileBeingRecordedAndOtherRecordTypes) {
  for (const char* d : kSampleDisks) {
    SCOPED_TRACE(d);
    json two = recordings_of(volrec({"find", disk(d), "--channel", "2", "--json"}));
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[1]["start"], "2010-06-15T12:00:10");
    EXPECT_EQ(two[1]["end"], "2010-06-15T12:00:20");
    EXPECT_FALSE(two[0]["being_recorded"].get<bool>());
    EXPECT_TRUE(two[1]["being_recorded"].get<bool>());
    Result text = volrec({"find", disk(d), "--channel", "2"});
    EXPECT_NE(text.out.find(two[1]["name"].get<std::string>() + "  2010-06-15T12:00:10  2010-06-15T12:00:20  " +
                            std::to_string(two[1]["size"].get<uint64_t>()) + "  1     being recorded\n"),
              std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("being recorded"), text.out.rfind("being recorded")) << text.out;
    json three = recordings_of(volrec({"find", disk(d), "--channel", "3", "--type", "5", "--json"}));
    ASSERT_EQ(three.size(), 1u);
    EXPECT_EQ(three[0]["type"], 3);
    EXPECT_EQ(three[0]["start"], "2010-06-15T12:05:00");
    expect_failure(volrec({"find", disk(d), "--channel", "3", "--type", "1"}), 1, "no recordings");
  }
}

TEST(Find, NothingMatchedExitsOne) {
  Result r = volrec({"find", disk("saba"), "--channel", "9"});
  expect_failure(r, 1, "no recordings");
  EXPECT_EQ(r.out, "");
  Result j = volrec({"find", disk("saba"), "--channel", "9", "--json"});
  EXPECT_EQ(j.status, 1);
  EXPECT_EQ(json::parse(j.out)["recordings"], json::array());
}

// ---- logs -----------------------------------------------------------------------------------

TEST(Logs, ReadableFieldsAndFilters) {
  for (const char* d : kSampleDisks) {
    SCOPED_TRACE(d);
    json all = parse(volrec({"logs", disk(d), "--json"}));
    ASSERT_EQ(all.size(), 9u);
    EXPECT_EQ(all[0]["time"], "2010-06-15T11:59:50");
    EXPECT_EQ(all[0]["major_name"], "information");
    bool remote = false;
    for (const auto& e : all) {
      if (e["remote_address"] == "192.168.1.20") {
        remote = true;
        EXPECT_EQ(e["remote_name"], "viewer");
        EXPECT_EQ(e["major_name"], "operation");
      }
    }
    EXPECT_TRUE(remote);
    json ops = parse(volrec({"logs", disk(d), "--major", "operation", "--json"}));
    EXPECT_EQ(ops.size(), 4u);
    for (const auto& e : ops) EXPECT_EQ(e["major"], 3);
    json window = parse(volrec({"logs", disk(d), "--from", "2010-06-15T12:00:00", "--to",
                                "2010-06-15T12:00:30", "--json"}));
    EXPECT_EQ(window.size(), 4u);
    Result text = volrec({"logs", disk(d)});
    EXPECT_EQ(lines(text.out), 10u) << text.out;  // a heading and the entries
  }
  expect_failure(volrec({"logs", disk("saba"), "--major", "alarm", "--minor", "99"}), 1,
                 "no log entries");
}

// Log disks of each layout and form holding `entries` in storage order.
struct LogDisk {
  std::string name, path;
};
std::vector<LogDisk> write_log_disks(const TempDir& t, const std::vector<LogEntryPlan>& entries) {
  std::vector<LogDisk> out;
  const std::string moro = t.file("moro"), saba = t.file("saba"), v20 = t.file("v20");
  for (const auto& f : {moro, saba, v20}) fs::create_directory(f);
  write_moro_log_disk(moro, moro_log(0, entries));
  // Saba blocks hold 1,333 entries of 48 bytes, v2.0 blocks 941 of 68: fewer are written.
  auto in_blocks = [&](size_t per_block) {
    SabaLogs logs;
    for (size_t i = 0; i < entries.size(); i += per_block) {
      LogBlockPlan b;
      b.index = static_cast<uint32_t>(i / per_block);
      b.entries.assign(entries.begin() + static_cast<long>(i),
                       entries.begin() + static_cast<long>(std::min(entries.size(), i + per_block)));
      logs.main.blocks.push_back(std::move(b));
    }
    return logs;
  };
  write_saba_log_disk(saba, in_blocks(1000));
  write_v20_log_folder(v20, in_blocks(900));
  write_v20_log_image(t.file("v20.img"), in_blocks(900));
  return {{"moro", moro}, {"saba", saba}, {"v20", v20}, {"v20.img", t.file("v20.img")}};
}

// More entries than one log search hands out, three to a second so that searches stop
// inside a second: `logs` gives every one, once, in the library's order, over the whole log
// by type and over a window (which the Moro layout takes without its ends, so it begins a second
// before the first entry).
TEST(Logs, EveryEntryOfALongLog) {
  const uint32_t t0 = 1276603200;  // 2010-06-15 12:00:00 UTC
  std::vector<LogEntryPlan> entries;
  char name[16];
  for (uint32_t i = 0; i < 5000; ++i) {
    std::snprintf(name, sizeof name, "e%04u", i);
    entries.push_back(log_entry(t0 + i / 3, 3, 0x50, name));
  }
  TempDir t;
  // The whole log, by type (mode 1) and by a window (mode 2), each on another disk.
  const std::vector<std::string> selections[] = {
      {}, {"--major", "operation"}, {"--from", "2010-06-15T11:59:59", "--to", "2010-06-15T13:00:00"}};
  size_t k = 0;
  for (const LogDisk& d : write_log_disks(t, entries)) {
    SCOPED_TRACE(d.name);
    const auto& selection = selections[k++ % std::size(selections)];
    std::vector<std::string> args = {"logs", d.path, "--json"};
    args.insert(args.end(), selection.begin(), selection.end());
    json all = parse(volrec(args));
    ASSERT_EQ(all.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) ASSERT_EQ(all[i]["local_name"], entries[i].name) << i;
    if (d.name != "saba") continue;
    Result text = volrec({"logs", d.path});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.err, "");
    EXPECT_EQ(lines(text.out), entries.size() + 1);  // a heading and the entries
    EXPECT_LT(text.out.find("e1999"), text.out.find("e2000"));
    EXPECT_LT(text.out.find("e4998"), text.out.find("e4999"));
    // The timeline of the disk (which has no index) holds every entry too, once, in order: a
    // row each after the heading, its user column the entry's name.
    Result line = volrec({"timeline", d.path});
    std::istringstream events(line.out);
    size_t i = 0;
    for (std::string l; std::getline(events, l); ++i) {
      const std::string user = i == 0 || i > entries.size() ? "?" : entries[i - 1].name;
      if (i > 0) {
        ASSERT_NE(l.find(",3,operation,80,operation," + user + ","), std::string::npos) << l;
      }
    }
    EXPECT_EQ(i, 1 + entries.size());
    EXPECT_EQ(line.err.find("log entr"), std::string::npos) << line.err;
  }
}

// A second holding more entries than one search hands out: its first 2000 are given, the
// second is named with how many could not be reached, and the entries after it follow.
TEST(Logs, ASecondOfMoreThanOneSearchIsNamed) {
  const uint32_t t0 = 1276603200;
  std::vector<LogEntryPlan> entries;
  for (int i = 0; i < 1000; ++i) entries.push_back(log_entry(t0, 3, 0x50, "before"));
  for (int i = 0; i < 2500; ++i)  // 1500 operations and 1000 alarms
    entries.push_back(i % 5 < 3 ? log_entry(t0 + 1, 3, 0x50, "crowd") : log_entry(t0 + 1, 1, 1));
  for (int i = 0; i < 100; ++i) entries.push_back(log_entry(t0 + 2, 3, 0x50, "after"));
  TempDir t;
  for (const LogDisk& d : write_log_disks(t, entries)) {
    SCOPED_TRACE(d.name);
    Result r = volrec({"logs", d.path, "--json"});
    EXPECT_EQ(r.status, 3);
    json all = json::parse(r.out);
    ASSERT_EQ(all.size(), 1000u + 2000u + 100u);
    for (size_t i = 0; i < all.size(); ++i) {
      const std::string t = i < 1000 ? "2010-06-15T12:00:00" : i < 3000 ? "2010-06-15T12:00:01" : "2010-06-15T12:00:02";
      ASSERT_EQ(all[i]["time"], t) << i;
    }
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find("2010-06-15T12:00:01 holds more than 2000 matching entries; 500 of them "
                         "could not be reached"),
              std::string::npos)
        << r.err;
    if (d.name != "saba") continue;
    // The timeline has what the searches reach and says what they could not (exit 3).
    Result line = volrec({"timeline", d.path});
    EXPECT_EQ(line.status, 3);
    EXPECT_EQ(lines(line.out), 1u + all.size());
    EXPECT_NE(line.err.find(d.path + ": 2010-06-15T12:00:01 holds more than 2000 log entries; 500 of them "
                            "could not be reached"),
              std::string::npos)
        << line.err;
  }
}

// ---- extract and export ---------------------------------------------------------------------

int decoded_frames(const std::string& path) {
  Result r = run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
               "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path});
  return r.status == 0 ? std::atoi(r.out.c_str()) : -1;
}

TEST(Extract, PlayableByDefaultRawOnRequestWithManifest) {
  TempDir t;
  for (const char* d : kSampleDisks) {
    SCOPED_TRACE(d);
    json found = recordings_of(volrec({"find", disk(d), "--channel", "1", "--json"}));
    const std::string name = found[0]["name"];
    const uint64_t size = found[0]["size"];
    const std::string out = t.file(std::string(d) + ".mpg"), raw = t.file(std::string(d) + ".raw");
    Result r = volrec({"extract", name, "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    json m = check_manifest(out);
    EXPECT_EQ(m["output"]["format"], "mpeg-ps");
    EXPECT_EQ(m["output"]["bytes"], size);  // the whole recording, no media header
    EXPECT_EQ(m["recordings"][0]["name"], name);
    EXPECT_EQ(m["sources"][0]["disk"], disk(d));
    Bytes b = read_file(out);
    EXPECT_EQ(b[0], 0x00);
    EXPECT_EQ(b[3], 0xBA);  // a pack header: the stream itself
    json rm = parse(volrec({"extract", name, "-o", raw, "--raw", "--json"}));
    EXPECT_EQ(rm["output"]["bytes"], size + 40);
    Bytes rb = read_file(raw);
    EXPECT_EQ(std::string(rb.begin(), rb.begin() + 4), "RTVB");
    check_manifest(raw);
    if (ffprobe_available()) {
      EXPECT_EQ(decoded_frames(out), 10 * 25);
    }
  }
  expect_failure(volrec({"extract", disk("saba") + "//ch01_00000000007000001.mp4", "-o",
                         t.file("none")}),
                 1, "no such recording");
}

// A v2.0 disk whose block numbers need six digits (a 2 TB sparse image of 2 MiB blocks, and
// the same recordings in a folder): `find` names each block and `extract` of that name writes
// that block's own recording.
TEST(Extract, EachBlockOfALargeDiskByItsName) {
  const uint32_t t0 = 1276603200;  // 2010-06-15 12:00:00 UTC
  const uint32_t blocks[] = {0, 99999, 100000, 950000};
  V20Disk v20;
  std::vector<Bytes> segments;
  for (size_t i = 0; i < std::size(blocks); ++i) {
    const uint32_t start = t0 + 60 * static_cast<uint32_t>(i);
    const TimedStream ps = ps_key_frames(start, 3);
    Bytes data(512 + ps.bytes.size(), static_cast<uint8_t>(i));
    std::copy(ps.bytes.begin(), ps.bytes.end(), data.begin() + 512);
    v20.add_recording(1, blocks[i], {v20_seg(1, start, start + 3, 512, static_cast<uint32_t>(data.size()))})
        .data = data;
    v20.keys.back().end = start + 3;
    segments.push_back(ps.bytes);
  }
  TempDir t;
  const std::string image = t.file("large.img"), folder = t.file("large");
  write_v20_image(image, v20);
  fs::create_directory(folder);
  write_v20_folder(folder, v20);
  for (const std::string& d : {image, folder}) {
    SCOPED_TRACE(d);
    json found = parse(volrec({"find", d, "--channel", "1", "--json"}))["recordings"];
    ASSERT_EQ(found.size(), std::size(blocks));
    for (size_t i = 0; i < std::size(blocks); ++i) {
      SCOPED_TRACE(blocks[i]);
      char tail[40];
      std::snprintf(tail, sizeof tail, "//ch01_000000%05u000001.mp4", blocks[i]);
      const std::string name = found[i]["name"];
      EXPECT_EQ(name, d + tail);
      EXPECT_EQ(found[i]["file"], blocks[i]);
      const std::string out = t.file("rec" + std::to_string(i) + (d == image ? ".img" : ".dir") + ".mpg");
      Result r = volrec({"extract", name, "-o", out});
      ASSERT_EQ(r.status, 0) << r.err;
      check_manifest(out);
      EXPECT_EQ(read_file(out), segments[i]);
    }
  }
}

// ---- what reaches stdout and stderr ---------------------------------------------------------

TEST(Export, ClipOfEachDiskDecodesWithTheWindowsFrames) {
  TempDir t;
  for (const char* d : kSampleDisks) {
    SCOPED_TRACE(d);
    const std::string out = t.file(std::string(d) + ".mpg");
    json m = parse(volrec({"export", disk(d), "--channel", "1", "--from", "2010-06-15T12:00:03",
                           "--to", "2010-06-15T12:00:06", "-o", out, "--json"}));
    EXPECT_EQ(m, check_manifest(out));  // what --json shows is the manifest
    EXPECT_EQ(m["channel"], 1);
    EXPECT_EQ(m["window"]["from"], "2010-06-15T12:00:03");
    ASSERT_EQ(m["recordings"].size(), 1u);
    EXPECT_FALSE(m["recordings"][0]["whole"].get<bool>());
    // From the key frame of 12:00:03 up to the one after 12:00:06: four seconds.
    if (ffprobe_available()) {
      EXPECT_EQ(decoded_frames(out), 4 * 25);
    }
    // Across three recordings: the first and last cut, the middle one whole.
    const std::string across = t.file(std::string(d) + "-across.mpg");
    json a = parse(volrec({"export", disk(d), "--channel", "1", "--from", "2010-06-15T12:00:08",
                           "--to", "2010-06-15T12:00:22", "-o", across, "--json"}));
    check_manifest(across);
    ASSERT_EQ(a["recordings"].size(), 3u);
    EXPECT_FALSE(a["recordings"][0]["whole"].get<bool>());
    EXPECT_TRUE(a["recordings"][1]["whole"].get<bool>());
    EXPECT_FALSE(a["recordings"][2]["whole"].get<bool>());
    EXPECT_EQ(a["recordings"][1]["output_range"][0], a["recordings"][0]["output_range"][1]);
    if (ffprobe_available()) {
      EXPECT_EQ(decoded_frames(across), 15 * 25);
    }
  }
}

// The by-time stream merges the disks of a channel whatever their layout: the Saba disk and
// the v2.0 image recorded the same times, with the same bytes, so each recording is taken
// once and the manifest names the copies it left out.
TEST(Export, AcrossDisksInTheStreamsOrderEachFootageOnce) {
  TempDir t;
  const std::string saba = disk("saba"), image = disk("v20.img");
  const std::string out = t.file("two.mpg");
  json m = parse(volrec({"export", saba, image, "--channel", "2", "--from",
                         "2010-06-15T12:00:00", "--to", "2010-06-15T12:00:30", "-o", out,
                         "--json"}));
  check_manifest(out);
  EXPECT_EQ(m["sources"].size(), 2u);
  // Equal start times: the later disk's recording comes first, and is the one taken.
  std::vector<std::string> kept, left;
  for (const auto& r : m["recordings"]) kept.push_back(r["disk"]);
  for (const auto& r : m["copies_left_out"]) left.push_back(r["disk"]);
  EXPECT_EQ(kept, (std::vector<std::string>{image, image}));
  EXPECT_EQ(left, (std::vector<std::string>{saba, saba}));
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(m["copies_left_out"][i]["same_as"], m["recordings"][i]["name"]);
    EXPECT_EQ(m["copies_left_out"][i]["sha256"], m["recordings"][i]["sha256"]);
    EXPECT_EQ(m["copies_left_out"][i]["data_sha256"], m["recordings"][i]["data_sha256"]);
  }
  uint64_t sum = 0;
  for (const auto& r : m["recordings"]) sum += r["data_bytes"].get<uint64_t>();
  EXPECT_EQ(sum, m["output"]["bytes"].get<uint64_t>());
  json raw = parse(volrec({"export", saba, image, "--channel", "2", "--from",
                           "2010-06-15T12:00:00", "--to", "2010-06-15T12:00:30", "-o",
                           t.file("two.raw"), "--raw", "--json"}));
  EXPECT_EQ(raw["output"]["bytes"].get<uint64_t>(), sum + 2 * 40);  // a header per recording
  EXPECT_EQ(raw["recordings"][1]["header_at"], raw["recordings"][0]["output_range"][1]);
  expect_failure(volrec({"export", disk("saba"), "--channel", "1", "--from", "2011-01-01T00:00:00",
                         "--to", "2011-01-02T00:00:00", "-o", t.file("none.mpg")}),
                 1, "nothing recorded");
}

// Both v2.0 forms and the Saba disk at once: each copy is cut at the same key frames whatever
// layout holds it (the same bytes delivered), and the clip holds the footage once.
TEST(Export, AcrossTheSabaAndBothV20Disks) {
  TempDir t;
  const std::string out = t.file("three.mpg");
  json m = parse(volrec({"export", disk("saba"), disk("v20"), disk("v20.img"), "--channel", "1",
                         "--from", "2010-06-15T12:00:03", "--to", "2010-06-15T12:00:06", "-o",
                         out, "--json"}));
  check_manifest(out);
  ASSERT_EQ(m["recordings"].size(), 1u);
  ASSERT_EQ(m["copies_left_out"].size(), 2u);
  EXPECT_EQ(m["recordings"][0]["disk"], disk("v20.img"));
  EXPECT_FALSE(m["recordings"][0]["whole"].get<bool>());
  std::vector<std::string> order;
  for (const auto& r : m["copies_left_out"]) {
    order.push_back(r["disk"]);
    EXPECT_EQ(r["data_bytes"], m["recordings"][0]["data_bytes"]);
    EXPECT_EQ(r["data_sha256"], m["recordings"][0]["data_sha256"]);
  }
  EXPECT_EQ(order, (std::vector<std::string>{disk("v20"), disk("saba")}));
  EXPECT_EQ(m["output"]["bytes"], m["recordings"][0]["data_bytes"]);
  if (ffprobe_available()) {
    EXPECT_EQ(decoded_frames(out), 4 * 25);
  }
}

// ---- what reaches stdout and stderr ---------------------------------------------------------

TEST(Output, LibraryPrintingStaysOffStdoutAndDebugLinesOnlyWithDebug) {
  TempDir t;
  const std::string out = t.file("clip.mpg");
  const std::vector<std::string> args = {"export", disk("saba"), "--channel", "1", "--from",
                                         "2010-06-15T12:00:00", "--to", "2010-06-15T12:00:12",
                                         "-o", out, "--json"};
  Result quiet = volrec(args);
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  EXPECT_TRUE(json::accept(quiet.out)) << quiet.out;
  std::vector<std::string> debug_args = args;
  debug_args.push_back("--debug");
  debug_args.push_back("--force");  // the same output again
  Result debug = volrec(debug_args);
  ASSERT_EQ(debug.status, 0) << debug.err;
  EXPECT_TRUE(json::accept(debug.out)) << debug.out;
  EXPECT_NE(debug.err.find("[Debug]"), std::string::npos);
  // The library's media-header line was printed, and went to stderr only.
  EXPECT_NE(debug.err.find("fill media info"), std::string::npos);
  Bytes clip = read_file(out);
  EXPECT_EQ(std::string(clip.begin(), clip.end()).find("fill media info"), std::string::npos);
}

TEST(Paths, LongDiskPathsAreReached) {
  TempDir t;
  std::string deep = t.path();
  while (deep.size() < 90) deep += "/case-folder";
  fs::create_directories(deep);
  const std::string d = deep + "/saba";
  fs::create_directory_symlink(disk("saba"), d);
  json found = recordings_of(volrec({"find", d, "--channel", "1", "--json"}));
  ASSERT_EQ(found.size(), 3u);
  const std::string name = found[0]["name"];
  EXPECT_EQ(name.rfind(d + "//", 0), 0u) << name;
  Result r = volrec({"extract", name, "-o", t.file("x.mpg")});
  EXPECT_EQ(r.status, 0) << r.err;
}

// A disk named by one character, as a folder in the working folder is, is read as the same
// folder named longer is; its names keep the user's form and extract takes them.
TEST(Paths, ADiskNamedByOneCharacterIsRead) {
  TempDir t;
  for (const char* d : kSampleDisks) {
    SCOPED_TRACE(d);
    const std::string one = std::string(d) == "v20.img" ? "i" : std::string(d, 1);
    fs::create_symlink(disk(d), t.file(one));
    const std::string in_t = "cd '" + t.path() + "' && '" + VOLREC_TOOL + "' ";
    Result found = run({"sh", "-c", in_t + "find " + one + " --channel 1 --json"});
    ASSERT_EQ(found.status, 0) << found.err;
    const json recs = json::parse(found.out)["recordings"];
    ASSERT_EQ(recs.size(), 3u);
    const std::string name = recs[0]["name"];
    EXPECT_EQ(name.rfind(one + "//", 0), 0u) << name;
    Result x = run({"sh", "-c", in_t + "extract '" + name + "' -o " + one + ".mpg"});
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(run({"sh", "-c", in_t + "check " + one}).status, 0);
  }
}

}  // namespace
}  // namespace volrec::test

// ---- images ----------------------------------------------------------------------------------

namespace volrec::test {
namespace {

// An E01 of a DOS-partitioned disk holding the sample's Saba folder in FAT32 (partition 1)
// and its v2.0 raw disk (partition 2), and the FAT32 file system alone as a raw image; made
// once per test run beside the sample, under a lock.
struct SampleImages {
  std::string dir, e01, fat;
};

const SampleImages& sample_images() {
  static const SampleImages s = [] {
    SampleImages r;
    r.dir = sample() + "/images";
    fs::create_directories(r.dir);
    r.e01 = r.dir + "/case.E01";
    r.fat = r.dir + "/fat.img";
    const int lock = ::open((r.dir + "/lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    ::flock(lock, LOCK_EX);
    // Made again whenever the sample was: an image of an older sample hashes differently.
    std::string stamp;
    for (const std::string& f : {disk("v20.img"), disk("saba") + "/index00.bin"})
      stamp += std::to_string(fs::last_write_time(f).time_since_epoch().count()) + "\n";
    const Bytes done = fs::exists(r.dir + "/done") ? read_file(r.dir + "/done") : Bytes{};
    if (std::string(done.begin(), done.end()) != stamp) {
      make_fat_image(r.fat, 40, {{disk("saba"), "/DVR"}});
      const std::string dos = r.dir + "/dos.img";
      make_partitioned_image(dos, false, {{r.fat, "c"}, {disk("v20.img"), "83"}});
      make_e01(dos, r.dir + "/case", "deflate:fast", 1ull << 30);
      fs::remove(dos);
      write_file(r.dir + "/done", stamp);
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    return r;
  }();
  return s;
}

// The case report of both disks of an E01: each names the image, its stored hashes and the
// partition it lies in, and reads the same recordings as the sample's own disks.
TEST(Images, ReportNamesTheImageOfEachDisk) {
  const auto& s = sample_images();
  TempDir t;
  Result r = volrec({"report", s.e01 + "@1", s.e01 + "@2", "-o", t.file("case")});
  ASSERT_EQ(r.status, 0) << r.err;
  const Bytes text = read_file(t.file("case/report.json"));
  const json j = json::parse(std::string(text.begin(), text.end()));
  ASSERT_EQ(j["disks"].size(), 2u);
  for (const auto& d : j["disks"]) {
    EXPECT_EQ(d["image"]["format"], "E01");
    EXPECT_EQ(d["image"]["stored_hashes"]["MD5"].get<std::string>().size(), 32u);
    EXPECT_TRUE(d["image"]["partition"].is_string()) << d["image"];
    size_t recordings = 0;
    for (const auto& ch : d["channels"]) recordings += ch["recordings"].size();
    EXPECT_EQ(recordings, 6u);
    ASSERT_FALSE(d["sources"].empty());
    for (const auto& f : d["sources"]) EXPECT_EQ(f["sha256"].get<std::string>().size(), 64u) << f;
  }
  EXPECT_EQ(j["disks"][1]["size"], fs::file_size(disk("v20.img")));  // the raw disk, not the image
  const Bytes page = read_file(t.file("case/index.html"));
  EXPECT_NE(std::string(page.begin(), page.end()).find("stored MD5"), std::string::npos);
}

TEST(Images, InfoShowsTheImageItsHashesPartitionsFileSystemsAndEachDisk) {
  const auto& s = sample_images();
  json j = parse(volrec({"info", s.e01, "--json"}));
  EXPECT_EQ(j["format"], "E01");
  EXPECT_EQ(j["stored_hashes"]["MD5"].get<std::string>().size(), 32u);
  EXPECT_EQ(j["stored_hashes"]["SHA1"].get<std::string>().size(), 40u);
  ASSERT_EQ(j["partitions"].size(), 2u);
  EXPECT_EQ(j["file_systems"][0]["type"], "FAT32");
  ASSERT_EQ(j["recorder_disks"].size(), 2u);
  EXPECT_EQ(j["recorder_disks"][1]["name"], s.e01 + "@2");
  ASSERT_EQ(j["disks"].size(), 2u);
  EXPECT_EQ(j["disks"][0]["layout"]["number"], 2);
  EXPECT_EQ(j["disks"][1]["layout"]["number"], 3);
  EXPECT_TRUE(j["problems"].empty());
  Result text = volrec({"info", s.e01 + "@2"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("MD5"), std::string::npos);
  EXPECT_NE(text.out.find("v2.0 (3), raw disk"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("Saba (2)"), std::string::npos) << text.out;
}

TEST(Images, FindAndExtractThroughImageAtN) {
  const auto& s = sample_images();
  expect_failure(volrec({"find", s.e01, "--channel", "1"}), 2, "@1 .. ");
  expect_failure(volrec({"find", s.e01 + "@3", "--channel", "1"}), 3, "holds 2 recorder disks");
  TempDir t;
  for (const auto& [n, source] : {std::pair<int, const char*>{1, "saba"}, {2, "v20.img"}}) {
    SCOPED_TRACE(source);
    const std::string image_disk = s.e01 + "@" + std::to_string(n);
    json got = parse(volrec({"find", image_disk, "--channel", "1", "--json"}))["recordings"];
    json want = parse(volrec({"find", disk(source), "--channel", "1", "--json"}))["recordings"];
    ASSERT_EQ(got.size(), want.size());
    ASSERT_FALSE(got.empty());
    for (size_t i = 0; i < got.size(); ++i) {
      const std::string g = got[i]["name"], w = want[i]["name"];
      EXPECT_EQ(g.substr(0, image_disk.size() + 2), image_disk + "//");
      EXPECT_EQ(g.substr(image_disk.size()), w.substr(disk(source).size()));
      EXPECT_EQ(got[i]["size"], want[i]["size"]);
    }
    const std::string out = t.file(std::string(source) + ".mpg"), ref = t.file(std::string(source) + ".ref.mpg");
    ASSERT_EQ(volrec({"extract", got[0]["name"], "-o", out}).status, 0);
    ASSERT_EQ(volrec({"extract", want[0]["name"], "-o", ref}).status, 0);
    EXPECT_TRUE(read_file(out) == read_file(ref));
    json m = check_manifest(out);
    const json& src = m["sources"][0];
    EXPECT_EQ(src["disk"], image_disk);
    EXPECT_EQ(src["image"]["format"], "E01");
    EXPECT_EQ(src["image"]["stored_hashes"]["MD5"].get<std::string>().size(), 32u);
    EXPECT_NE(src["image"]["partition"].get<std::string>().find(std::to_string(n) + ": "), std::string::npos);
    // What the search read inside the image is hashed there, and hashes as the same disk's
    // files do outside it.
    const json ref_manifest = check_manifest(ref);
    const json& plain = ref_manifest["sources"][0];
    ASSERT_EQ(src["files"].size(), plain["files"].size());
    ASSERT_FALSE(src["files"].empty());
    for (size_t i = 0; i < src["files"].size(); ++i) {
      const json &f = src["files"][i], &p = plain["files"][i];
      EXPECT_EQ(f["role"], p["role"]);
      EXPECT_EQ(f["sha256"], p["sha256"]) << f;
      EXPECT_EQ(f["bytes"], p["bytes"]);
      EXPECT_EQ(f.value("offset", json()), p.value("offset", json()));
      EXPECT_TRUE(f.value("in_image", false));
      EXPECT_FALSE(f.contains("note")) << f;
    }
  }
}

TEST(Images, VerifyRecomputesTheStoredHashes) {
  const auto& s = sample_images();
  Result ok = volrec({"verify", s.e01});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_NE(ok.out.find("verified: every stored hash matches"), std::string::npos) << ok.out;
  Result none = volrec({"verify", s.fat});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.out.find("stores no hash"), std::string::npos) << none.out;
  // One byte changed in the middle of the segment file: its chunk no longer matches.
  TempDir t;
  const std::string copy = t.file("case.E01");
  fs::copy_file(s.e01, copy);
  const uint64_t at = file_size(copy) / 2;
  set_byte(copy, at, static_cast<unsigned char>(get_byte(copy, at) ^ 0xFF));
  Result bad = volrec({"verify", copy, "--json"});
  EXPECT_EQ(bad.status, 1) << bad.err;
  json j = json::parse(bad.out);
  EXPECT_FALSE(j["verified"].get<bool>());
}

}  // namespace
}  // namespace volrec::test

namespace volrec::test {
namespace {

// ---- evidence: nothing silently wrong ---------------------------------------------------------

const char* const kCh1From = "2010-06-15T12:00:00";
const char* const kCh1To = "2010-06-15T12:00:30";

std::vector<std::string> export_args(const std::vector<std::string>& disks, const std::string& out,
                                     const char* from = kCh1From, const char* to = kCh1To) {
  std::vector<std::string> a = {"export"};
  a.insert(a.end(), disks.begin(), disks.end());
  a.insert(a.end(), {"--channel", "1", "--from", from, "--to", to, "-o", out});
  return a;
}

json manifest_at(const std::string& path) {
  const Bytes text = read_file(path);
  return json::parse(std::string(text.begin(), text.end()));
}

std::string first_name(const std::string& d) {
  return recordings_of(volrec({"find", d, "--channel", "1", "--json"}))[0]["name"];
}

// A VMDK renamed beside another of its old name is read from that other (its descriptor names
// it): the manifest names both files and says so, as info does.
TEST(Images, AVmdkReadFromAnotherFileSaysSoInTheManifest) {
  TempDir t;
  make_qemu_image(disk("v20.img"), t.file("first.vmdk"), "vmdk");
  fs::rename(t.file("first.vmdk"), t.file("renamed.vmdk"));
  make_qemu_image(disk("v20.img"), t.file("first.vmdk"), "vmdk");
  const std::string name = first_name(t.file("renamed.vmdk"));
  const Result x = volrec({"extract", name, "-o", t.file("one.mpg")});
  ASSERT_EQ(x.status, 0) << x.err;
  EXPECT_NE(x.err.find("names " + t.file("first.vmdk") + " as the file of its data"), std::string::npos) << x.err;
  const json image = check_manifest(t.file("one.mpg"))["sources"][0]["image"];
  EXPECT_EQ(image["segments"], json::array({t.file("renamed.vmdk"), t.file("first.vmdk")}));
  ASSERT_EQ(image["problems"].size(), 1u) << image;
  EXPECT_NE(image["problems"][0].get<std::string>().find("the media is read from that file"), std::string::npos);
  // The report lists it among its findings, and its page names both files.
  volrec({"report", t.file("renamed.vmdk"), "-o", t.file("case")});
  const json report = manifest_at(t.file("case/report.json"));
  EXPECT_NE(report["problems"].dump().find("image: the descriptor inside"), std::string::npos) << report["problems"];
  const Bytes page = read_file(t.file("case/index.html"));
  const std::string html(page.begin(), page.end());
  EXPECT_NE(html.find("image problem"), std::string::npos);
  EXPECT_NE(html.find("<br>file " + t.file("first.vmdk")), std::string::npos);
}

TEST(Extract, AtATimeStartsAtItsKeyFrame) {
  TempDir t;
  for (const char* d : kSampleDisks) {
    SCOPED_TRACE(d);
    const std::string out = t.file(std::string(d) + ".mpg");
    Result r = volrec({"extract", first_name(disk(d)), "-o", out, "--at", "2010-06-15T12:00:05"});
    ASSERT_EQ(r.status, 0) << r.err;
    json m = check_manifest(out);
    EXPECT_EQ(m["at"], "2010-06-15T12:00:05");
    const json& rec = m["recordings"][0];
    EXPECT_GT(rec["taken"]["from"].get<uint64_t>(), 0u);
    EXPECT_EQ(rec["taken"]["from"].get<uint64_t>() + rec["data_bytes"].get<uint64_t>(), rec["size"].get<uint64_t>());
    Bytes b = read_file(out);
    ASSERT_GE(b.size(), 4u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), (Bytes{0x00, 0x00, 0x01, 0xBA}));
    if (ffprobe_available()) {
      EXPECT_EQ(decoded_frames(out), 5 * 25);  // 12:00:05 to the recording's end
    }
    // Outside the recording (12:00:00 .. 12:00:10) no key frame is of that time: refused, and
    // nothing is written.
    for (const char* outside : {"2010-06-15T11:59:59", "2010-06-15T12:00:11"}) {
      const std::string none = t.file(std::string(d) + outside + ".mpg");
      expect_failure(volrec({"extract", first_name(disk(d)), "-o", none, "--at", outside}), 2, "lies outside");
      EXPECT_FALSE(fs::exists(none));
    }
  }
}

// A Saba disk whose first recording file is cut short (the index still gives its whole size),
// one whose first recording file cannot be read at all (a folder in its place), and one whose
// last recording file of channel 1 is gone.
struct DamagedSaba {
  TempDir t;
  std::string cut, unreadable, missing;
  DamagedSaba() {
    cut = t.file("cut");
    fs::copy(disk("saba"), cut, fs::copy_options::recursive);
    truncate_to(cut + "/vyd00000.mp4", 300000);
    unreadable = t.file("unreadable");
    fs::copy(disk("saba"), unreadable, fs::copy_options::recursive);
    fs::remove(unreadable + "/vyd00000.mp4");
    fs::create_directory(unreadable + "/vyd00000.mp4");
    missing = t.file("missing");
    fs::copy(disk("saba"), missing, fs::copy_options::recursive);
    fs::remove(missing + "/vyd00004.mp4");
  }
};

TEST(Export, ARecordingShortOfItsBytesMakesTheExportIncomplete) {
  DamagedSaba dmg;
  struct Case {
    std::string disk;
    const char *from, *to;
    std::vector<std::string> lacking;  // the names of the recordings that lack footage
  } cases[] = {
      // File 0 holds the first two recordings of channel 1; the third is whole.
      {dmg.cut, kCh1From, kCh1To, {"ch01_00000000000000001.mp4", "ch01_00000000000000102.mp4"}},
      {dmg.cut, "2010-06-15T12:00:03", "2010-06-15T12:00:06", {"ch01_00000000000000001.mp4"}},
      {dmg.unreadable, kCh1From, kCh1To, {"ch01_00000000000000001.mp4", "ch01_00000000000000102.mp4"}},
      {dmg.missing, kCh1From, kCh1To, {"ch01_00000000004000001.mp4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disk + " " + c.from);
    const std::string out = dmg.t.file("clip.mpg");
    std::vector<std::string> args = export_args({c.disk}, out, c.from, c.to);
    args.push_back("--force");
    Result r = volrec(args);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("incomplete"), std::string::npos) << r.err;
    json m = manifest_at(out + ".json");
    EXPECT_FALSE(m["complete"].get<bool>());
    std::vector<std::string> lacking;
    for (const auto& rec : m["recordings"]) {
      const std::string name = rec["name"];
      if (rec["complete"].get<bool>()) continue;
      lacking.push_back(name.substr(name.rfind('/') + 1));
      EXPECT_FALSE(rec["lacks"].get<std::string>().empty());
      // Each recording that lacks footage is named on stderr with what it lacks.
      EXPECT_NE(r.err.find(name + ": " + rec["lacks"].get<std::string>()), std::string::npos) << r.err;
    }
    EXPECT_EQ(lacking, c.lacking);
    EXPECT_EQ(m["output"]["bytes"].get<uint64_t>(), read_file(out).size());
    // find lists the same recordings as cut short, each named, and the list as incomplete.
    Result found = volrec({"find", c.disk, "--channel", "1", "--from", c.from, "--to", c.to, "--json"});
    EXPECT_EQ(found.status, 3) << found.err;
    EXPECT_NE(found.err.find("cannot be read whole"), std::string::npos) << found.err;
    const json listed = json::parse(found.out);
    EXPECT_FALSE(listed["complete"].get<bool>());
    std::vector<std::string> cut;
    for (const auto& rec : listed["recordings"]) {
      const std::string name = rec["name"];
      if (!rec["cut_short"].get<bool>()) continue;
      cut.push_back(name.substr(name.rfind('/') + 1));
      EXPECT_NE(found.err.find(name + " (" + std::to_string(rec["size"].get<uint32_t>()) +
                               " bytes) cannot be read to its last byte"),
                std::string::npos)
          << found.err;
    }
    EXPECT_EQ(cut, c.lacking);
    EXPECT_NE(volrec({"find", c.disk, "--channel", "1", "--from", c.from, "--to", c.to}).out.find("CUT SHORT"),
              std::string::npos);
    // The timeline marks the same recordings (at their start and their end) and is incomplete.
    Result tl = volrec({"timeline", c.disk, "--channel", "1", "--from", c.from, "--to", c.to, "--format", "jsonl",
                        "--live-only"});
    EXPECT_EQ(tl.status, 3) << tl.err;
    std::vector<std::string> marked;
    std::istringstream events(tl.out);
    for (std::string line; std::getline(events, line);) {
      const json e = json::parse(line);
      if (e.value("cut_short", false) && e["timestamp_desc"] == "recording start") {
        const std::string name = e["name"];
        marked.push_back(name.substr(name.rfind('/') + 1));
      }
    }
    EXPECT_EQ(marked, c.lacking);
  }
  // On a whole disk nothing is cut short and the list is complete.
  const json whole = parse(volrec({"find", disk("saba"), "--channel", "1", "--json"}));
  EXPECT_TRUE(whole["complete"].get<bool>());
  for (const auto& rec : whole["recordings"]) EXPECT_FALSE(rec["cut_short"].get<bool>());
}

// The window's stream ends at a recording it cannot open; the recordings after it are still
// on the disk, and each is streamed alone into the output, byte for byte what extract gives.
TEST(Export, RecordingsAfterOneTheStreamCannotOpenAreStreamedAlone) {
  TempDir t;
  const std::string d = saba_copy(t);
  fs::remove(d + "/vyd00001.mp4");  // the first recording of channel 2; the second is in file 3
  const std::string out = t.file("ch2.mpg");
  Result r = volrec({"export", d, "--channel", "2", "--from", kCh1From, "--to", kCh1To, "-o", out});
  EXPECT_EQ(r.status, 3) << r.err;
  json m = manifest_at(out + ".json");
  EXPECT_FALSE(m["complete"].get<bool>());
  ASSERT_EQ(m["recordings"].size(), 2u) << m.dump(1);
  const json &gone = m["recordings"][0], &after = m["recordings"][1];
  EXPECT_FALSE(gone["complete"].get<bool>());
  EXPECT_NE(r.err.find(gone["name"].get<std::string>() + ": "), std::string::npos) << r.err;
  EXPECT_TRUE(after["complete"].get<bool>()) << after.dump();
  EXPECT_TRUE(after["streamed_alone"].get<bool>());
  EXPECT_TRUE(after["whole"].get<bool>());
  const std::string alone = t.file("alone.mpg");
  ASSERT_EQ(volrec({"extract", after["name"], "-o", alone}).status, 0);
  EXPECT_EQ(read_file(out), read_file(alone));
  EXPECT_EQ(after["output_range"], json::array({0, read_file(alone).size()}));
  EXPECT_EQ(after["data_sha256"], manifest_at(alone + ".json")["output"]["sha256"]);
}

TEST(Extract, ARecordingShortOfItsBytesIsIncomplete) {
  DamagedSaba dmg;
  for (const std::string& d : {dmg.cut, dmg.unreadable}) {
    SCOPED_TRACE(d);
    const std::string out = dmg.t.file("one.mpg");
    Result r = volrec({"extract", d + "//ch01_00000000000000001.mp4", "-o", out, "--force"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("ch01_00000000000000001.mp4: "), std::string::npos) << r.err;
    json m = manifest_at(out + ".json");
    EXPECT_FALSE(m["complete"].get<bool>());
    EXPECT_FALSE(m["recordings"][0]["complete"].get<bool>());
  }
}

// A recording overwritten on the disk (zeros where its program stream was): extract and
// export write its bytes as they are and say that they are no program stream; a sound
// recording says nothing of the kind.
TEST(Extract, ARecordingThatIsNoProgramStreamIsSaidSo) {
  TempDir t;
  const std::string d = saba_copy(t);
  const std::string file = d + "/vyd00002.mp4";  // channel 3's only recording
  write_file(file, Bytes(file_size(file), 0));
  const std::string name = d + "//ch03_00000000002000003.mp4";
  const std::string out = t.file("zeros.mpg");
  Result r = volrec({"extract", name, "-o", out});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(name + ": its layout records program streams, but its bytes do not begin with a pack header"),
            std::string::npos)
      << r.err;
  const json m = manifest_at(out + ".json");
  EXPECT_TRUE(m["recordings"][0].contains("not_a_program_stream"));
  EXPECT_EQ(m["output"]["format"], "raw");
  const Bytes b = read_file(out);
  ASSERT_EQ(b.size(), 40 + file_size(file));
  EXPECT_EQ(Bytes(b.begin() + 40, b.end()), read_file(file));
  Result e = volrec({"export", d, "--channel", "3", "--from", "2010-06-15T12:00:00", "--to", "2010-06-15T13:00:00",
                     "-o", t.file("window.mpg")});
  EXPECT_EQ(e.status, 0) << e.err;
  EXPECT_NE(e.err.find(name + ": its layout records program streams"), std::string::npos) << e.err;
  EXPECT_TRUE(manifest_at(t.file("window.mpg.json"))["recordings"][0].contains("not_a_program_stream"));
  for (const char* sound : kSampleDisks) {
    const std::string one = t.file(std::string(sound) + ".mpg");
    json found = recordings_of(volrec({"find", disk(sound), "--channel", "3", "--json"}));
    Result s = volrec({"extract", found[0]["name"], "-o", one});
    EXPECT_EQ(s.err, "") << sound;
    EXPECT_FALSE(manifest_at(one + ".json")["recordings"][0].contains("not_a_program_stream")) << sound;
  }
}

// A recording file that delivers nothing (a pipe nobody writes to): --timeout ends the wait,
// the manifest says the stream stalled, and the status says the output is incomplete.
TEST(Export, TimeoutEndsAStalledStream) {
  TempDir t;
  const std::string d = saba_copy(t);
  fs::remove(d + "/vyd00000.mp4");
  ASSERT_EQ(mkfifo((d + "/vyd00000.mp4").c_str(), 0644), 0);
  const int keep = open((d + "/vyd00000.mp4").c_str(), O_RDWR);  // a writer that never writes
  ASSERT_GE(keep, 0);
  std::vector<std::string> args = export_args({d}, t.file("stall.mpg"));
  args.insert(args.end(), {"--timeout", "1"});
  Result r = volrec(args);
  close(keep);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("incomplete"), std::string::npos) << r.err;
  json m = manifest_at(t.file("stall.mpg.json"));
  EXPECT_TRUE(m["stalled"].get<bool>());
  EXPECT_FALSE(m["complete"].get<bool>());
}

TEST(Export, TheSameDiskTwiceIsAUsageError) {
  TempDir t;
  const std::string link = t.file("link");
  fs::create_directory_symlink(disk("saba"), link);
  for (const auto& second : {disk("saba") + "/", link, disk("saba") + "/."}) {
    SCOPED_TRACE(second);
    expect_failure(volrec(export_args({disk("saba"), second}, t.file("twice.mpg"))), 2, "same disk");
  }
  EXPECT_FALSE(fs::exists(t.file("twice.mpg")));
}

TEST(Export, ExistingOutputsAreKeptUnlessForced) {
  TempDir t;
  const std::string out = t.file("clip.mpg");
  write_file(out, std::string("evidence"));
  expect_failure(volrec(export_args({disk("saba")}, out)), 2, "--force");
  EXPECT_EQ(read_file(out), (Bytes{'e', 'v', 'i', 'd', 'e', 'n', 'c', 'e'}));
  EXPECT_FALSE(fs::exists(out + ".json"));
  const std::string other = t.file("other.mpg");
  write_file(other + ".json", std::string("{}"));  // only the manifest exists
  expect_failure(volrec(export_args({disk("saba")}, other)), 2, "manifest");
  EXPECT_FALSE(fs::exists(other));
  std::vector<std::string> forced = export_args({disk("saba")}, out);
  forced.push_back("--force");
  ASSERT_EQ(volrec(forced).status, 0);
  check_manifest(out);
}

TEST(Export, StreamToStandardOutputWithTheManifestElsewhere) {
  TempDir t;
  expect_failure(volrec(export_args({disk("saba")}, "-")), 2, "--manifest");
  std::vector<std::string> args = export_args({disk("saba")}, "-");
  args.insert(args.end(), {"--manifest", t.file("m.json")});
  std::vector<std::string> with_json = args;
  with_json.push_back("--json");
  expect_failure(volrec(with_json), 2, "--json");
  Result r = volrec(args);
  ASSERT_EQ(r.status, 0) << r.err;
  json m = manifest_at(t.file("m.json"));
  EXPECT_EQ(m["output"]["file"], "-");
  EXPECT_EQ(m["output"]["bytes"].get<uint64_t>(), r.out.size());
  EXPECT_EQ(m["output"]["sha256"], sha256_hex(Bytes(r.out.begin(), r.out.end())));
  EXPECT_TRUE(m["complete"].get<bool>());
}

TEST(Coverage, FindAndExportNameEveryGapInTheWindow) {
  TempDir t;
  struct Case {
    int channel;
    const char *from, *to;
    json gaps;  // [from, to] pairs
  } cases[] = {
      {1, "2010-06-15T12:00:25", "2010-06-15T12:10:00", json::array({json::array({"2010-06-15T12:00:30", "2010-06-15T12:10:00"})})},
      {1, "2010-06-15T11:59:00", "2010-06-15T12:00:30", json::array({json::array({"2010-06-15T11:59:00", "2010-06-15T12:00:00"})})},
      {1, "2010-06-15T12:00:05", "2010-06-15T12:00:25", json::array()},
      // Channel 3 recorded 12:05:00-12:05:10 only.
      {3, "2010-06-15T12:04:00", "2010-06-15T12:06:00",
       json::array({json::array({"2010-06-15T12:04:00", "2010-06-15T12:05:00"}),
                    json::array({"2010-06-15T12:05:10", "2010-06-15T12:06:00"})})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.channel) + " " + c.from);
    const std::string ch = std::to_string(c.channel);
    json found = parse(volrec({"find", disk("saba"), "--channel", ch, "--from", c.from, "--to", c.to, "--json"}));
    json gaps = json::array();
    for (const auto& g : found["gaps"]) gaps.push_back(json::array({g["from"], g["to"]}));
    EXPECT_EQ(gaps, c.gaps);
    Result text = volrec({"find", disk("saba"), "--channel", ch, "--from", c.from, "--to", c.to});
    for (const auto& g : c.gaps)
      EXPECT_NE(text.out.find("gap " + g[0].get<std::string>() + " .. " + g[1].get<std::string>()), std::string::npos) << text.out;
    const std::string out = t.file("gap" + ch + c.from + ".mpg");
    json m = parse(volrec({"export", disk("saba"), "--channel", ch, "--from", c.from, "--to", c.to, "-o", out, "--json"}));
    EXPECT_EQ(m["gaps"], found["gaps"]);
  }
  // No recording at all in the window: one gap, and export has nothing to give.
  Result empty = volrec({"find", disk("saba"), "--channel", "1", "--from", "2010-06-15T13:00:00", "--to",
                         "2010-06-15T14:00:00", "--json"});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(json::parse(empty.out)["gaps"].size(), 1u);
  expect_failure(volrec(export_args({disk("saba")}, t.file("none.mpg"), "2010-06-15T13:00:00", "2010-06-15T14:00:00")),
                 1, "nothing recorded");
}

TEST(Manifest, NamesAndHashesItsSourcesAndCarriesTheCaseNotes) {
  TempDir t;
  const std::string out = t.file("clip.mpg");
  std::vector<std::string> args = export_args({disk("saba"), disk("v20"), disk("v20.img")}, out);
  args.insert(args.end(), {"--case", "2026-117", "--examiner", "J. Doe", "--note", "exhibit 4, \"DVR\""});
  ASSERT_EQ(volrec(args).status, 0);
  json m = check_manifest(out);
  EXPECT_EQ(m["case"], "2026-117");
  EXPECT_EQ(m["examiner"], "J. Doe");
  EXPECT_EQ(m["note"], "exhibit 4, \"DVR\"");
  ASSERT_EQ(m["sources"].size(), 3u);
  auto roles = [](const json& src) {
    std::vector<std::string> r;
    for (const auto& f : src["files"]) r.push_back(f["role"]);
    return r;
  };
  EXPECT_EQ(roles(m["sources"][0]), (std::vector<std::string>{"index copy 1", "index copy 2"}));
  const std::vector<std::string> v20_roles = {"disk information copy 1", "disk information copy 2",
                                              "index database copy 1", "index database copy 2"};
  EXPECT_EQ(roles(m["sources"][1]), v20_roles);
  EXPECT_EQ(roles(m["sources"][2]), v20_roles);
  for (const auto& src : m["sources"]) {
    for (const auto& f : src["files"]) {
      SCOPED_TRACE(f.dump());
      Bytes b;
      if (f.contains("offset")) {  // a region of the image: only it is read
        const uint64_t at = f["offset"], n = f["length"];
        ASSERT_LE(at + n, file_size(f["path"]));
        b.resize(n);
        const int fd = open(f["path"].get<std::string>().c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(pread(fd, b.data(), n, static_cast<off_t>(at)), static_cast<ssize_t>(n));
        close(fd);
      } else {
        b = read_file(f["path"]);
      }
      EXPECT_EQ(f["bytes"].get<uint64_t>(), b.size());
      EXPECT_EQ(f["sha256"], sha256_hex(b));
    }
  }
  // The image's database copies as their heads size them, where the disk information puts them.
  EXPECT_EQ(m["sources"][2]["files"][3]["offset"], 0x5200000);
  json x = parse(volrec({"extract", first_name(disk("saba")), "-o", t.file("one.mpg"), "--case", "c1", "--json"}));
  EXPECT_EQ(x["case"], "c1");
  EXPECT_EQ(roles(x["sources"][0]), (std::vector<std::string>{"index copy 1", "index copy 2"}));
}

// A raw image cut past its index copies, before the file area (the searches would find
// nothing, the log still reads), and a Saba folder whose first recording file is cut short.
TEST(Info, ADiskCutShortIsSaidSoAndNotSound) {
  DamagedSaba dmg;
  const std::string img = dmg.t.file("cut.img");
  fs::copy_file(disk("v20.img"), img);
  truncate_to(img, 0x5800000);
  struct Case {
    std::string disk, what;
  } cases[] = {{img, "the file area at 0x6000000 lies past the end"},
               {dmg.cut, "recording file 0 cannot be read to the last byte of " + dmg.cut +
                             "//ch01_00000000000000102.mp4"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disk);
    Result info = volrec({"info", c.disk, "--json"});
    expect_failure(info, 3, "cut short");
    json j = json::parse(info.out);
    EXPECT_TRUE(j["extent"]["cut_short"].get<bool>());
    EXPECT_NE(j["extent"]["past_end"].dump().find(c.what), std::string::npos) << j["extent"].dump();
    Result text = volrec({"info", c.disk});
    EXPECT_NE(text.out.find("CUT SHORT"), std::string::npos) << text.out;
    Result check = volrec({"check", c.disk});
    expect_failure(check, 1, "cut short");
    EXPECT_NE(check.out.find("NOT SOUND"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find(c.what), std::string::npos) << check.out;
  }
  EXPECT_EQ(json::parse(volrec({"info", img, "--json"}).out)["extent"]["size"], 0x5800000);
  // The same cut disk as a split image: a disk inside an image is no file of its own, and its
  // extent is what the image holds of it.
  make_split(img, dmg.t.file("cut"), 16 << 20);
  json in_image = json::parse(volrec({"info", dmg.t.file("cut.001"), "--json"}).out);
  EXPECT_TRUE(in_image["disks"][0]["extent"]["cut_short"].get<bool>()) << in_image["disks"][0]["extent"].dump();
  EXPECT_EQ(in_image["disks"][0]["extent"]["size"], 0x5800000);
  expect_failure(volrec({"check", dmg.t.file("cut.001")}), 1, "cut short");
  // Its searches find less: find and export say why instead of reporting an empty window.
  expect_failure(volrec({"find", img, "--channel", "1"}), 3, "cut short");
  expect_failure(volrec(export_args({img}, dmg.t.file("img.mpg"))), 3, "cut short");
  Result both = volrec(export_args({img, disk("saba")}, dmg.t.file("both.mpg")));
  EXPECT_EQ(both.status, 3) << both.err;
  EXPECT_FALSE(manifest_at(dmg.t.file("both.mpg.json"))["disks_cut_short"].empty());
  // The whole disks hold all they name.
  for (const char* d : kSampleDisks) {
    json whole = parse(volrec({"info", disk(d), "--json"}));
    EXPECT_FALSE(whole["extent"]["cut_short"].get<bool>()) << d;
  }
}

TEST(Info, ADamagedDiskIsDescribedWithWhatCannotBeRead) {
  TempDir t;
  const std::string d = saba_copy(t);
  for (const char* f : {"index00.bin", "index01.bin"})
    set_byte(d + "/" + f, 100, get_byte(d + "/" + f, 100) ^ 0xFF);
  truncate_to(d + "/logMainFile.bin", 10);
  Result r = volrec({"info", d, "--json"});
  expect_failure(r, 3, "cannot be read");
  json j = json::parse(r.out);
  EXPECT_FALSE(j["index"]["sound"].get<bool>());
  EXPECT_EQ(j["index"]["copies"][0]["state"], "damaged");
  EXPECT_NE(j["channels_error"].get<std::string>().find("damaged"), std::string::npos);
  EXPECT_TRUE(j["log"].contains("error")) << j["log"].dump();
  // The searches refused by a failing check point to the scan that reads the disk without it.
  expect_failure(volrec({"find", d, "--channel", "1"}), 3,
                 "(error 6); `volrec recover` reads what is still on the disk without what fails its check");
  const std::string log_only = t.file("log_only");
  fs::copy(disk("saba"), log_only, fs::copy_options::recursive);
  set_byte(log_only + "/logMainFile.bin", 5000, get_byte(log_only + "/logMainFile.bin", 5000) ^ 0xFF);
  expect_failure(volrec({"logs", log_only}), 3, "`volrec recover` reads what is still on the disk");
}

// A v2.0 folder whose index names a block that cannot be read: find lists what it can and
// names the block, whether it is missing, a pipe or a folder in its place, or cut short; when
// every block of a channel is gone it says so rather than that the window is empty.
TEST(Find, BlocksTheIndexNamesButCannotBeReadAreNamed) {
  struct Case {
    const char* damage, *reason, *words;
  } cases[] = {{"missing", "block-missing", "which is missing"},
               {"pipe", "block-not-a-file", "which is not a file"},
               {"folder", "block-not-a-file", "which is not a file"},
               {"short", "file-record-unreadable", "whose file record at offset 0x300000 cannot be read"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damage);
    TempDir t;
    const std::string d = t.file("v20");
    fs::copy(disk("v20"), d, fs::copy_options::recursive);
    // Block 4 holds channel 1's last recording.
    const std::string block = d + "/vyd00004.mp4";
    const std::string damage = c.damage;
    if (damage == "short") {
      truncate_to(block, 1000);
    } else {
      fs::remove(block);
      if (damage == "pipe") {
        ASSERT_EQ(mkfifo(block.c_str(), 0600), 0);
      }
      if (damage == "folder") fs::create_directory(block);
    }
    const std::string named = "block 4 (" + d + "//vyd00004.mp4), " + c.words;
    Result text = volrec({"find", d, "--channel", "1"});
    EXPECT_EQ(text.status, 3) << text.err;
    EXPECT_EQ(lines(text.out), 3u) << text.out;  // the heading and the two recordings of block 0
    EXPECT_NE(text.err.find(named), std::string::npos) << text.err;
    EXPECT_NE(text.err.find("the list is incomplete: the index names 1 block that could not be read"),
              std::string::npos)
        << text.err;
    Result r = volrec({"find", d, "--channel", "1", "--json"});
    EXPECT_EQ(r.status, 3) << r.err;
    const json j = json::parse(r.out);
    EXPECT_EQ(j["recordings"].size(), 2u);
    EXPECT_FALSE(j["complete"].get<bool>());
    EXPECT_EQ(j["search_lacks"]["total"], 1);
    ASSERT_EQ(j["search_lacks"]["items"].size(), 1u);
    const json& lack = j["search_lacks"]["items"][0];
    EXPECT_EQ(lack["reason"], c.reason);
    EXPECT_EQ(lack["path"], d + "//vyd00004.mp4");
    EXPECT_EQ(lack["file"], 4);
    EXPECT_EQ(lack["channel"], 1);
    // The other channels lack nothing.
    const json whole = parse(volrec({"find", d, "--channel", "2", "--json"}));
    EXPECT_TRUE(whole["complete"].get<bool>());
    EXPECT_EQ(whole["search_lacks"]["total"], 0);
  }
  TempDir t;
  const std::string d = t.file("v20");
  fs::copy(disk("v20"), d, fs::copy_options::recursive);
  fs::remove(d + "/vyd00002.mp4");  // channel 3's only block
  Result gone = volrec({"find", d, "--channel", "3"});
  EXPECT_EQ(gone.status, 3) << gone.err;
  EXPECT_NE(gone.err.find("no recordings of channel 3 could be read in the window: the index names 1 block "
                          "that could not be read"),
            std::string::npos)
      << gone.err;
  EXPECT_EQ(gone.err.find("in the window\n"), std::string::npos) << gone.err;

  // A block cut before its records: find points to recover, which gives the footage still
  // there, of the block's channel, and extract writes it byte for byte.
  const std::string cut = t.file("cut");
  fs::copy(disk("v20"), cut, fs::copy_options::recursive);
  truncate_to(cut + "/vyd00004.mp4", 300000);
  EXPECT_NE(volrec({"find", cut, "--channel", "1"}).err.find("`volrec recover` reads the footage left in it"),
            std::string::npos);
  const json rec = parse(volrec({"recover", cut, "--channel", "1", "--json"}));
  ASSERT_EQ(rec["recordings"].size(), 1u) << rec.dump();
  const json& item = rec["recordings"][0];
  EXPECT_EQ(item["found"], "block-without-records");
  EXPECT_EQ(item["channel"], 1);
  EXPECT_EQ(item["data_start"], 0);
  const std::string out = t.file("cut.mpg");
  parse(volrec({"extract", item["name"], "-o", out, "--json"}));
  EXPECT_EQ(read_file(out), read_at(cut + "/vyd00004.mp4", 0, item["data_end"].get<uint64_t>()));
}

// Every command that searches recordings names what the index names but could not be read,
// and exits 3: the sample v20 folder without block 4 (channel 1's last recording).
TEST(Find, EveryCommandThatSearchesNamesWhatItCouldNotRead) {
  TempDir t;
  const std::string d = t.file("v20");
  fs::copy(disk("v20"), d, fs::copy_options::recursive);
  fs::remove(d + "/vyd00004.mp4");
  const std::string named = "the index names block 4 (" + d + "//vyd00004.mp4), which is missing";
  auto expect_named = [&](const Result& r, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
  };
  // check keeps its verdict on the index database and adds what its blocks lack.
  Result check = volrec({"check", d});
  expect_named(check, "check");
  EXPECT_EQ(check.out.rfind(d + ": sound; index database ", 0), 0u) << check.out;
  EXPECT_NE(check.out.find(d + ": the index names 1 block that cannot be read:\n  " + d + ", channel 1: " + named),
            std::string::npos)
      << check.out;
  const json checked = json::parse(volrec({"check", d, "--json"}).out);
  EXPECT_TRUE(checked["sound"].get<bool>());
  EXPECT_EQ(checked["search_lacks"]["total"], 1);
  Result info = volrec({"info", d});
  EXPECT_EQ(info.status, 3) << info.err;
  EXPECT_NE(info.out.find(named), std::string::npos) << info.out;
  expect_named(volrec({"timeline", d}), "timeline");
  const std::string out = t.file("ch1.mpg");
  expect_named(volrec(export_args({d}, out)), "export");
  const json m = manifest_at(out + ".json");
  EXPECT_FALSE(m["complete"].get<bool>());
  EXPECT_EQ(m["search_lacks"]["items"][0]["path"], d + "//vyd00004.mp4");
  expect_named(volrec({"extract", d + "//ch01_00000000004000001.mp4", "-o", t.file("one.mpg")}), "extract");
  // A recording that could be read is extracted whole, whatever the others lack.
  EXPECT_EQ(volrec({"extract", d + "//ch01_00000000000000001.mp4", "-o", t.file("first.mpg")}).status, 0);
  Result report = volrec({"report", d, "-o", t.file("report")});
  expect_named(report, "report");
  const json rj = manifest_at(t.file("report") + "/report.json");
  EXPECT_EQ(rj["disks"][0]["search_lacks"]["total"], 1);
  EXPECT_NE(rj["problems"].dump().find("vyd00004.mp4"), std::string::npos);
  const Bytes page = read_file(t.file("report") + "/index.html");
  EXPECT_NE(std::string(page.begin(), page.end()).find("<li>" + d + ": not read: channel 1: " + named),
            std::string::npos);  // among the findings at the top of the page
  // The sound disk lacks nothing.
  for (const char* sound : kSampleDisks) {
    SCOPED_TRACE(sound);
    EXPECT_EQ(volrec({"check", disk(sound)}).status, 0);
    EXPECT_EQ(parse(volrec({"info", disk(sound), "--json"}))["search_lacks"]["total"], 0);
  }
}

// Byte edits of the sample Saba log: what the log search passes over is named by every command
// that reads the log, which exits 3, while the entries it gives stay as they were.
TEST(Logs, WhatTheLogSearchPassedOverIsNamed) {
  TempDir t;
  struct Case {
    const char* name;
    std::function<void(const std::string&)> damage;  // of logMainFile.bin
    size_t entries;                                   // `logs` lists
    std::string told;                                 // on stderr, after "DISK: main log block 0 (FILE): "
    const char* reason;
  } cases[] = {
      {"the third entry's major type set to 0",
       [](const std::string& f) { write_at(f, 8012 + 48 * 2 + 12, Bytes{0, 0}); }, 4,
       "its entries end at offset 0x1fac, an entry of major type 0 dated 2010-06-15T12:00:05; 192 bytes of entries "
       "after it were not read; a window starting after 2010-06-15T12:00:05 reads them",
       "entries-after-end"},
      {"the store cut inside its fourth entry", [](const std::string& f) { writers::truncate_to(f, 8200); }, 6,
       "the store ends inside an entry at offset 0x1fdc dated 2010-06-15T12:00:12: only its first 44 bytes are there, the rest of it is missing",
       "store-ends-inside-entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string d = t.file(std::string("saba-") + std::to_string(&c - cases));
    fs::copy(disk("saba"), d, fs::copy_options::recursive);
    c.damage(d + "/logMainFile.bin");
    const std::string named = d + ": main log block 0 (" + d + "/logMainFile.bin): " + c.told;
    auto expect_named = [&](const Result& r, const char* what) {
      SCOPED_TRACE(what);
      EXPECT_EQ(r.status, 3) << r.err;
      EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
    };
    const Result text = volrec({"logs", d});
    expect_named(text, "logs");
    EXPECT_NE(text.err.find("the log was not read whole: 1 passed over"), std::string::npos) << text.err;
    EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), static_cast<long>(c.entries) + 1) << text.out;
    const Result as_json = volrec({"logs", d, "--json"});
    expect_named(as_json, "logs --json");
    const json j = json::parse(as_json.out);
    EXPECT_FALSE(j["complete"].get<bool>());
    EXPECT_EQ(j["entries"].size(), c.entries);
    EXPECT_EQ(j["log_lacks"]["total"], 1);
    ASSERT_EQ(j["log_lacks"]["items"].size(), 1u);
    EXPECT_EQ(j["log_lacks"]["items"][0]["reason"], c.reason);
    EXPECT_EQ(j["log_lacks"]["items"][0]["store"], "main");
    const Result csv = volrec({"logs", d, "--csv"});
    expect_named(csv, "logs --csv");
    EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), static_cast<long>(c.entries) + 1);
    expect_named(volrec({"timeline", d}), "timeline");
    const Result info = volrec({"info", d, "--json"});
    expect_named(info, "info");
    EXPECT_EQ(json::parse(info.out)["log_lacks"]["items"][0]["reason"], c.reason);
    const std::string report = t.file(std::string("report-") + std::to_string(&c - cases));
    expect_named(volrec({"report", d, "-o", report}), "report");
    const json rj = manifest_at(report + "/report.json");
    EXPECT_EQ(rj["disks"][0]["log_lacks"]["total"], 1);
    EXPECT_NE(rj["problems"].dump().find("log not read: "), std::string::npos);
    EXPECT_EQ(rj["problems"].dump().find("log not read: " + d), std::string::npos);  // named once
  }
  // A window starting after the entry the block's entries end at reads the rest, lacking nothing.
  const std::string d = t.file("saba-0");
  const Result after = volrec({"logs", d, "--from", "2010-06-15T12:00:06", "--to", "2010-06-15T13:00:00"});
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.err, "");
  // The sound disks lack nothing.
  for (const char* sound : kSampleDisks) {
    SCOPED_TRACE(sound);
    const Result r = volrec({"logs", disk(sound)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(parse(volrec({"info", disk(sound), "--json"}))["log_lacks"]["total"], 0);
  }
}

TEST(Logs, ModesTypeNamesAndCsv) {
  const std::string d = disk("saba");
  struct Case {
    std::vector<std::string> args;
    size_t entries;
  } cases[] = {
      {{"--mode", "0", "--major", "3", "--from", "2010-06-15T12:00:00", "--to", "2010-06-15T12:00:01"}, 9},
      {{"--mode", "1", "--major", "3", "--from", "2010-06-15T12:00:00", "--to", "2010-06-15T12:00:01"}, 4},
      {{"--mode", "2", "--major", "3", "--from", "2010-06-15T12:00:00", "--to", "2010-06-15T12:00:30"}, 4},
      {{"--mode", "3", "--major", "3", "--from", "2010-06-15T12:00:00", "--to", "2010-06-15T12:00:30"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = {"logs", d, "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(parse(volrec(args)).size(), c.entries);
  }
  json all = parse(volrec({"logs", d, "--json"}));
  for (const auto& e : all) {
    static const std::map<int, std::string> kFamily = {{1, "alarm"}, {2, "exception"}, {3, "operation"}, {4, "information"}};
    EXPECT_EQ(e["minor_name"], kFamily.at(e["major"].get<int>())) << e.dump();
  }
  Result text = volrec({"logs", d});
  EXPECT_NE(text.out.find(all[0]["minor_hex"].get<std::string>() + " (information)"), std::string::npos) << text.out;
  Result csv = volrec({"logs", d, "--csv"});
  EXPECT_EQ(csv.status, 0);
  EXPECT_EQ(csv.out.rfind("time,major,major_name,minor,minor_hex,minor_name,", 0), 0u) << csv.out;
  EXPECT_EQ(lines(csv.out), 10u);
}

// --csv of a single result: key,value lines of the manifest's members.
TEST(Csv, ExportAndExtractGiveTheManifestAsKeyValueLines) {
  TempDir t;
  std::vector<std::string> ex = export_args({disk("saba")}, t.file("e.mpg"));
  ex.push_back("--csv");
  std::vector<std::string> one = {"extract", first_name(disk("saba")), "-o", t.file("x.mpg"), "--csv"};
  for (const auto& args : {ex, one}) {
    SCOPED_TRACE(args[0]);
    Result r = volrec(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("key,value\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\ncomplete,true\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nrecordings.0.name,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nsources.0.files.0.sha256,"), std::string::npos) << r.out;
  }
}

TEST(Cli, AnUnknownSubcommandIsNamed) {
  expect_failure(volrec({"bogus"}), 2, "unknown subcommand 'bogus'");
  Result text = volrec({"find", disk("saba"), "--channel", "1"});
  EXPECT_NE(text.out.find("TYPE"), std::string::npos) << text.out;
}

// The progress bar is drawn on a terminal (and nowhere else): the tool runs on a
// pseudo-terminal and its output there holds the bar's redrawn line.
TEST(Progress, DrawnOnATerminal) {
  TempDir t;
  const std::string out = t.file("tty.mpg");
  std::vector<std::string> argv = export_args({disk("saba")}, out);
  argv.insert(argv.begin(), VOLREC_TOOL);
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  std::string seen;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child has gone
    seen.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
  EXPECT_NE(seen.find("\rexport ["), std::string::npos) << seen;
  EXPECT_NE(seen.find("100%"), std::string::npos) << seen;
  EXPECT_NE(seen.find("\r\033[K"), std::string::npos) << seen;  // cleared at the end
  // Not on a pipe: the other tests' stderr holds no bar.
  Result piped = volrec(export_args({disk("saba")}, t.file("pipe.mpg")));
  EXPECT_EQ(piped.err.find('\r'), std::string::npos);
}

}  // namespace
}  // namespace volrec::test
