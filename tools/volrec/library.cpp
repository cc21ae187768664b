#include "library.h"

#include <cstring>
#include <regex>

#include "cli.h"
#include "iso_time.h"

namespace volrec::cli {

std::optional<NameFields> parse_result_name(const std::string& name) {
  static const std::regex kForm(R"(ch(\d{2})_000000(\d{5})(\d{4})(\d{2})\.mp4$)");
  std::smatch m;
  size_t at = name.rfind("//");
  std::string file = at == std::string::npos ? name : name.substr(at + 2);
  if (!std::regex_match(file, m, kForm)) return std::nullopt;
  return NameFields{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
}

nlohmann::json recording_json(const Recording& r) {
  nlohmann::json j = {{"name", r.name}, {"start", r.start}, {"end", r.end}, {"size", r.size},
                      {"being_recorded", r.being_recorded}};
  if (r.channel >= 0) {
    j.update({{"channel", r.channel}, {"file", r.file}, {"segment", r.segment}, {"type", r.type}});
  }
  return j;
}

std::vector<Recording> find_recordings(const Disks& disks, const Disk& disk, int channel,
                                       int type, const TIME_PARA& from, const TIME_PARA& to) {
  TIME_PARA start = from, stop = to;
  const uint32_t before = VOLREC_GetLastError();
  int h = VOLREC_FindFile(disk.library.c_str(), static_cast<unsigned>(channel),
                          static_cast<unsigned>(type), &start, &stop);
  if (h < 0) throw Failure(kDisk, "cannot search " + disk.given + ": " + reason_since(before));
  std::vector<Recording> out;
  FIND_DATA fd;
  uint32_t flags = 0;
  while (std::memset(&fd, 0, sizeof fd), VOLREC_FindNextFileEx(h, &fd, &flags) == 1) {
    Recording r;
    r.library_name.assign(fd.file_name, strnlen(fd.file_name, sizeof fd.file_name));
    r.name = disks.user_name(r.library_name);
    r.disk = disk.given;
    r.start = iso_from_digits(fd.start_time, sizeof fd.start_time);
    r.end = iso_from_digits(fd.end_time, sizeof fd.end_time);
    std::string why;
    if (auto t = parse_iso_time(r.start, &why)) r.start_seconds = seconds_of(*t);
    if (auto t = parse_iso_time(r.end, &why)) r.end_seconds = seconds_of(*t);
    r.size = fd.file_size;
    r.being_recorded = (flags & VOLREC_FILE_BEING_RECORDED) != 0;
    if (auto f = parse_result_name(r.library_name)) {
      r.channel = f->channel;
      r.file = f->file;
      r.segment = f->segment;
      r.type = f->type;
    }
    out.push_back(std::move(r));
  }
  VOLREC_FindClose(h);
  return out;
}

std::vector<DVRLOG> find_logs(const Disk& disk, int mode, unsigned major, unsigned minor,
                              const TIME_PARA& from, const TIME_PARA& to) {
  TIME_PARA start = from, stop = to;
  const uint32_t before = VOLREC_GetLastError();
  int h = VOLREC_FindLog(disk.library.c_str(), static_cast<unsigned char>(mode), major, minor,
                         &start, &stop);
  if (h < 0) throw Failure(kDisk, "cannot read the log of " + disk.given + ": " + reason_since(before));
  std::vector<DVRLOG> out;
  DVRLOG entry;
  while (std::memset(&entry, 0, sizeof entry), VOLREC_FindNextLog(h, &entry) == 1)
    out.push_back(entry);
  VOLREC_FindLogClose(h);
  return out;
}

}  // namespace volrec::cli
