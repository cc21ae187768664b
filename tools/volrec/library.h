// The library's searches, wrapped: results as plain values, handles always closed, failures
// as Failure with the library's reason.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "disks.h"
#include "volrec/volrec.h"

namespace volrec::cli {

struct Recording {
  std::string name;          // as shown to the user
  std::string library_name;  // as the library returned it
  std::string disk;          // the disk, as the user named it
  std::string start, end;    // ISO 8601
  long long start_seconds = 0, end_seconds = 0;
  uint32_t size = 0;
  bool being_recorded = false;  // the segment the recorder was still writing
  // From the name ("ch%02d_000000%05d%04d%02d.mp4", the file number five digits or more); -1
  // when the name has another form.
  int channel = -1, file = -1, segment = -1, type = -1;
  // Footage the live index no longer reaches: where it was found and what it passed; null
  // for a live recording.
  nlohmann::json evidence;
};

// name, start, end, size and the fields of the name.
nlohmann::json recording_json(const Recording& r);

// The fields a result name carries after its folder (a byte-range name: the file number and
// recovered, the rest -1).
struct NameFields {
  int channel = -1, file = -1, segment = -1, type = -1;
  bool recovered = false;  // "rc" in place of "ch": an item of the recovery search
};
std::optional<NameFields> parse_result_name(const std::string& name);

// What searches passed over that their disk's index names (a block file missing, records
// that cannot be read): the recordings listed lack whatever lay there. Gathered over the
// searches of one command, each named with its disk and channel.
struct SearchLacks {
  uint64_t total = 0;                            // in all; items holds the first the library kept
  nlohmann::json items = nlohmann::json::array();  // reason, disk, channel, path, numbers, text
  bool empty() const { return total == 0; }
  // {"total": N, "items": [...]}.
  nlohmann::json json() const;
  // One line a lack for people, and a last one when more were passed over than are named;
  // without the disk's name where the line goes under it.
  std::vector<std::string> lines(bool name_disk = true) const;
  // What was passed over, counted by kind: "1 block, 3 segment records" and the like.
  std::string counted() const;
};

// Every recording of a channel and record type (0 = all) that overlaps the window; what the
// search passed over is added to *lacks.
std::vector<Recording> find_recordings(const Disks& disks, const Disk& disk, int channel,
                                       int type, const TIME_PARA& from, const TIME_PARA& to,
                                       SearchLacks* lacks);
// Writes each line of `lacks` to stderr as "volrec COMMAND: line".
void print_lacks(const char* command, const SearchLacks& lacks);
// The same of the items of a SearchLacks::json() kept in a record; the number of lacks in all.
uint64_t print_lacks(const char* command, const nlohmann::json& search_lacks);

// Recordings the recovery search finds (channel -1: every channel, unknown ones included).
// *flags, when given, gets the search's VOLREC_SCANNED_* flags.
std::vector<Recording> find_recovered_recordings(const Disks& disks, const Disk& disk, int channel,
                                                 const TIME_PARA& from, const TIME_PARA& to,
                                                 int* flags = nullptr);
// Names of where recovered items were found, checks and confidence grades.
const char* recovered_source_name(uint32_t source);
const char* confidence_name(uint32_t confidence);
nlohmann::json check_names(uint32_t checks);
// The names of check_names() as one word: "record+range+...".
std::string checks_text(const nlohmann::json& names);

// A log entry the recovery search finds, with what it was admitted on.
struct RecoveredLog {
  DVRLOG entry;
  nlohmann::json evidence;  // found, record_file, offset, checks, confidence
};
// Log entries the recovery search finds in the window; *flags, when given, gets its
// VOLREC_SCANNED_* flags. A log that cannot be scanned is a Failure with the library's reason.
std::vector<RecoveredLog> find_recovered_logs(const Disk& disk, const TIME_PARA& from,
                                              const TIME_PARA& to, int* flags = nullptr);

// What a recovery scan had to do without (its VOLREC_SCANNED_* flags), said plainly: a code
// for scripts and a sentence.
struct ScannedWithout {
  const char* code;
  const char* text;
};
void add_scanned_without(int flags, std::vector<ScannedWithout>* out);

// What log searches passed over (entries a block's walk did not reach, a store cut short):
// the entries listed lack whatever lay there. Gathered over the searches of one command, each
// thing once however many of its searches met it.
struct LogLacks {
  uint64_t total = 0;                              // in all; items holds those the library kept
  nlohmann::json items = nlohmann::json::array();  // reason, disk, path, store, block, numbers, text
  uint64_t unkept = 0;                             // the most one search counted past those kept
  bool empty() const { return total == 0; }
  // {"total": N, "items": [...]}.
  nlohmann::json json() const;
  // One line a lack for people, and a last one when more were passed over than are named;
  // without the disk's name where the line goes under it.
  std::vector<std::string> lines(bool name_disk = true) const;
};
// Writes each line of `lacks` to stderr as "volrec COMMAND: line".
void print_log_lacks(const char* command, const LogLacks& lacks);
// The same of a LogLacks::json() kept in a record; the number of lacks in all.
uint64_t print_log_lacks(const char* command, const nlohmann::json& log_lacks);

// Log entries by the library's search mode (0 all, 1 by type, 2 by time, 3 both); what the
// search passed over is added to *lacks when given.
std::vector<DVRLOG> find_logs(const Disk& disk, int mode, unsigned major, unsigned minor,
                              const TIME_PARA& from, const TIME_PARA& to, LogLacks* lacks = nullptr);

// An entry with readable fields: time, type names, names, address, parameter and details.
nlohmann::json entry_json(const DVRLOG& e);

// The most a log search returns; a full list may have been cut.
inline constexpr size_t kLogSearchLimit = 2000;

}  // namespace volrec::cli
