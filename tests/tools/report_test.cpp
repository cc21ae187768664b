// End-to-end tests of `volrec report` and `volrec timeline` on the sample disks and on
// damaged copies of them. The page's rendering in a browser and report.json against its
// schema are checked by report_page_test.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/fs.h"
#include "writers/index_builder.h"
#include "writers/log_builders.h"
#include "writers/media_ffmpeg.h"
#include "writers/saba_index_builder.h"
#include "writers/stream_disk_builder.h"
#include "tools/tool_runner.h"

namespace volrec::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json read_json(const std::string& path) {
  const Bytes b = read_file(path);
  return json::parse(std::string(b.begin(), b.end()));
}

std::string read_text(const std::string& path) {
  const Bytes b = read_file(path);
  return std::string(b.begin(), b.end());
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool real_video() {
  return read_text(disk("VOLREC-SAMPLE.txt")).find("MPEG-2 video") != std::string::npos;
}

std::vector<std::string> problems_of(const json& report) {
  std::vector<std::string> out;
  for (const auto& p : report["problems"]) out.push_back(p["what"]);
  return out;
}

bool mentions(const std::vector<std::string>& lines, const std::string& what) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(what) != std::string::npos; });
}

TEST(Report, SampleDisksPageRecordAndThumbnails) {
  TempDir t;
  const std::string out = t.file("case");
  Result r = volrec({"report", disk("saba"), disk("v20"), disk("v20.img"), "-o", out,
                     "--thumbnails", "4"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json j = read_json(out + "/report.json");
  EXPECT_EQ(j["problems"], json::array());
  ASSERT_EQ(j["disks"].size(), 3u);
  std::vector<std::vector<std::string>> hashes;  // per disk, every recording's digest
  size_t recordings = 0, lanes = 0;
  for (const auto& d : j["disks"]) {
    SCOPED_TRACE(d["disk"].get<std::string>());
    EXPECT_TRUE(d["sound"].get<bool>());
    EXPECT_GT(d["size"].get<uint64_t>(), 0u);
    ASSERT_FALSE(d["sources"].empty());
    for (const auto& s : d["sources"]) EXPECT_EQ(s["sha256"].get<std::string>().size(), 64u) << s;
    std::vector<int> channels;
    hashes.emplace_back();
    for (const auto& ch : d["channels"]) {
      channels.push_back(ch["channel"]);
      ++lanes;
      for (const auto& rec : ch["recordings"]) {
        ++recordings;
        EXPECT_TRUE(rec["read"]["complete"].get<bool>()) << rec;
        EXPECT_EQ(rec["read"]["delivered"], rec["size"]);
        hashes.back().push_back(rec["read"]["sha256"]);
        // Channel 2's second recording lies in the file the channel is recording into.
        EXPECT_EQ(rec["being_recorded"].get<bool>(), ch["channel"] == 2 && rec["start"] == "2010-06-15T12:00:10");
        if (!real_video()) continue;
        EXPECT_EQ(rec["video"]["stream"], "mpeg2video");
        // Ten seconds with a key frame each second: the first, then at 4 and 8 s.
        ASSERT_EQ(rec["thumbnails"].size(), 3u) << rec;
        for (size_t k = 0; k < 3; ++k) {
          EXPECT_DOUBLE_EQ(rec["thumbnails"][k]["offset_s"].get<double>(), 4.0 * k);
          const Bytes jpeg = read_file(out + "/" + rec["thumbnails"][k]["file"].get<std::string>());
          ASSERT_GT(jpeg.size(), 100u);
          EXPECT_EQ(jpeg[0], 0xFF);
          EXPECT_EQ(jpeg[1], 0xD8);  // a JPEG's start of image
        }
      }
    }
    EXPECT_EQ(channels, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(d["log"]["entries"].size(), 9u);
    // Channel 3 recorded 12:05:00-12:05:10 of a window that the log stretches from 11:59:50
    // to 12:20:00: a gap on each side.
    const json& gaps = d["channels"][2]["gaps"];
    ASSERT_EQ(gaps.size(), 2u) << gaps;
    EXPECT_EQ(gaps[0]["from"], "2010-06-15T11:59:50");
    EXPECT_EQ(gaps[0]["to"], "2010-06-15T12:05:00");
    EXPECT_EQ(gaps[1]["to"], "2010-06-15T12:20:00");
  }
  // The three disks hold the same recordings: the same bytes were read from each.
  EXPECT_EQ(hashes[0], hashes[1]);
  EXPECT_EQ(hashes[0], hashes[2]);
  EXPECT_EQ(recordings, 18u);

  const std::string page = read_text(out + "/index.html");
  EXPECT_EQ(count(page, "<g class=\"lane\""), lanes);
  EXPECT_EQ(count(page, "<rect class=\"rec "), recordings);
  EXPECT_EQ(count(page, "<line class=\"tick "), 27u);  // nine log entries of each disk
  EXPECT_EQ(count(page, "class=\"in-progress-mark\""), 3u);
  EXPECT_EQ(count(page, "(being recorded)"), 3u);
  for (const char* remote : {"http:", "https:", "<script", "<link", "@import", "@font-face", "<iframe"})
    EXPECT_EQ(page.find(remote), std::string::npos) << remote;
  EXPECT_NE(page.find("192.168.1.20"), std::string::npos);
  EXPECT_NE(page.find("@page"), std::string::npos);
  EXPECT_EQ(r.out, "wrote " + out + "/index.html and report.json (0 findings)\n");
}

// The media header names the kind of video by the segment's encoder byte; what is decoded is
// what the stream holds, and a header that names another kind is a finding. Recording 0 is
// H.264 under a header that says so, recording 1 MPEG-2 under the same header.
TEST(Report, H264AndMpeg2PicturesAndAHeaderThatNamesAnotherKind) {
  if (!test::ffmpeg_available()) GTEST_SKIP() << "ffmpeg is needed to encode the recordings";
  TempDir t;
  const std::string d = t.file("saba");
  fs::create_directories(d);
  const auto h264 = test::run_tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                    "testsrc=size=320x240:rate=25", "-t", "4", "-c:v", "libx264",
                                    "-g", "25", "-bf", "0", "-f", "vob", d + "/vyd00000.mp4"});
  if (h264.status != 0) GTEST_SKIP() << "ffmpeg cannot encode H.264: " << h264.output;
  test::encode_mpeg2_program_stream(d + "/vyd00001.mp4", 4, "320x240", "600k");
  constexpr uint32_t t0 = 1276603200;
  constexpr uint8_t kH264Header = 0x22;  // video index 2: H.264; audio index 2
  std::vector<test::IdxFilePlan> ring;
  for (uint32_t f = 0; f < 2; ++f) {
    const char* name = f == 0 ? "/vyd00000.mp4" : "/vyd00001.mp4";
    test::IdxSegmentPlan s = test::seg(1, t0 + f * 10, t0 + f * 10 + 4, 0,
                                       static_cast<uint32_t>(test::file_size(d + name)));
    s.encoder = kH264Header;
    ring.push_back(test::file(f, 1, {s}));
  }
  test::IndexPlan spec;
  spec.file_count = 4;
  spec.place_ring(0, ring);
  test::write_saba_disk(d, spec);
  test::SabaLogs logs;
  logs.main.blocks.push_back({0, {test::log_entry(t0, 3, 0x50, "admin")}, {}, {}});
  test::write_saba_log_disk(d, logs);

  Result r = volrec({"report", d, "-o", t.file("case"), "--thumbnails", "2"});
  EXPECT_EQ(r.status, 1) << r.err;  // the mismatch is a finding
  const json j = read_json(t.file("case/report.json"));
  const json& recs = j["disks"][0]["channels"][0]["recordings"];
  ASSERT_EQ(recs.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(recs[i]["video"]["header_name"], "H.264");
    EXPECT_EQ(recs[i]["video"]["stream"], i == 0 ? "h264" : "mpeg2video");
    EXPECT_EQ(recs[i]["video"].contains("mismatch"), i == 1);
    ASSERT_EQ(recs[i]["thumbnails"].size(), 2u) << recs[i];  // at 0 and 2 s of 4
    const Bytes jpeg = read_file(t.file("case/" + recs[i]["thumbnails"][1]["file"].get<std::string>()));
    ASSERT_GT(jpeg.size(), 2u);
    EXPECT_EQ(jpeg[0], 0xFF);
  }
  EXPECT_EQ(problems_of(j), std::vector<std::string>{
      recs[1]["name"].get<std::string>() + ": the media header names H.264 video, the stream holds mpeg2video"});
}

// A Saba disk of channel 4 holding what its live index no longer reaches: a file of three
// segments (2010-06-15 12:00:00, :10, :20, ten seconds each) whose record now counts only the
// first, and a current-log block outside the ring holding an earlier cycle's entry ("gone",
// at 11:58:20) beside the two live entries (12:00:00 in the main log, 12:00:30 current).
void write_saba_with_recovered(const std::string& d) {
  fs::create_directories(d);
  constexpr uint32_t t0 = 1276603200;
  test::write_saba_timed_disk(d, 4, {{0, {{t0, 10}, {t0 + 10, 10}, {t0 + 20, 10}}}});
  for (const char* copy : {"/index00.bin", "/index01.bin"}) {
    write_at(d + copy, test::kSabaFormat.record_offset(0) + 6, Bytes{0, 0});  // last index 0
    test::fix_index_checksum(test::kSabaFormat, d + copy);
  }
  test::SabaLogs logs;
  logs.main.blocks.push_back({0, {test::log_entry(t0, 3, 0x50, "admin")}, {}, {}});
  logs.cur.oldest = logs.cur.newest = 0;
  logs.cur.blocks.push_back({0, {test::log_entry(t0 + 30, 3, 0x51, "admin")}, {}, {}});
  logs.cur.blocks.push_back({5, {test::log_entry(t0 - 100, 3, 0x50, "gone")}, {}, {}});
  test::write_saba_log_disk(d, logs);
}

// Footage the live index no longer reaches is listed as recovered with its evidence, drawn
// hatched in the channel's lane, and leaves the live coverage's gap where it lies.
TEST(Report, RecoveredFootageHatchedBesideTheLive) {
  TempDir t;
  const std::string d = t.file("saba");
  write_saba_with_recovered(d);
  Result r = volrec({"report", d, "-o", t.file("case")});
  ASSERT_TRUE(fs::exists(t.file("case/report.json"))) << r.err;
  const json j = read_json(t.file("case/report.json"));
  ASSERT_EQ(j["disks"][0]["channels"].size(), 1u) << j["disks"][0]["channels"];
  const json& ch = j["disks"][0]["channels"][0];
  EXPECT_EQ(ch["channel"], 4);
  std::vector<bool> recovered;
  for (const auto& rec : ch["recordings"]) {
    recovered.push_back(rec.value("recovered", false));
    if (rec.value("recovered", false)) {
      EXPECT_TRUE(rec["evidence"].contains("confidence")) << rec;
    }
  }
  EXPECT_EQ(recovered, (std::vector<bool>{false, true, true}));
  ASSERT_EQ(ch["gaps"].size(), 1u);  // the live recording covers 12:00:00-12:00:10 only
  EXPECT_EQ(ch["gaps"][0]["from"], "2010-06-15T12:00:10");
  const std::string page = read_text(t.file("case/index.html"));
  EXPECT_EQ(count(page, "fill=\"url(#hatch)\""), 2u);
  EXPECT_EQ(count(page, "(recovered: "), 2u);
  // The log entry the live log no longer reaches is listed apart from the live ones, with its
  // evidence, as recover lists it.
  const json listed = parse(volrec({"recover", d, "--json"}));
  ASSERT_EQ(listed["logs"].size(), 1u);
  const json& log = j["disks"][0]["log"];
  ASSERT_EQ(log["recovered_entries"].size(), 1u) << log;
  const json& e = log["recovered_entries"][0];
  EXPECT_TRUE(e["recovered"].get<bool>());
  EXPECT_EQ(e["time"], listed["logs"][0]["time"]);
  EXPECT_EQ(e["evidence"]["found"], listed["logs"][0]["found"]);
  for (const auto& live : log["entries"]) EXPECT_FALSE(live.contains("recovered")) << live;
  EXPECT_EQ(count(page, "Recovered entries: what the live log no longer reaches"), 1u);
  EXPECT_NE(page.find(e["evidence"]["found"].get<std::string>() + " in logCurFile.bin at "), std::string::npos);
}

TEST(Report, NothingOverwrittenUnaskedAndNothingWrittenIntoADisk) {
  TempDir t;
  const std::string filled = t.file("filled");
  fs::create_directories(filled);
  write_file(filled + "/notes.txt", std::string("keep"));
  const std::string saba = disk("saba");
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  } cases[] = {
      {{"report", saba, "-o", filled}, "--force"},
      {{"report", saba, "-o", filled + "/notes.txt", "--force"}, "not a folder"},
      {{"report", saba, "-o", saba + "/case"}, "into the disk"},
      {{"report", saba, "-o", saba, "--force"}, "into the disk"},
      {{"report", saba, saba + "/", "-o", t.file("twice")}, "same disk"},
      {{"report", saba, "-o", t.file("x"), "--thumbnails", "soon"}, "--thumbnails"},
      {{"report", saba, "-o", t.file("x"), "--from", "2010-06-15T13:00:00", "--to", "2010-06-15T12:00:00"}, "after"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    expect_failure(volrec(c.args), 2, c.reason);
  }
  EXPECT_EQ(read_text(filled + "/notes.txt"), "keep");
  EXPECT_FALSE(fs::exists(saba + "/case"));
  EXPECT_FALSE(fs::exists(saba + "/index.html"));
  EXPECT_FALSE(fs::exists(t.file("x")));
  // A folder of pictures that no report wrote is not replaced, --force or not.
  fs::create_directories(filled + "/thumbs");
  write_file(filled + "/thumbs/photo.jpg", std::string("mine"));
  expect_failure(volrec({"report", saba, "-o", filled, "--force"}), 2, "no earlier report");
  EXPECT_EQ(read_text(filled + "/thumbs/photo.jpg"), "mine");
  fs::remove_all(filled + "/thumbs");
  // --force writes beside what is there, and replaces an earlier report's pictures only.
  Result forced = volrec({"report", saba, "-o", filled, "--force", "--channel", "3"});
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(read_text(filled + "/notes.txt"), "keep");
  const json j = read_json(filled + "/report.json");
  ASSERT_EQ(j["disks"][0]["channels"].size(), 1u);
  EXPECT_EQ(j["disks"][0]["channels"][0]["channel"], 3);
}

// A copy of a sample disk, damaged by `damage`, yields a report (exit 1) whose findings say
// what is damaged; the page says it too.
TEST(Report, DamagedDisksSayWhatIsDamaged) {
  struct Case {
    const char* name;
    const char* disk;
    std::function<void(const std::string&)> damage;
    std::string finding;
  } cases[] = {
      {"one index copy", "saba",
       [](const std::string& d) { set_byte(d + "/index00.bin", 100, get_byte(d + "/index00.bin", 100) ^ 0xFF); },
       "index00.bin damaged"},
      {"both index copies", "saba",
       [](const std::string& d) {
         for (const char* f : {"/index00.bin", "/index01.bin"}) set_byte(d + f, 100, get_byte(d + f, 100) ^ 0xFF);
       },
       "not sound"},
      {"a recording file cut short", "saba",
       [](const std::string& d) { truncate_to(d + "/vyd00000.mp4", 300000); },
       "300000 of 768310 bytes read"},
      {"a recording file gone", "saba", [](const std::string& d) { fs::remove(d + "/vyd00002.mp4"); },
       "ch03_00000000002000003.mp4: the library could not read it whole (0 of"},
      {"a recording overwritten", "saba",
       [](const std::string& d) { write_at(d + "/vyd00004.mp4", 0, pattern(7, 764218)); },
       "ch01_00000000004000001.mp4: no picture"},
      {"an index database copy", "v20",
       [](const std::string& d) { set_byte(d + "/INDEX01.bin", 60, get_byte(d + "/INDEX01.bin", 60) ^ 0x5A); },
       "index database copy 2 unusable"},
      {"the disk information", "v20.img",
       [](const std::string& d) { set_byte(d, 512 + 40, get_byte(d, 512 + 40) ^ 0xFF); },
       "disk information copy 1 damaged"},
      {"an image cut short before its file blocks", "v20.img",
       [](const std::string& d) { truncate_to(d, 0x5400000); },
       "past the end"},
      {"not a recorder disk", "saba",
       [](const std::string& d) {
         fs::remove(d + "/index00.bin");
         fs::remove(d + "/index01.bin");
         fs::remove(d + "/ZELWS");
       },
       "not readable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const std::string d = t.file(c.disk);
    fs::copy(disk(c.disk), d, fs::copy_options::recursive);
    c.damage(d);
    Result r = volrec({"report", d, "-o", t.file("case")});
    EXPECT_EQ(r.status, 1) << r.err;
    ASSERT_TRUE(fs::exists(t.file("case/report.json"))) << r.err;
    const auto findings = problems_of(read_json(t.file("case/report.json")));
    EXPECT_TRUE(mentions(findings, c.finding)) << ::testing::PrintToString(findings);
    EXPECT_NE(read_text(t.file("case/index.html")).find("class=\"problems\""), std::string::npos);
  }
}

TEST(Report, ExportsAreListedAndCheckedAgainstTheirFiles) {
  TempDir t;
  const std::string clip = t.file("clip.mpg");
  Result e = volrec({"export", disk("saba"), "--channel", "1", "--from", "2010-06-15T12:00:02",
                     "--to", "2010-06-15T12:00:05", "-o", clip});
  ASSERT_EQ(e.status, 0) << e.err;
  Result r = volrec({"report", disk("saba"), "-o", t.file("one"), "--manifest", clip + ".json"});
  ASSERT_EQ(r.status, 0) << r.err;
  json x = read_json(t.file("one/report.json"))["exports"];
  ASSERT_EQ(x.size(), 1u);
  EXPECT_TRUE(x[0]["verified"].get<bool>()) << x;
  EXPECT_EQ(x[0]["manifest_sha256"].get<std::string>().size(), 64u);
  EXPECT_EQ(x[0]["channel"], 1);
  set_byte(clip, 100, get_byte(clip, 100) ^ 1);  // the export no longer matches its manifest
  r = volrec({"report", disk("saba"), "-o", t.file("two"), "--manifest", clip + ".json"});
  EXPECT_EQ(r.status, 1);
  x = read_json(t.file("two/report.json"))["exports"];
  EXPECT_FALSE(x[0]["verified"].get<bool>());
  EXPECT_NE(read_text(t.file("two/index.html")).find("not the manifest"), std::string::npos);
}

// ---- timeline -------------------------------------------------------------------------------

std::vector<std::string> split_lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out(1);
  for (char c : s) {
    if (c == sep) out.emplace_back();
    else out.back().push_back(c);
  }
  return out;
}

TEST(Timeline, EachFormatParsedBackInTimeOrder) {
  for (const char* d : {"saba", "v20.img"}) {
    SCOPED_TRACE(d);
    // Six recordings (a start and an end each) and nine log entries.
    Result csv = volrec({"timeline", disk(d)});
    ASSERT_EQ(csv.status, 0) << csv.err;
    auto rows = split_lines(csv.out);
    ASSERT_EQ(rows.size(), 1u + 12 + 9);
    EXPECT_EQ(rows[0].rfind("time,kind,disk,channel,name", 0), 0u);
    for (size_t i = 2; i < rows.size(); ++i) EXPECT_LE(rows[i - 1].substr(0, 19), rows[i].substr(0, 19));

    Result jl = volrec({"timeline", disk(d), "--format", "jsonl"});
    ASSERT_EQ(jl.status, 0) << jl.err;
    auto lines_ = split_lines(jl.out);
    ASSERT_EQ(lines_.size(), 21u);
    long long last = 0;
    size_t starts = 0, logs = 0;
    for (const auto& l : lines_) {
      json e = json::parse(l);
      EXPECT_FALSE(e["message"].get<std::string>().empty());
      EXPECT_EQ(e["datetime"].get<std::string>().size(), 19u);
      EXPECT_GE(e["timestamp"].get<long long>(), last);
      last = e["timestamp"];
      starts += e["timestamp_desc"] == "recording start";
      logs += e["timestamp_desc"] == "log entry";
    }
    EXPECT_EQ(starts, 6u);
    EXPECT_EQ(logs, 9u);

    Result body = volrec({"timeline", disk(d), "--format", "bodyfile"});
    ASSERT_EQ(body.status, 0) << body.err;
    auto entries = split_lines(body.out);
    ASSERT_EQ(entries.size(), 6u + 9);  // a line per recording, its start and end in it
    for (const auto& l : entries) EXPECT_EQ(split(l, '|').size(), 11u) << l;
    TempDir t;
    write_file(t.file("body"), body.out);
    Result mac = run({"mactime", "-b", t.file("body"), "-z", "UTC", "-d"});
    if (mac.status < 0) continue;  // The Sleuth Kit is not installed
    ASSERT_EQ(mac.status, 0) << mac.out << mac.err;
    // Each recording shows as its start (born) and its end (written), each entry once.
    auto shown = split_lines(mac.out);
    EXPECT_EQ(shown.size(), 1u + 12 + 9) << mac.out;
    EXPECT_EQ(count(mac.out, "Tue Jun 15 2010 12:00:00,768310,..cb"), 2u) << mac.out;
    EXPECT_NE(mac.out.find("Tue Jun 15 2010 12:05:10,766266,ma.."), std::string::npos) << mac.out;
  }
  expect_failure(volrec({"timeline", disk("saba"), "--format", "xml"}), 2, "--format");
  // One disk named twice would give each of its events twice.
  expect_failure(volrec({"timeline", disk("saba"), disk("saba") + "/"}), 2, "same disk");
}

// The cells of one CSV line, quotes undone.
std::vector<std::string> csv_cells(const std::string& line) {
  std::vector<std::string> out(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') out.back() += line[++i];
    else if (c == '"') quoted = !quoted;
    else if (c == ',' && !quoted) out.emplace_back();
    else out.back() += c;
  }
  return out;
}

// What the live index no longer reaches joins the live events, marked recovered in each
// format where a script and a reader look (kind, message or name, the evidence fields), each
// item as `recover` lists it and once; the live events stay as --live-only gives them.
TEST(Timeline, RecoveredItemsMarkedInEveryFormatBesideTheLive) {
  TempDir t;
  const std::string d = t.file("saba");
  write_saba_with_recovered(d);
  const json listed = parse(volrec({"recover", d, "--json"}));
  std::multiset<std::string> recovered_names;
  for (const auto& r : listed["recordings"]) recovered_names.insert(r["name"]);
  ASSERT_EQ(recovered_names.size(), 2u) << listed;
  ASSERT_EQ(listed["logs"].size(), 1u) << listed;

  // Each format's events parted into recovered and live; a recovered one must say so.
  struct Form {
    const char* format;
    size_t recovered;  // two recordings and the log entry (a line per recording's end too)
    std::function<bool(const std::string&)> recovered_and_marked;
  } forms[] = {
      {"csv", 2 * 2 + 1, [](const std::string& l) {
         const auto c = csv_cells(l);
         EXPECT_EQ(c.size(), 25u) << l;
         if (c.size() != 25u || c[15] != "true") return false;
         EXPECT_EQ(c[1].rfind("recovered ", 0), 0u) << l;
         EXPECT_NE(c[14].find("recovered"), std::string::npos) << l;
         EXPECT_NE(c[16], "") << l;                          // found
         EXPECT_TRUE(c[17] == "high" || c[17] == "medium" || c[17] == "low") << l;
         EXPECT_NE(c[19], "") << l;                          // record_file
         return true;
       }},
      {"jsonl", 2 * 2 + 1, [](const std::string& l) {
         const json e = json::parse(l);
         if (!e.at("recovered").get<bool>()) return false;
         EXPECT_EQ(e["timestamp_desc"].get<std::string>().rfind("recovered ", 0), 0u) << l;
         EXPECT_NE(e["message"].get<std::string>().find("recovered"), std::string::npos) << l;
         EXPECT_TRUE(e["found"].is_string() && e["confidence"].is_string()) << l;
         return true;
       }},
      {"bodyfile", 2 + 1, [](const std::string& l) {
         const auto f = split(l, '|');
         EXPECT_EQ(f.size(), 11u) << l;
         return f.size() > 1 && f[1].rfind("recovered ", 0) == 0;
       }},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.format);
    Result all = volrec({"timeline", d, "--format", form.format});
    Result live = volrec({"timeline", d, "--format", form.format, "--live-only"});
    ASSERT_EQ(all.status, 0) << all.err;
    ASSERT_EQ(live.status, 0) << live.err;
    std::vector<std::string> live_part, recovered_part;
    for (const auto& l : split_lines(all.out)) (form.recovered_and_marked(l) ? recovered_part : live_part).push_back(l);
    EXPECT_EQ(live_part, split_lines(live.out));
    EXPECT_EQ(recovered_part.size(), form.recovered) << all.out;
    // Each recovered recording once: its start and end, or its one body-file line.
    for (const auto& name : recovered_names)
      EXPECT_EQ(std::count_if(recovered_part.begin(), recovered_part.end(),
                              [&](const std::string& l) { return l.find(name) != std::string::npos; }),
                form.recovered == 5 ? 2 : 1)
          << name;
  }

  // The CSV's recovered rows, in time order: the entry of the earlier cycle, then the footage
  // past the file's last segment (at 12:00:20 one recording's start before the other's end).
  std::vector<std::string> kinds;
  for (const auto& l : split_lines(volrec({"timeline", d}).out)) {
    const auto c = csv_cells(l);
    if (c[15] != "true") continue;
    kinds.push_back(c[1]);
    if (c[1] == "recovered log entry") {
      EXPECT_EQ(c[11], "gone");
      EXPECT_EQ(c[16], listed["logs"][0]["found"]);
      EXPECT_EQ(c[20], listed["logs"][0]["offset"].dump());
    } else {
      EXPECT_EQ(c[3], "4");
      EXPECT_EQ(recovered_names.count(c[4]), 1u) << c[4];
    }
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"recovered log entry", "recovered recording start",
                                             "recovered recording start", "recovered recording end",
                                             "recovered recording end"}));
}

