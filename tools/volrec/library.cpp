#include "library.h"

#include <cstring>
#include <regex>

#include "cli.h"
#include "iso_time.h"
#include "volrec/recover.h"

namespace volrec::cli {

std::optional<NameFields> parse_result_name(const std::string& name) {
  // The file number takes what lies between the zero pairs and the last six digits: a v2.0
  // block of 100,000 or more has six digits or more.
  static const std::regex kForm(R"((ch|rc)(\d{2})_000000(\d{5,10})(\d{4})(\d{2})\.mp4$)");
  std::smatch m;
  size_t at = name.rfind("//");
  std::string file = at == std::string::npos ? name : name.substr(at + 2);
  // Footage found with no record is named by its byte range: unknown channel, recovered.
  static const std::regex kRange(R"(rb99_(\d{5,10})_[0-9A-F]{8}_[0-9A-F]{8}\.mp4$)");
  if (std::regex_match(file, m, kRange)) {
    const long long file_number = std::stoll(m[1]);
    if (file_number > 0x7FFFFFFF) return std::nullopt;
    return NameFields{-1, static_cast<int>(file_number), -1, -1, true};
  }
  if (!std::regex_match(file, m, kForm)) return std::nullopt;
  const long long file_number = std::stoll(m[3]);
  if (file_number > 0x7FFFFFFF) return std::nullopt;  // no recording has such a number
  return NameFields{std::stoi(m[2]), static_cast<int>(file_number), std::stoi(m[4]),
                    std::stoi(m[5]), m[1] == "rc"};
}

nlohmann::json recording_json(const Recording& r) {
  nlohmann::json j = {{"name", r.name}, {"start", r.start}, {"end", r.end}, {"size", r.size},
                      {"being_recorded", r.being_recorded}};
  if (r.channel >= 0) {
    j.update({{"channel", r.channel}, {"file", r.file}, {"segment", r.segment}, {"type", r.type}});
  }
  if (!r.evidence.is_null()) {
    j["recovered"] = true;
    j["evidence"] = r.evidence;
  }
  return j;
}

namespace {

// A recording as a search result names it: its name (the library's and the user's), disk and
// times, from the fixed-size fields every result record has.
Recording named_recording(const Disks& disks, const Disk& disk, const char (&name)[100],
                          const char (&start)[16], const char (&end)[16]) {
  Recording r;
  r.library_name.assign(name, strnlen(name, sizeof name));
  r.name = disks.user_name(r.library_name);
  r.disk = disk.given;
  r.start = iso_from_digits(start, sizeof start);
  r.end = iso_from_digits(end, sizeof end);
  std::string why;
  if (auto t = parse_iso_time(r.start, &why)) r.start_seconds = seconds_of(*t);
  if (auto t = parse_iso_time(r.end, &why)) r.end_seconds = seconds_of(*t);
  return r;
}

}  // namespace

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
    Recording r = named_recording(disks, disk, fd.file_name, fd.start_time, fd.end_time);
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

const char* recovered_source_name(uint32_t source) {
  switch (source) {
    case VOLREC_FOUND_PAST_LAST_SEGMENT: return "past-last-segment";
    case VOLREC_FOUND_OUTSIDE_RING: return "outside-ring";
    case VOLREC_FOUND_UNREFERENCED_BLOCK: return "unreferenced-block";
    case VOLREC_FOUND_PAST_SEGMENT_COUNT: return "past-segment-count";
    case VOLREC_FOUND_LOG_SLOT: return "log-slot-outside-ring";
    case VOLREC_FOUND_LOG_BLOCK: return "log-block-outside-ring";
    case VOLREC_FOUND_LOG_TAIL: return "log-past-used-part";
    case VOLREC_FOUND_PAST_LIVE_END: return "past-live-end";
    case VOLREC_FOUND_STALE_KEY: return "stale-key";
    case VOLREC_FOUND_UNCHECKED_INDEX: return "index-failing-check";
    case VOLREC_FOUND_UNOPENED_INDEX_DB: return "block-without-index-db";
    case VOLREC_FOUND_LOG_UNCHECKED: return "log-header-failing-check";
    case VOLREC_FOUND_LOG_UNSEARCHED: return "log-beside-failing-header";
    default: return "unknown";
  }
}

const char* confidence_name(uint32_t c) {
  return c == VOLREC_CONFIDENCE_HIGH ? "high" : c == VOLREC_CONFIDENCE_MEDIUM ? "medium" : "low";
}

nlohmann::json check_names(uint32_t checks) {
  static const struct {
    uint32_t bit;
    const char* name;
  } kChecks[] = {{VOLREC_CHECK_RECORD, "record"},
                 {VOLREC_CHECK_RANGE, "range"},
                 {VOLREC_CHECK_STREAM_START, "stream-start"},
                 {VOLREC_CHECK_FIRST_TIME, "first-time"},
                 {VOLREC_CHECK_LAST_TIME, "last-time"},
                 {VOLREC_CHECK_NOT_LIVE, "not-live"},
                 {VOLREC_CHECK_INTACT, "intact"},
                 {VOLREC_CHECK_LOG_TYPE, "log-type"},
                 {VOLREC_CHECK_LOG_TIME, "log-time"},
                 {VOLREC_CHECK_LOG_CHAIN, "log-chain"}};
  nlohmann::json out = nlohmann::json::array();
  for (const auto& c : kChecks)
    if (checks & c.bit) out.push_back(c.name);
  return out;
}

std::vector<Recording> find_recovered_recordings(const Disks& disks, const Disk& disk, int channel,
                                                 const TIME_PARA& from, const TIME_PARA& to,
                                                 int* flags) {
  const uint32_t before = VOLREC_GetLastError();
  const unsigned ch = channel < 0 ? VOLREC_CHANNEL_UNKNOWN : static_cast<unsigned>(channel);
  const int h = VOLREC_FindRecoveredFile(disk.library.c_str(), ch, &from, &to);
  if (h < 0) throw Failure(kDisk, "cannot scan " + disk.given + ": " + reason_since(before));
  if (flags != nullptr) *flags = VOLREC_GetRecoveredFileFlags(h);
  std::vector<Recording> out;
  VOLREC_RECOVERED_FILE it;
  while (std::memset(&it, 0, sizeof it), VOLREC_FindNextRecoveredFile(h, &it) == 1) {
    Recording r = named_recording(disks, disk, it.file_name, it.start_time, it.end_time);
    r.size = static_cast<uint32_t>(it.data_end - it.data_start);
    r.file = static_cast<int>(it.file_number);
    r.segment = static_cast<int>(it.segment);
    r.type = static_cast<int>(it.record_type);
    r.channel = it.channel == VOLREC_CHANNEL_UNKNOWN ? -1 : static_cast<int>(it.channel);
    r.evidence = {{"found", recovered_source_name(it.source)},
                  {"record_file", it.record_file},
                  {"record_offset", it.record_offset},
                  {"data_start", it.data_start},
                  {"data_end", it.data_end},
                  {"intact_end", it.intact_end},
                  {"checks", check_names(it.checks)},
                  {"confidence", confidence_name(it.confidence)}};
    if (it.stale_keys != VOLREC_STALE_KEYS_NONE)
      r.evidence["stale_key"] = {{"channels", it.stale_keys == VOLREC_STALE_KEYS_CONFLICT ? "conflict" : "one"},
                                 {"copy", it.key_copy},
                                 {"block", it.key_block},
                                 {"offset", it.key_offset}};
    out.push_back(std::move(r));
  }
  VOLREC_FindRecoveredFileClose(h);
  return out;
}

}  // namespace volrec::cli
