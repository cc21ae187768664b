#include "timeline_events.h"

#include <algorithm>

#include "report.h"

namespace volrec::cli {
namespace {

int kind_rank(const std::string& kind) {
  return kind == "recording start" ? 0 : kind == "log entry" ? 1 : 2;
}

// A body file's fields are split at '|': a name that holds one keeps it as %7C.
std::string body_field(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '|') out += "%7C";
    else if (c == '\n' || c == '\r') out += ' ';
    else out += c;
  }
  return out;
}

const char* const kCsvColumns[] = {"time", "kind", "disk", "channel", "name", "type", "size",
                                   "major", "major_name", "minor", "minor_name", "user", "remote_address",
                                   "parameter", "message",
                                   // Added after the first fifteen, which scripts read by place.
                                   "recovered", "found", "confidence", "checks", "record_file",
                                   "record_offset", "data_start", "data_end", "intact_end", "cut_short"};

// A recovered event's kind says so, so that a script that counts "recording start" rows never
// counts recovered footage as live.
std::string shown_kind(const TimelineEvent& e) { return e.recovered ? "recovered " + e.kind : e.kind; }

}  // namespace

void sort_events(std::vector<TimelineEvent>& events) {
  std::stable_sort(events.begin(), events.end(), [](const TimelineEvent& a, const TimelineEvent& b) {
    if (a.at != b.at) return a.at < b.at;
    return kind_rank(a.kind) < kind_rank(b.kind);
  });
}

std::string render_timeline(const std::vector<TimelineEvent>& events, TimelineFormat format) {
  std::string out;
  if (format == TimelineFormat::Csv) {
    // Separators appended apart: GCC 12 at -O3 takes "," + string for an overlapping copy.
    for (size_t c = 0; c < std::size(kCsvColumns); ++c) {
      if (c) out += ',';
      out += kCsvColumns[c];
    }
    out += "\n";
    for (const auto& e : events) {
      nlohmann::json row = e.fields;
      row["time"] = e.time;
      row["kind"] = shown_kind(e);
      row["message"] = e.message;
      for (size_t c = 0; c < std::size(kCsvColumns); ++c) {
        if (c) out += ',';
        out += csv_field(text_of(row.value(kCsvColumns[c], nlohmann::json())));
      }
      out += "\n";
    }
  } else if (format == TimelineFormat::Jsonl) {
    for (const auto& e : events) {
      nlohmann::json j = e.fields;
      j["message"] = e.message;
      j["datetime"] = e.time;
      j["timestamp"] = e.at * 1000000;  // microseconds, the reading taken as UTC
      j["timestamp_desc"] = shown_kind(e);
      j["time_zone"] = "none: the recorder's wall-clock reading";
      out += j.dump() + "\n";
    }
  } else {
    // MD5|name|inode|mode|UID|GID|size|atime|mtime|ctime|crtime: a recording is born (and
    // changed) at its start and last written (and read) at its end; a log entry has one time.
    for (const auto& e : events) {
      if (e.kind == "recording end") continue;
      const bool rec = e.kind == "recording start";
      const long long last = rec ? e.end : e.at, first = rec ? e.start : e.at;
      out += "0|" + body_field(rec ? e.subject : e.message) + "|0|r/r---------|0|0|" +
             std::to_string(e.size) + "|" + std::to_string(last) + "|" + std::to_string(last) + "|" +
             std::to_string(first) + "|" + std::to_string(first) + "\n";
    }
  }
  return out;
}

}  // namespace volrec::cli
