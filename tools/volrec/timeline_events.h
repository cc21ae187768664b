// One time axis of a disk's recordings (their starts and ends) and its log entries, in time
// order, and the forms examiners hand it on in: CSV, JSON lines as Timesketch imports them,
// and The Sleuth Kit's body file, which mactime reads. Times are the recorder's wall-clock
// readings without a zone; the epoch seconds of the JSON lines and the body file count them
// as if they were UTC, so `mactime -z UTC` shows the readings unchanged.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace volrec::cli {

struct TimelineEvent {
  long long at = 0;           // seconds of the reading
  std::string time;           // ISO 8601, no zone
  std::string kind;           // "recording start", "recording end", "log entry"
  bool recovered = false;     // found by the recovery search: shown as "recovered " + kind
  std::string message;        // one line for people
  nlohmann::json fields;      // volrec's own fields: disk, channel, name, ...
  // A recording's both ends and what it is, for the body file's one line per recording.
  std::string subject;
  long long start = 0, end = 0;
  uint64_t size = 0;
};

// Sorted by time; equal times keep recordings' starts, then log entries, then ends, each in
// the order they came.
void sort_events(std::vector<TimelineEvent>& events);

enum class TimelineFormat { Csv, Jsonl, Bodyfile };

std::string render_timeline(const std::vector<TimelineEvent>& events, TimelineFormat format);

}  // namespace volrec::cli
