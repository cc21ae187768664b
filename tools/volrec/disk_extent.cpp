/*
 * Tests a disk against its own records in two ways: addresses are compared with the size of a raw
 * disk or image, and single bytes are read at the ends of recordings. Both kinds of finding gather
 * as text lines in one DiskExtent, and a disk counts as cut short once it has a line. The JSON and
 * text forms are built from that result. Callers can also ask for the address test alone, or for
 * the read test recording by recording.
 */
#include "disk_extent.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "cli.h"
#include "iso_time.h"
#include "stream_job.h"

namespace volrec::cli {
namespace {

std::string hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

// The areas a raw v2.0 disk's own records place.
void raw_areas(const Disk& disk, const Probe& probe, const IndexDatabase* db, DiskExtent& e) {
  // Returning here or on a failed open or seek leaves e.size empty, which later means that the
  // size was not learnt, not that the disk is empty.
  if (probe.layout != 3 || !probe.raw || !probe.info) return;
  uint64_t size = 0;
  if (disk.image) {
    size = disk.image->disk.length;  // a disk inside an image is no file of its own
  } else {
    const int fd = open(disk.library.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    const off_t end = lseek(fd, 0, SEEK_END);  // a block device's size too
    close(fd);
    if (end < 0) return;
    size = static_cast<uint64_t>(end);
  }
  e.size = size;
  const DiskInfo& info = *probe.info;
  // A start equal to the size already fails, since no byte of the area is left. An end is
  // exclusive and may equal it: with size 0x1000, a start at 0x1000 is reported, an end at 0x1000
  // is not, and an end at 0x1001 is.
  auto starts = [&](const std::string& what, uint64_t at) {
    if (at >= size) e.past_end.push_back("the " + what + " at " + hex(at) + " lies past the end");
  };
  auto ends = [&](const std::string& what, uint64_t at) {
    if (at > size) e.past_end.push_back("the " + what + " ends at " + hex(at) + ", past the end");
  };
  starts("main log area", info.main_log);
  starts("current log area", info.cur_log);
  starts("index database copy 1", info.index0);
  starts("index database copy 2", info.index1);
  starts("file area", info.file_area_start);
  if (!db) return;
  // A copy end of 0 is skipped, so it adds no line.
  for (int i = 0; i < 2; ++i)
    if (db->copy_ends[i]) ends("index database copy " + std::to_string(i + 1), db->copy_ends[i]);
  // Keys hold where a block starts, so the block size is added to get its end: address 0x3000 with
  // blocks of 0x1000 needs a disk of at least 0x4000 bytes.
  if (db->any_key && info.file_block_size)
    ends("last file block a key names", db->highest_key_address + info.file_block_size);
}

constexpr double kProbeTimeout = 30;

// Asks for the one byte at offset size - 1, so r.size must not be 0; the callers filter such
// recordings out first.
bool readable_to_end(const Recording& r) {
  const Reading tail = read_recording(r.library_name, r.size - 1, kProbeTimeout, "checking");
  return tail.complete && tail.bytes == 1;
}

// The last listed segment of each recording file, by file number: the file's records end there.
std::map<int, const Recording*> last_of_each_file(const std::vector<Recording>& recordings) {
  std::map<int, const Recording*> last;
  for (const auto& r : recordings) {
    if (r.file < 0 || r.size == 0) continue;
    // A new map slot starts as a null pointer, so the first segment seen is taken and a higher one
    // replaces it. The pointers refer into recordings, which must stay unchanged while the map is
    // in use.
    const Recording*& l = last[r.file];
    if (!l || r.segment > l->segment) l = &r;
  }
  return last;
}

void recording_files(const std::vector<Recording>& recordings, DiskExtent& e) {
  for (const auto& [file, r] : last_of_each_file(recordings)) {
    if (!readable_to_end(*r)) {
      e.past_end.push_back("recording file " + std::to_string(file) + " cannot be read to the last byte of " +
                           r->name + " (" + std::to_string(r->size) + " bytes): cut short or unreadable");
    }
  }
}

}  // namespace

DiskExtent disk_extent(const Disk& disk, const Probe& probe, const IndexDatabase* db,
                       const std::vector<Recording>& recordings) {
  DiskExtent e;
  raw_areas(disk, probe, db, e);
  recording_files(recordings, e);
  return e;
}

std::vector<bool> unreadable_to_end(const std::vector<Recording>& recordings, int layout) {
  std::vector<bool> cut(recordings.size(), false);
  if (layout == 3) return cut;
  std::map<int, bool> file_whole;
  for (const auto& [file, r] : last_of_each_file(recordings)) file_whole[file] = readable_to_end(*r);
  // Say file 4 has segments 0, 1 and 2. If the last byte of 2 reads, all three stay false without
  // further reads; if not, each is read, and 0 may still prove whole. A recording with a negative
  // file number has no map entry, so it is read by itself.
  for (size_t i = 0; i < recordings.size(); ++i) {
    const Recording& r = recordings[i];
    if (r.size == 0) continue;
    const auto whole = file_whole.find(r.file);
    if (r.file >= 0 && whole != file_whole.end() && whole->second) continue;
    cut[i] = !readable_to_end(r);
  }
  return cut;
}

std::string cut_short_line(const Recording& r) {
  return r.name + " (" + std::to_string(r.size) + " bytes) cannot be read to its last byte: its file is cut short or unreadable";
}

std::vector<Recording> all_recordings(const Disks& disks, const Disk& disk, const std::vector<int>& channels,
                                      SearchLacks* lacks) {
  std::vector<Recording> out;
  for (int ch : channels) {
    try {
      auto found = find_recordings(disks, disk, ch, 0, kEarliest, kLatest, lacks);
      // What earlier channels gave is kept when a later one fails.
      out.insert(out.end(), found.begin(), found.end());
    } catch (const Failure&) {
      break;  // every channel would fail alike; the index state says why
    }
  }
  return out;
}

std::string cut_short_areas(const Disk& disk) { return cut_short_areas(disk, probe_disk(disk.library), nullptr); }

std::string cut_short_areas(const Disk& disk, const Probe& probe, const IndexDatabase* db) {
  // Repeats the test in raw_areas so that no index database is read for a disk it would pass over.
  if (probe.layout != 3 || !probe.raw || !probe.info) return "";
  std::optional<IndexDatabase> read;
  // The database read here lives in the optional, which keeps db valid until the function returns.
  if (db == nullptr) db = &read.emplace(index_database(disk, probe));
  DiskExtent e;
  raw_areas(disk, probe, db, e);
  return e.cut_short() ? describe(e) : "";
}

nlohmann::json to_json(const DiskExtent& e) {
  nlohmann::json j = {{"cut_short", e.cut_short()}, {"past_end", e.past_end}};
  if (e.size) j["size"] = *e.size;
  return j;
}

std::string describe(const DiskExtent& e) {
  const std::string size = e.size ? hex(*e.size) + " bytes, " : "";
  if (!e.cut_short()) return size + "holds everything its records name";
  std::string s = "CUT SHORT";
  if (e.size) s += ": the disk ends at " + hex(*e.size);
  // The first finding follows a colon unless the size has already taken it: "CUT SHORT: the disk
  // ends at 0x1000; the file area at 0x2000 lies past the end".
  for (size_t i = 0; i < e.past_end.size(); ++i) s += (i || e.size ? "; " : ": ") + e.past_end[i];
  return s;
}

}  // namespace volrec::cli
