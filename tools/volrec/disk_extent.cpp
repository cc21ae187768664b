#include "disk_extent.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace volrec::cli {
namespace {

std::string hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

}  // namespace

std::optional<DiskExtent> disk_extent(const Disk& disk, const Probe& probe, const IndexDatabase& db) {
  if (probe.layout != 3 || !probe.raw || !probe.info) return std::nullopt;
  const int fd = open(disk.library.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const off_t end = lseek(fd, 0, SEEK_END);  // a block device's size too
  close(fd);
  if (end < 0) return std::nullopt;
  DiskExtent e;
  e.size = static_cast<uint64_t>(end);
  const DiskInfo& info = *probe.info;
  auto starts = [&](const std::string& what, uint64_t at) {
    if (at >= e.size) e.past_end.push_back("the " + what + " at " + hex(at) + " lies past the end");
  };
  auto ends = [&](const std::string& what, uint64_t at) {
    if (at > e.size) e.past_end.push_back("the " + what + " ends at " + hex(at) + ", past the end");
  };
  starts("main log area", info.main_log);
  starts("current log area", info.cur_log);
  starts("index database copy 1", info.index0);
  starts("index database copy 2", info.index1);
  starts("file area", info.file_area_start);
  for (int i = 0; i < 2; ++i)
    if (db.copy_ends[i]) ends("index database copy " + std::to_string(i + 1), db.copy_ends[i]);
  if (db.any_key && info.file_block_size)
    ends("last file block a key names", db.highest_key_address + info.file_block_size);
  return e;
}

nlohmann::json to_json(const DiskExtent& e) {
  return {{"size", e.size}, {"cut_short", e.cut_short()}, {"past_end", e.past_end}};
}

std::string describe(const DiskExtent& e) {
  if (!e.cut_short()) return hex(e.size) + " bytes, holds every area its records name";
  std::string s = "CUT SHORT: the disk ends at " + hex(e.size);
  for (const auto& p : e.past_end) s += "; " + p;
  return s;
}

}  // namespace volrec::cli
