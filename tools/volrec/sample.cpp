#include "sample.h"

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <future>

#include "cli.h"
#include "writers/disk_info_builder.h"
#include "writers/fs.h"
#include "writers/log_builders.h"
#include "writers/media_ffmpeg.h"
#include "writers/media_ps_writer.h"
#include "writers/media_time.h"
#include "writers/saba_index_builder.h"
#include "writers/v20_disk_writer.h"

namespace volrec::cli {
namespace {

namespace fs = std::filesystem;
using writers::Bytes;

constexpr const char* kMarker = "VOLREC-SAMPLE.txt";
constexpr uint32_t kT0 = 1276603200;  // 2010-06-15 12:00:00 (the disks count UTC seconds)
constexpr uint32_t kSegmentSeconds = 10;
constexpr int kFramesPerSecond = 25;

uint32_t packed(uint32_t seconds) {
  std::time_t t = seconds;
  std::tm tm{};
  gmtime_r(&t, &tm);
  return writers::packed_time(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                           tm.tm_sec);
}

// Consecutive segments of one recording, each kSegmentSeconds long and starting at a key
// frame, so that they play on from one another.
class Recordings {
 public:
  explicit Recordings(const std::string& scratch) : scratch_(scratch) {
    real_ = writers::ffmpeg_available();
    if (real_) {
      source_ = scratch_ + "/source.mpg";
      writers::encode_mpeg2_program_stream(source_, kSegmentSeconds, "320x240", "600k");
    }
  }
  bool real() const { return real_; }

  std::vector<Bytes> run(uint32_t start, unsigned segments) {
    return real_ ? encoded_run(start, segments) : synthetic_run(start, segments);
  }

 private:
  std::vector<Bytes> encoded_run(uint32_t start, unsigned segments) {
    const std::string out = scratch_ + "/run.mpg";
    const writers::MarkedRecording m = writers::insert_time_maps(
        source_, out, [start](size_t k) { return packed(start + static_cast<uint32_t>(k)); },
        segments, uint64_t{kSegmentSeconds} * 90000);
    const Bytes all = writers::read_file(out);
    std::vector<Bytes> parts;
    for (unsigned j = 0; j < segments; ++j) {
      const size_t key = size_t{j} * kSegmentSeconds;
      const uint64_t from = j == 0 ? 0 : m.key_packs.at(key);
      const uint64_t to = j + 1 == segments ? all.size() : m.key_packs.at(key + kSegmentSeconds);
      parts.emplace_back(all.begin() + static_cast<long>(from), all.begin() + static_cast<long>(to));
    }
    return parts;
  }

  // A key frame each second and the frames between as opaque video packets: enough for the
  // library to find times, not for a player.
  static std::vector<Bytes> synthetic_run(uint32_t start, unsigned segments) {
    std::vector<Bytes> parts;
    for (unsigned j = 0; j < segments; ++j) {
      writers::PsWriter w;
      for (uint32_t s = 0; s < kSegmentSeconds; ++s) {
        w.key_frame(packed(start + j * kSegmentSeconds + s), 4000);
        for (int f = 1; f < kFramesPerSecond; ++f) {
          w.pack();
          w.video(writers::pattern(start + s * 100 + f, 1200));
        }
      }
      parts.push_back(w.bytes());
    }
    return parts;
  }