// What cannot be read of one disk leaves everything else in the timeline: the rest of that disk
// and every other disk, with exit status 3 and a line on stderr for each part left out. The
// recovery scan then runs without the damaged index or log header: what it finds is there,
// marked recovered, and stderr says what it did without.
TEST(Timeline, APartThatCannotBeReadLeavesTheRest) {
  TempDir t;
  auto damaged = [&](const char* name, const std::vector<std::string>& files, size_t at) {
    const std::string d = t.file(name);
    fs::copy(disk("saba"), d, fs::copy_options::recursive);
    for (const auto& f : files) set_byte(d + "/" + f, at, get_byte(d + "/" + f, at) ^ 0xFF);
    return d;
  };
  const std::string no_index = damaged("no_index", {"index00.bin", "index01.bin"}, 100);
  const std::string no_log = damaged("no_log", {"logMainFile.bin"}, 300);
  const std::string without_index = no_index + ": recovery scan: the index fails its check";
  const std::string without_log = no_log + ": recovery scan: the log header";
  struct Case {
    std::vector<std::string> disks;
    size_t rows;       // live, besides the heading
    size_t recovered;  // the six recordings' starts and ends, or the nine log entries
    std::vector<std::string> said;
  } cases[] = {
      {{no_index}, 9, 12, {"cannot search " + no_index, "no recordings of that disk", without_index}},
      {{no_index, "--live-only"}, 9, 0, {"cannot search " + no_index, "no recordings of that disk"}},
      {{no_index, disk("v20.img")}, 9 + 12 + 9, 12, {"no recordings of that disk", without_index}},
      {{no_log}, 12, 9, {"no log entries of that disk", without_log}},
      {{no_index, no_log}, 9 + 12, 12 + 9, {"no recordings of that disk", "no log entries of that disk"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disks.front() + " and " + c.disks.back());
    std::vector<std::string> args = {"timeline"};
    args.insert(args.end(), c.disks.begin(), c.disks.end());
    Result r = volrec(args);
    EXPECT_EQ(r.status, 3) << r.err;
    const auto rows = split_lines(r.out);
    EXPECT_EQ(rows.size(), 1 + c.rows + c.recovered) << r.out;
    size_t recovered = 0;
    for (const auto& row : rows) {
      const auto cells = csv_cells(row);
      if (cells.size() > 15 && cells[15] == "true") {
        ++recovered;
        EXPECT_EQ(cells[1].rfind("recovered ", 0), 0u) << row;
      }
    }
    EXPECT_EQ(recovered, c.recovered) << r.out;
    for (const auto& s : c.said) EXPECT_NE(r.err.find(s), std::string::npos) << r.err;
    if (c.recovered == 0) {
      EXPECT_EQ(r.err.find("recovery scan"), std::string::npos) << r.err;
    }
  }
}

}  // namespace
}  // namespace volrec::test
