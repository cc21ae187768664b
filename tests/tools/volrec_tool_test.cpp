// End-to-end tests of the volrec tool: the built program runs on the sample disks that
// `volrec sample` writes (once per test run, see tools.cmake) and on damaged copies of them:
// a Saba folder, a v2.0 folder and a v2.0 raw disk image holding the same recordings and log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/fs.h"

extern char** environ;

namespace volrec::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Result {
  int status = -1;
  std::string out, err;
};

// Runs a program (the tool, or ffprobe) with stdout and stderr kept apart.
Result run(std::vector<std::string> argv) {
  TempDir io;
  const std::string out = io.file("out"), err = io.file("err");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  Result r;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) == 0) {
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&fa);
  auto text = [](const std::string& p) {
    Bytes b = read_file(p);
    return std::string(b.begin(), b.end());
  };
  r.out = text(out);
  r.err = text(err);
  return r;
}

Result volrec(std::vector<std::string> args) {
  args.insert(args.begin(), VOLREC_TOOL);
  return run(args);
}

size_t lines(const std::string& s) {
  size_t n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

// The failure contract: the status, and exactly one line on stderr naming the reason.
void expect_failure(const Result& r, int status, const std::string& reason) {
  EXPECT_EQ(r.status, status) << r.err;
  EXPECT_EQ(lines(r.err), 1u) << r.err;
  EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
}

bool ffprobe_available() {
  static const bool ok = run({"ffprobe", "-version"}).status == 0;
  return ok;
}

// The sample disks: those of the CTest fixture, or written here when the binary runs alone.
const std::string& sample() {
  static const std::string dir = [] {
    const char* env = std::getenv("VOLREC_SAMPLE_DIR");
    if (env && fs::exists(fs::path(env) / "v20.img")) return std::string(env);
    static TempDir own;
    Result r = volrec({"sample", own.path()});
    if (r.status != 0) throw std::runtime_error("volrec sample failed: " + r.err);
    return own.path();
  }();
  return dir;
}

std::string disk(const std::string& name) { return sample() + "/" + name; }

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

json parse(const Result& r) {
  EXPECT_EQ(r.status, 0) << r.err;
  return json::parse(r.out);  // throws (and fails the test) on anything but JSON
}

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
  for (const char* sub : {"info", "check", "find", "logs", "extract", "export", "sample"}) {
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    expect_failure(volrec(c.args), 3, c.reason);
  }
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
    EXPECT_EQ(lines(text.out), 3u) << text.out;
    EXPECT_NE(text.out.find("2010-06-15T12:00:10"), std::string::npos);
    json j = parse(volrec({"find", disk(d), "--channel", "1", "--json"}));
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
    json typed = parse(volrec({"find", disk(d), "--channel", "1", "--type", "2", "--json"}));
    ASSERT_EQ(typed.size(), 1u);
    EXPECT_EQ(typed[0]["type"], 2);
    json late = parse(volrec({"find", disk(d), "--channel", "1", "--from", "2010-06-15T12:00:15",
                              "--json"}));
    ASSERT_EQ(late.size(), 2u);
    EXPECT_EQ(late[0]["start"], "2010-06-15T12:00:10");
    // Shorter forms of a time: a date alone is midnight, a time without seconds is :00.
    json day = parse(volrec({"find", disk(d), "--channel", "1", "--from", "2010-06-15", "--to",
                             "2010-06-15 12:01", "--json"}));
    EXPECT_EQ(day.size(), 3u);
    json first = parse(volrec({"find", disk(d), "--channel", "1", "--from", "2010-06-15T12:00",
                               "--to", "2010-06-15T12:00:05", "--json"}));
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
    json two = parse(volrec({"find", disk(d), "--channel", "2", "--json"}));
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[1]["start"], "2010-06-15T12:00:10");
    EXPECT_EQ(two[1]["end"], "2010-06-15T12:00:20");
    json three = parse(volrec({"find", disk(d), "--channel", "3", "--type", "5", "--json"}));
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
  EXPECT_EQ(json::parse(j.out), json::array());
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
    json found = parse(volrec({"find", disk(d), "--channel", "1", "--json"}));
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
// the v2.0 image recorded the same times.
TEST(Export, AcrossDisksInTheStreamsOrder) {
  TempDir t;
  const std::string saba = disk("saba"), image = disk("v20.img");
  const std::string out = t.file("two.mpg");
  json m = parse(volrec({"export", saba, image, "--channel", "2", "--from",
                         "2010-06-15T12:00:00", "--to", "2010-06-15T12:00:30", "-o", out,
                         "--json"}));
  check_manifest(out);
  EXPECT_EQ(m["sources"].size(), 2u);
  // Equal start times: the later disk's recording comes first.
  std::vector<std::string> order;
  for (const auto& r : m["recordings"]) order.push_back(r["disk"]);
  EXPECT_EQ(order, (std::vector<std::string>{image, saba, image, saba}));
  uint64_t sum = 0;
  for (const auto& r : m["recordings"]) sum += r["data_bytes"].get<uint64_t>();
  EXPECT_EQ(sum, m["output"]["bytes"].get<uint64_t>());
  json raw = parse(volrec({"export", saba, image, "--channel", "2", "--from",
                           "2010-06-15T12:00:00", "--to", "2010-06-15T12:00:30", "-o",
                           t.file("two.raw"), "--raw", "--json"}));
  EXPECT_EQ(raw["output"]["bytes"].get<uint64_t>(), sum + 4 * 40);  // a header per recording
  EXPECT_EQ(raw["recordings"][1]["header_at"], raw["recordings"][0]["output_range"][1]);
  expect_failure(volrec({"export", disk("saba"), "--channel", "1", "--from", "2011-01-01T00:00:00",
                         "--to", "2011-01-02T00:00:00", "-o", t.file("none.mpg")}),
                 1, "nothing recorded");
}

// Both v2.0 forms and the Saba disk at once: each recording is cut at the same key frames
// whatever layout holds it, and the clip plays through all three.
TEST(Export, AcrossTheSabaAndBothV20Disks) {
  TempDir t;
  const std::string out = t.file("three.mpg");
  json m = parse(volrec({"export", disk("saba"), disk("v20"), disk("v20.img"), "--channel", "1",
                         "--from", "2010-06-15T12:00:03", "--to", "2010-06-15T12:00:06", "-o",
                         out, "--json"}));
  check_manifest(out);
  ASSERT_EQ(m["recordings"].size(), 3u);
  std::vector<std::string> order;
  for (const auto& r : m["recordings"]) {
    order.push_back(r["disk"]);
    EXPECT_FALSE(r["whole"].get<bool>());
    EXPECT_EQ(r["data_bytes"], m["recordings"][0]["data_bytes"]);
  }
  EXPECT_EQ(order, (std::vector<std::string>{disk("v20.img"), disk("v20"), disk("saba")}));
  if (ffprobe_available()) {
    EXPECT_EQ(decoded_frames(out), 3 * 4 * 25);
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
  json found = parse(volrec({"find", d, "--channel", "1", "--json"}));
  ASSERT_EQ(found.size(), 3u);
  const std::string name = found[0]["name"];
  EXPECT_EQ(name.rfind(d + "//", 0), 0u) << name;
  Result r = volrec({"extract", name, "-o", t.file("x.mpg")});
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
}  // namespace volrec::test