  std::string scratch_;
  std::string source_;
  bool real_ = false;
};

// The event log every sample disk carries: each family of entries, a user at the recorder
// and one at a network address.
writers::SabaLogs sample_logs() {
  using writers::log_entry;
  writers::SabaLogs logs;
  logs.main.blocks.push_back(
      {0,
       {log_entry(kT0 - 10, 4, 0xA1),                                      // information
        log_entry(kT0, 3, 0x50, "admin"),                                  // operation, local
        log_entry(kT0 + 5, 1, 1, std::string("\x03\0\0\0", 4)),            // alarm input 3
        log_entry(kT0 + 12, 3, 0x52, "viewer", 0xC0A80114, 0x00200001),    // from 192.168.1.20
        log_entry(kT0 + 30, 2, 0x22, "", 0, 0x0A000007),                   // exception, 10.0.0.7
        log_entry(kT0 + 300, 1, 2, std::string("\x01\0\0\0", 4)),          // alarm
        log_entry(kT0 + 600, 3, 0x41, "admin")},                           // operation
       {},
       {}});
  logs.cur.blocks.push_back({0,
                             {log_entry(kT0 + 900, 4, 0xA2),
                              log_entry(kT0 + 1200, 3, 0x51, "admin")},
                             {},
                             {}});
  return logs;
}

Bytes joined(const std::vector<const Bytes*>& parts) {
  Bytes all;
  for (const Bytes* p : parts) all.insert(all.end(), p->begin(), p->end());
  return all;
}

std::string vyd(const std::string& folder, uint32_t f) {
  char name[32];
  std::snprintf(name, sizeof name, "/vyd%05u.mp4", f);
  return folder + name;
}

// Segment records for parts laid one after another in one recording file, in the record form
// `make` builds (a Saba or a v2.0 segment).
template <class Make>
auto laid_out(const std::vector<const Bytes*>& parts, const std::vector<uint8_t>& types,
              uint32_t start, Make make) {
  std::vector<decltype(make(uint8_t{}, 0u, 0u, 0u, 0u))> segs;
  uint32_t offset = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const uint32_t t = start + static_cast<uint32_t>(i) * kSegmentSeconds;
    const uint32_t size = static_cast<uint32_t>(parts[i]->size());
    segs.push_back(make(types[i], t, t + kSegmentSeconds, offset, offset + size));
    offset += size;
  }
  return segs;
}

struct Runs {
  std::vector<Bytes> ch1, ch2, ch3;
};

// One recording file of a sample disk: a Saba file or a v2.0 file block.
struct SampleFile {
  uint32_t number;
  uint16_t channel;
  std::vector<const Bytes*> parts;
  std::vector<uint8_t> types;
  uint32_t start;
  bool recording_now;  // the file its channel is recording into
};

// Every disk holds the same recordings, so that one question asked of each gives one answer.
std::vector<SampleFile> sample_files(const Runs& runs) {
  return {
      {0, 1, {&runs.ch1[0], &runs.ch1[1]}, {1, 2}, kT0, false},
      {1, 2, {&runs.ch2[0]}, {1}, kT0, false},
      {2, 3, {&runs.ch3[0]}, {3}, kT0 + 300, false},
      {3, 2, {&runs.ch2[1]}, {1}, kT0 + 10, true},
      {4, 1, {&runs.ch1[2]}, {1}, kT0 + 20, false},
  };
}

void write_saba(const std::string& folder, const Runs& runs) {
  fs::create_directories(folder);
  writers::IndexPlan spec;
  spec.file_count = 8;
  std::vector<writers::IdxFilePlan> ring;
  for (const SampleFile& f : sample_files(runs)) {
    writers::IdxFilePlan record =
        writers::file(f.number, f.channel, laid_out(f.parts, f.types, f.start, writers::seg));
    writers::write_file(vyd(folder, f.number), joined(f.parts));
    // A file being recorded is named by its channel's entry, not yet in the ring.
    if (f.recording_now)
      spec.entries[f.channel] = record;
    else
      ring.push_back(record);
  }
  spec.place_ring(0, ring);
  writers::write_saba_disk(folder, spec);
  writers::write_saba_log_disk(folder, sample_logs());
}

// The v2.0 disk: a key of the index database per file block, each under an identifier of its
// own. A block being recorded has state 16: its last segment record is valid beyond the count.
writers::V20Disk v20_disk(const Runs& runs) {
  writers::V20Disk d;
  d.block_size = 4u << 20;  // 3 MiB of recording, then the block's own index
  // Raw form: the log areas lie before the second disk information record, the two
  // database copies after it, the file blocks after them.
  d.index0_offset = 0x5100000;
  d.index1_offset = 0x5200000;
  for (const SampleFile& f : sample_files(runs)) {
    writers::V20Block& b = d.add_recording(f.channel, f.number,
                                        laid_out(f.parts, f.types, f.start, writers::v20_seg),
                                        f.number);
    b.data = joined(f.parts);
    if (f.recording_now) b.state = 16;
  }
  return d;
}

void write_v20_folder_disk(const std::string& folder, const writers::V20Disk& disk) {
  fs::create_directories(folder);
  writers::write_v20_log_folder(folder, sample_logs());
  writers::write_v20_folder_files(folder, disk);  // its disk information replaces the logs' one
}

// A sparse image: only the records, the log blocks and the recordings take space.
void write_v20_image_disk(const std::string& image, const writers::V20Disk& disk) {
  writers::write_v20_log_image(image, sample_logs());
  writers::write_v20_image_file(image, disk);
  writers::DiskInfoFields f;  // one record naming the log areas as well as the blocks
  f.main_log_offset = writers::kRawMainLogArea;
  f.cur_log_offset = writers::kRawCurLogArea;
  f.file_area_start = disk.file_area_start;
  f.file_block_size = disk.block_size;
  f.index0_offset = disk.index0_offset;
  f.index1_offset = disk.index1_offset;
  writers::write_disk_info_image(image, f);
}

bool is_empty_dir(const std::string& dir) {
  std::error_code ec;
  return fs::is_directory(dir, ec) && fs::directory_iterator(dir, ec) == fs::directory_iterator();
}

}  // namespace

Sample write_sample(const std::string& dir) {
  std::error_code ec;
  if (fs::exists(dir, ec)) {
    if (!fs::is_directory(dir, ec)) throw Failure(kUsage, dir + " is not a folder");
    if (!is_empty_dir(dir) && !fs::exists(fs::path(dir) / kMarker, ec))
      throw Failure(kUsage, dir + " holds other files; name an empty or new folder");
  }
  fs::create_directories(dir, ec);
  if (ec) throw Failure(kUsage, "cannot create " + dir + ": " + ec.message());
  for (const char* part : {"saba", "v20", "v20.img", "scratch"}) fs::remove_all(fs::path(dir) / part, ec);

  const std::string scratch = dir + "/scratch";
  fs::create_directories(scratch);
  Recordings rec(scratch);
  Runs runs{rec.run(kT0, 3), rec.run(kT0, 2), rec.run(kT0 + 300, 1)};

  Sample s;
  s.real_video = rec.real();
  // Creating an index database pauses for each copy, as on a recorder; the two v2.0 forms
  // are written side by side so that the pauses overlap.
  const writers::V20Disk v20 = v20_disk(runs);
  auto image = std::async(std::launch::async, [&] { write_v20_image_disk(dir + "/v20.img", v20); });
  write_v20_folder_disk(dir + "/v20", v20);
  write_saba(dir + "/saba", runs);
  image.get();
  const std::string holds = "channels 1, 2, 3; nine log entries";
  s.disks.push_back({dir + "/saba", "Saba folder: " + holds});
  s.disks.push_back({dir + "/v20", "v2.0 folder: " + holds});
  s.disks.push_back({dir + "/v20.img", "v2.0 raw disk image (sparse): " + holds});
  fs::remove_all(scratch, ec);

  std::string about =
      "Sample disks written by `volrec sample`; this file marks the folder as one, so a new\n"
      "`volrec sample` may overwrite it.\n\n";
  for (const auto& d : s.disks) about += fs::path(d.path).filename().string() + ": " + d.what + "\n";
  about += std::string("recordings: ") +
           (s.real_video ? "MPEG-2 video made by ffmpeg" : "synthetic packets (no ffmpeg found)") +
           "\n";
  writers::write_file(dir + "/" + kMarker, about);
  return s;
}

}  // namespace volrec::cli
