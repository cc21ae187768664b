/*
 * Runs the library's searches for recordings, log entries and recovered items, and turns their
 * fixed-size C records into plain values, JSON and sentences for people. Each search notes the
 * library's last error, opens a handle, throws Failure if the handle is negative, then reads
 * records until the call stops returning 1 and closes the handle. Flags and passed-over things
 * belong to the handle, so they are asked for before the close. What the live searches passed over
 * gathers in a SearchLacks or LogLacks owned by the caller; its JSON form can be kept in a record
 * and printed later by the overloads that take JSON.
 */
#include "library.h"

#include "disk_probe.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <regex>

#include "cli.h"
#include "iso_time.h"
#include "volrec/recover.h"

namespace volrec::cli {

// The byte-range form is tried first, then the ch/rc form; a name of neither form gives nullopt.
// For example "ch01_00000000012000304.mp4" splits after the underscore into 000000, 00012, 0003
// and 04: channel 1, file 12, segment 3, type 4, not recovered.
std::optional<NameFields> parse_result_name(const std::string& name) {
  // The file number takes what lies between the zero pairs and the last six digits: a v2.0
  // block of 100,000 or more has six digits or more.
  static const std::regex kForm(R"((ch|rc)(\d{2})_000000(\d{5,10})(\d{4})(\d{2})\.mp4$)");
  std::smatch m;
  // Only the text after the last "//" is matched, so the folder part may hold anything; without
  // "//" the whole name has to match.
  size_t at = name.rfind("//");
  // This has to be a named string that outlives m: the match results hold iterators into it, not
  // copies of the digits.
  std::string file = at == std::string::npos ? name : name.substr(at + 2);
  // Footage found with no record is named by its byte range: unknown channel, recovered.
  static const std::regex kRange(R"(rb99_(\d{5,10})_[0-9A-F]{8}_[0-9A-F]{8}\.mp4$)");
  if (std::regex_match(file, m, kRange)) {
    // Ten digits reach 9,999,999,999, which fits a long long but not an int, so the number is read
    // wide and checked before it is narrowed.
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

// The channel decides for all four fields of the name: below 0, "channel", "file", "segment" and
// "type" are left out together, so a reader of the JSON must not expect them.
nlohmann::json recording_json(const Recording& r) {
  nlohmann::json j = {{"name", r.name}, {"start", r.start}, {"end", r.end}, {"size", r.size},
                      {"being_recorded", r.being_recorded}};
  if (r.channel >= 0) {
    j.update({{"channel", r.channel}, {"file", r.file}, {"segment", r.segment}, {"type", r.type}});
  }
  // Evidence that is not null is what marks a recording as recovered. A live one gets neither key,
  // rather than "recovered" set to false.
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
  // The parameters are references to arrays, so sizeof gives the full field size; as plain
  // pointers they would give the size of a pointer.
  Recording r;
  // A name that fills all 100 bytes has no terminating zero, so the length is bounded by the
  // field.
  r.library_name.assign(name, strnlen(name, sizeof name));
  r.name = disks.user_name(r.library_name);
  r.disk = disk.given;
  r.start = iso_from_digits(start, sizeof start);
  r.end = iso_from_digits(end, sizeof end);
  std::string why;
  // A time that does not parse leaves its seconds at 0 and the recording is still returned; the
  // explanation in why is dropped.
  if (auto t = parse_iso_time(r.start, &why)) r.start_seconds = seconds_of(*t);
  if (auto t = parse_iso_time(r.end, &why)) r.end_seconds = seconds_of(*t);
  return r;
}

}  // namespace

namespace {

// These names go into the JSON as codes, and SearchLacks::counted() compares some of them as text.
// A name changed here but not there would silently be counted as a block.
const char* lack_reason_name(uint32_t reason) {
  switch (reason) {
    case VOLREC_LACK_KEY_WALK: return "key-walk-stopped";
    case VOLREC_LACK_BLOCK_MISSING: return "block-missing";
    case VOLREC_LACK_BLOCK_NOT_FILE: return "block-not-a-file";
    case VOLREC_LACK_BLOCK_UNOPENED: return "block-cannot-be-opened";
    case VOLREC_LACK_FILE_RECORD: return "file-record-unreadable";
    case VOLREC_LACK_BLOCK_ADDRESS: return "block-address-outside-file-area";
    case VOLREC_LACK_SEGMENTS: return "segment-records-unreadable";
    case VOLREC_LACK_SEGMENT_RANGE: return "segment-outside-block";
    case VOLREC_LACK_INDEX_RECORDS: return "index-records-unreadable";
    case VOLREC_LACK_NO_MEMORY: return "no-memory";
    default: return "unknown";
  }
}

// The longest result is "0x", 16 digits and the terminating zero, 19 bytes, so the buffer cannot
// cut a 64-bit value.
std::string hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

// The lack in words: what the index names, and why it could not be read.
// `walked`: met in a v2.0 index database walk (a GUID named), else in a Moro or Saba index.
std::string lack_text(const VOLREC_FIND_LACK& l, const std::string& path, bool walked) {
  // A lack without a file number is named by its address, since there is then no block number to
  // show.
  const std::string block =
      l.file_number == VOLREC_LACK_NONE ? "the block at " + hex(l.address)
                                        : "block " + std::to_string(l.file_number) + " (" + path + ")";
  // The last record of the run is worked out in 64 bits so that it cannot wrap: segment 5 with
  // count 3 reads "segment records 5..7".
  const std::string records =
      l.count == 1 ? "segment record " + std::to_string(l.segment)
                   : "segment records " + std::to_string(l.segment) + ".." +
                         std::to_string(uint64_t{l.segment} + l.count - 1);
  switch (l.reason) {
    case VOLREC_LACK_KEY_WALK:
      return "the index database cannot be read past the key of the block at " + hex(l.address) +
             ": later blocks of that recording, if any, are not searched";
    case VOLREC_LACK_BLOCK_MISSING:
      return "the index names " + block + ", which is missing";
    case VOLREC_LACK_BLOCK_NOT_FILE:
      return "the index names " + block + ", which is not a file";
    case VOLREC_LACK_BLOCK_UNOPENED:
      return "the index names " + block + ", which cannot be opened";
    case VOLREC_LACK_FILE_RECORD:
      return "the index names " + block + ", whose file record at offset " + hex(l.offset) +
             " cannot be read (the block is short or unreadable; `volrec recover` reads the footage left in it)";
    case VOLREC_LACK_BLOCK_ADDRESS:
      return "the index names a block at " + hex(l.address) + ", outside the file area";
    case VOLREC_LACK_SEGMENTS:
      // Outside a walk, path is worded as that of the index holding the segment records, so the
      // sentence names the recording file and the index instead of the block.
      if (!walked)
        return "the " + records + " of recording file " + std::to_string(l.file_number) +
               " in the index " + path + " at offset " + hex(l.offset) + " cannot be read";
      return block + ": its " + records + " at offset " + hex(l.offset) + " cannot be read";
    case VOLREC_LACK_SEGMENT_RANGE:
      return block + ": its " + records + " names bytes outside its block";
    case VOLREC_LACK_INDEX_RECORDS:
      return std::to_string(l.count) + " file records of the index " + path + " at offset " +
             hex(l.offset) + " cannot be read";
    case VOLREC_LACK_NO_MEMORY:
      return block + ": no memory to keep the result of its " + records;
    default:
      return "something the index names cannot be read (reason " + std::to_string(l.reason) + ")";
  }
}

// What the search under handle passed over, into *lacks.
void take_lacks(const Disks& disks, const Disk& disk, int channel, int handle, SearchLacks* lacks) {
  // The first call passes no record and asks only for the total. If it fails or the total is 0,
  // *lacks stays as earlier searches left it.
  uint64_t total = 0;
  if (VOLREC_FindFileLacks(handle, 0, nullptr, &total) != 1 || total == 0) return;
  // Totals add up over searches and may exceed the items fetched below; lines() and counted()
  // report that difference as things passed over but not named.
  lacks->total += total;
  VOLREC_FIND_LACK l;
  // The comma expression clears the record before every call, so no field of the previous lack can
  // show through. The loop ends at the first index for which the library does not return 1.
  for (uint32_t i = 0; std::memset(&l, 0, sizeof l), VOLREC_FindFileLacks(handle, i, &l, nullptr) == 1; ++i) {
    const std::string library_path(l.path, strnlen(l.path, sizeof l.path));
    // The disk's own path is shown as the user typed it; other paths go through the name mapping
    // in Disks.
    const std::string path = library_path == disk.library ? disk.given : disks.user_name(library_path);
    bool walked = false;  // a GUID is named: a v2.0 key's block
    // One nonzero byte is enough to count as a GUID. The result chooses the wording in lack_text()
    // and whether address and guid are written at all.
    for (uint8_t b : l.guid) walked = walked || b != 0;
    nlohmann::json j = {{"reason", lack_reason_name(l.reason)}, {"disk", disk.given},
                        {"channel", channel}, {"path", path}, {"offset", l.offset},
                        {"count", l.count}, {"text", lack_text(l, path, walked)}};
    // A missing number becomes JSON null instead of the library's marker value, which a script
    // could take for a real file or segment number.
    j["file"] = l.file_number == VOLREC_LACK_NONE ? nlohmann::json() : nlohmann::json(l.file_number);
    j["segment"] = l.segment == VOLREC_LACK_NONE ? nlohmann::json() : nlohmann::json(l.segment);
    if (walked) {
      // Each byte takes two hex digits, and the zero snprintf writes after them is overwritten by
      // the next pair; 33 bytes hold 16 such pairs and the final zero.
      char guid[33];
      for (size_t k = 0; k < sizeof l.guid; ++k) std::snprintf(guid + 2 * k, 3, "%02x", l.guid[k]);
      j["address"] = l.address;
      j["guid"] = guid;
    }
    lacks->items.push_back(std::move(j));
  }
}

}  // namespace

nlohmann::json SearchLacks::json() const { return {{"total", total}, {"items", items}}; }

// Every item must have "disk", "channel" and "text" of the right type, as take_lacks() writes
// them; get() throws on another type.
std::vector<std::string> SearchLacks::lines(bool name_disk) const {
  std::vector<std::string> out;
  for (const auto& i : items)
    out.push_back((name_disk ? i["disk"].get<std::string>() + ", channel " : std::string("channel ")) +
                  std::to_string(i["channel"].get<int>()) + ": " + i["text"].get<std::string>());
  if (total > items.size())
    out.push_back("and " + std::to_string(total - items.size()) + " more passed over (only the first are named)");
  return out;
}

// Adds up the kept items by kind and leaves out kinds with none. Two items, a missing block and
// unreadable segment records with count 3, give "1 block, 3 segment records".
std::string SearchLacks::counted() const {
  uint64_t blocks = 0, walks = 0, segments = 0, index_records = 0, results = 0;
  for (const auto& i : items) {
    const std::string r = i["reason"];
    const uint64_t n = i["count"];
    // A stopped walk or a block counts as one whatever its count field says, while the other kinds
    // add the records the item covers. Reasons not named here fall to blocks.
    if (r == "key-walk-stopped") ++walks;
    else if (r == "segment-records-unreadable" || r == "segment-outside-block") segments += n;
    else if (r == "index-records-unreadable") index_records += n;
    else if (r == "no-memory") results += n;
    else ++blocks;
  }
  std::string out;
  auto add = [&](uint64_t n, const char* one, const char* many) {
    if (n == 0) return;
    if (!out.empty()) out += ", ";
    out += std::to_string(n) + " " + (n == 1 ? one : many);
  };
  add(blocks, "block", "blocks");
  add(walks, "key walk of the index database", "key walks of the index database");
  add(segments, "segment record", "segment records");
  add(index_records, "file record of the index", "file records of the index");
  add(results, "result without memory", "results without memory");
  // The remainder is in lacks, not in records: total 5 with 2 items kept adds "3 more things".
  if (total > items.size()) add(total - items.size(), "more thing", "more things");
  return out;
}

void print_lacks(const char* command, const SearchLacks& lacks) {
  for (const auto& line : lacks.lines()) std::fprintf(stderr, "volrec %s: %s\n", command, line.c_str());
}

// A value that is not an object, such as null where the record kept no lacks, prints nothing and
// counts as 0. Missing keys fall back to an empty list and a zero total.
uint64_t print_lacks(const char* command, const nlohmann::json& search_lacks) {
  if (!search_lacks.is_object()) return 0;
  SearchLacks lacks;
  lacks.total = search_lacks.value("total", uint64_t{0});
  lacks.items = search_lacks.value("items", nlohmann::json::array());
  // The argument is a SearchLacks, so this picks the overload above and does not call itself
  // again.
  print_lacks(command, lacks);
  return lacks.total;
}

std::vector<Recording> find_recordings(const Disks& disks, const Disk& disk, int channel,
                                       int type, const TIME_PARA& from, const TIME_PARA& to,
                                       SearchLacks* lacks) {
  // The search takes pointers to a window it may change, so it gets copies and the caller's values
  // stay as they were.
  TIME_PARA start = from, stop = to;
  // This has to be read before the search, which may set a new error; refusal_reason() gets it to
  // work out what this call reported.
  const uint32_t before = VOLREC_GetLastError();
  int h = VOLREC_FindFile(disk.library.c_str(), static_cast<unsigned>(channel),
                          static_cast<unsigned>(type), &start, &stop);
  // No handle exists on this path, so there is nothing to close before the throw.
  if (h < 0) throw Failure(kDisk, "cannot search " + disk.given + ": " + refusal_reason(disk.library, before, true));
  std::vector<Recording> out;
  FIND_DATA fd;
  uint32_t flags = 0;
  while (std::memset(&fd, 0, sizeof fd), VOLREC_FindNextFileEx(h, &fd, &flags) == 1) {
    Recording r = named_recording(disks, disk, fd.file_name, fd.start_time, fd.end_time);
    r.size = fd.file_size;
    r.being_recorded = (flags & VOLREC_FILE_BEING_RECORDED) != 0;
    // The fields come from the library's own name, not the one shown to the user, and not from the
    // channel and type searched for. A name of another form leaves all four at -1, and the
    // recording is still listed.
    if (auto f = parse_result_name(r.library_name)) {
      r.channel = f->channel;
      r.file = f->file;
      r.segment = f->segment;
      r.type = f->type;
    }
    out.push_back(std::move(r));
  }
  // This needs the open handle, so it comes before the close. Here lacks must not be null, unlike
  // in find_logs().
  take_lacks(disks, disk, channel, h, lacks);
  VOLREC_FindClose(h);
  return out;
}

namespace {

// take_log_lacks() also uses this name to tell repeats apart. Reasons not listed share "unknown",
// so two of them at the same path and offset are kept as one.
const char* log_lack_reason_name(uint32_t reason) {
  switch (reason) {
    case VOLREC_LOG_LACK_ENTRIES_AFTER_END: return "entries-after-end";
    case VOLREC_LOG_LACK_STORE_CUT: return "store-ends-inside-entry";
    case VOLREC_LOG_LACK_BLOCK_PAST_END: return "block-past-store-end";
    case VOLREC_LOG_LACK_ENTRY_LENGTH: return "entry-length-beyond-limit";
    default: return "unknown";
  }
}

// The lack in words: where in which store, and what a reader can do about it.
std::string log_lack_text(const VOLREC_LOG_LACK& l, const std::string& path) {
  const std::string block = std::string(l.store == VOLREC_LOG_STORE_MAIN ? "main" : "current") +
                            " log block " + std::to_string(l.block) + " (" + path + ")";
  // Year 0 stands for an entry without a date; take_log_lacks() applies the same test and writes a
  // JSON null for the time.
  const bool dated = l.time.year != 0;
  const std::string when = dated ? format_iso_time(l.time) : "";
  switch (l.reason) {
    case VOLREC_LOG_LACK_ENTRIES_AFTER_END:
      return block + ": its entries end at offset " + hex(l.offset) + ", an entry of major type 0 dated " +
             when + "; " + std::to_string(l.bytes) + " bytes of entries after it were not read; a window starting after " +
             when + " reads them";
    case VOLREC_LOG_LACK_STORE_CUT:
      return block + ": the store ends inside an entry at offset " + hex(l.offset) +
             (dated ? " dated " + when : "") + ": only its first " + std::to_string(l.bytes) +
             " bytes are there, the rest of it is missing";
    case VOLREC_LOG_LACK_BLOCK_PAST_END:
      return block + ": the header records entries from " + when + " in it, but it lies past the store's end at offset " +
             hex(l.offset);
    case VOLREC_LOG_LACK_ENTRY_LENGTH:
      return block + ": the entry at offset " + hex(l.offset) + (dated ? " dated " + when : "") +
             " claims a variable part longer than 1102 bytes; the " + std::to_string(l.bytes) +
             " bytes of the block the store holds from there were not read";
    default:
      return block + ": something was passed over (reason " + std::to_string(l.reason) + ")";
  }
}

// What the log search under handle passed over, into *lacks, each thing once.
void take_log_lacks(const Disk& disk, int handle, LogLacks* lacks) {
  uint64_t total = 0;
  if (VOLREC_FindLogLacks(handle, 0, nullptr, &total) != 1 || total == 0) return;
  VOLREC_LOG_LACK l;
  // Counts what this search handed over, repeats included, because it is compared with this
  // search's own total and not with the size of the gathered list.
  uint64_t kept = 0;
  for (uint32_t i = 0; std::memset(&l, 0, sizeof l), VOLREC_FindLogLacks(handle, i, &l, nullptr) == 1; ++i) {
    ++kept;
    // A store of a folder is named under the disk as the user named it.
    std::string path(l.path, strnlen(l.path, sizeof l.path));
    // The library's path for the disk is replaced by the user's, with a single slash at the join:
    // with library "/mnt/a" and given "d", "/mnt/a/logs/x" leaves "/logs/x" and becomes
    // "d/logs/x". A rest that is empty, all slashes or without a leading slash is appended
    // unchanged.
    if (path.compare(0, disk.library.size(), disk.library) == 0) {
      std::string rest = path.substr(disk.library.size());
      const size_t name = rest.find_first_not_of('/');
      path = name == 0 || name == std::string::npos
                 ? disk.given + rest
                 : disk.given + (disk.given.ends_with('/') ? "" : "/") + rest.substr(name);
    }
    nlohmann::json j = {{"reason", log_lack_reason_name(l.reason)},
                        {"disk", disk.given},
                        {"path", path},
                        {"store", l.store == VOLREC_LOG_STORE_MAIN ? "main" : "current"},
                        {"block", l.block},
                        {"offset", l.offset},
                        {"bytes", l.bytes},
                        {"time", l.time.year != 0 ? nlohmann::json(format_iso_time(l.time)) : nlohmann::json()},
                        {"text", log_lack_text(l, path)}};
    // read_whole_log() runs many searches into the same LogLacks, and these can meet the same lack
    // again. Reason, path and offset together identify it.
    bool seen = false;
    for (const auto& k : lacks->items)
      seen = seen || (k["reason"] == j["reason"] && k["path"] == j["path"] && k["offset"] == j["offset"]);
    if (!seen) lacks->items.push_back(std::move(j));
  }
  // The largest excess is kept, not the sum, because things that were never handed over cannot be
  // checked for repeats. Searches with 5 and then 3 beyond their kept lacks leave unkept at 5.
  if (total > kept) lacks->unkept = std::max(lacks->unkept, total - kept);
  // The total is worked out afresh after each search, so 4 distinct items and 5 unkept make 9, and
  // lines() then says "and 5 more". Adding up the library's totals would count repeats.
  lacks->total = lacks->items.size() + lacks->unkept;
}

}  // namespace

nlohmann::json LogLacks::json() const { return {{"total", total}, {"items", items}}; }

// Items carry no channel, so a line starts with the disk's name or goes straight to the text.
std::vector<std::string> LogLacks::lines(bool name_disk) const {
  std::vector<std::string> out;
  for (const auto& i : items)
    out.push_back(name_disk ? i["disk"].get<std::string>() + ": " + i["text"].get<std::string>()
                            : i["text"].get<std::string>());
  if (total > items.size())
    out.push_back("and " + std::to_string(total - items.size()) + " more passed over (only the first are named)");
  return out;
}

void print_log_lacks(const char* command, const LogLacks& lacks) {
  for (const auto& line : lacks.lines()) std::fprintf(stderr, "volrec %s: %s\n", command, line.c_str());
}

uint64_t print_log_lacks(const char* command, const nlohmann::json& log_lacks) {
  if (!log_lacks.is_object()) return 0;
  // Only total and items are restored, which is all that lines() reads. unkept stays 0, so this
  // copy is for printing and not for gathering further searches: take_log_lacks() would recompute
  // the total without the earlier excess.
  LogLacks lacks;
  lacks.total = log_lacks.value("total", uint64_t{0});
  lacks.items = log_lacks.value("items", nlohmann::json::array());
  print_log_lacks(command, lacks);
  return lacks.total;
}

// One call makes one library search, so a result of kLogSearchLimit entries may be cut;
// read_whole_log() continues such a search in later windows.
std::vector<DVRLOG> find_logs(const Disk& disk, int mode, unsigned major, unsigned minor,
                              const TIME_PARA& from, const TIME_PARA& to, LogLacks* lacks) {
  TIME_PARA start = from, stop = to;
  const uint32_t before = VOLREC_GetLastError();
  int h = VOLREC_FindLog(disk.library.c_str(), static_cast<unsigned char>(mode), major, minor,
                         &start, &stop);
  if (h < 0) throw Failure(kDisk, "cannot read the log of " + disk.given + ": " + refusal_reason(disk.library, before, true));
  std::vector<DVRLOG> out;
  DVRLOG entry;
  while (std::memset(&entry, 0, sizeof entry), VOLREC_FindNextLog(h, &entry) == 1)
    out.push_back(entry);
  // Callers that pass no lacks get the entries with no sign that anything was passed over.
  if (lacks != nullptr) take_log_lacks(disk, h, lacks);
  VOLREC_FindLogClose(h);
  return out;
}

// Recovered recordings and recovered log entries share this one set of codes, so both kinds of
// evidence use the same names under "found".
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
    case VOLREC_FOUND_BLOCK_WITHOUT_RECORDS: return "block-without-records";
    default: return "unknown";
  }
}

// Any value other than high or medium reads as "low", so an unfamiliar grade is never shown as
// stronger than it is known to be.
const char* confidence_name(uint32_t c) {
  return c == VOLREC_CONFIDENCE_HIGH ? "high" : c == VOLREC_CONFIDENCE_MEDIUM ? "medium" : "low";
}

nlohmann::json check_names(uint32_t checks) {
  // The order of the rows fixes the order of the names, and with it the text checks_text() builds.
  // A bit without a row is dropped silently, so a new check needs a row here to be seen.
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

// Joins names in the order given: ["record", "range"] becomes "record+range", and an empty array
// gives an empty string. An element that is not a string makes get() throw.
std::string checks_text(const nlohmann::json& names) {
  std::string s;
  // Separators appended apart: GCC 12 at -O3 takes "+" + string for an overlapping copy.
  for (const auto& n : names) {
    if (!s.empty()) s += '+';
    s += n.get<std::string>();
  }
  return s;
}

std::vector<Recording> find_recovered_recordings(const Disks& disks, const Disk& disk, int channel,
                                                 const TIME_PARA& from, const TIME_PARA& to,
                                                 int* flags) {
  const uint32_t before = VOLREC_GetLastError();
  // The same constant has two meanings: passed to the search it asks for every channel, while in a
  // found item it marks the channel as unknown, which is turned back into -1 below.
  const unsigned ch = channel < 0 ? VOLREC_CHANNEL_UNKNOWN : static_cast<unsigned>(channel);
  const int h = VOLREC_FindRecoveredFile(disk.library.c_str(), ch, &from, &to);
  if (h < 0) throw Failure(kDisk, "cannot scan " + disk.given + ": " + refusal_reason(disk.library, before));
  // The flags are asked of the open handle, even when the search then yields no items.
  if (flags != nullptr) *flags = VOLREC_GetRecoveredFileFlags(h);
  std::vector<Recording> out;
  VOLREC_RECOVERED_FILE it;
  while (std::memset(&it, 0, sizeof it), VOLREC_FindNextRecoveredFile(h, &it) == 1) {
    Recording r = named_recording(disks, disk, it.file_name, it.start_time, it.end_time);
    r.size = static_cast<uint32_t>(it.data_end - it.data_start);
    // File, segment, type and channel are taken from the item itself, not parsed from its name,
    // since a byte-range name carries only the file number.
    r.file = static_cast<int>(it.file_number);
    r.segment = static_cast<int>(it.segment);
    r.type = static_cast<int>(it.record_type);
    r.channel = it.channel == VOLREC_CHANNEL_UNKNOWN ? -1 : static_cast<int>(it.channel);
    // Setting this object is also what makes recording_json() report the recording as recovered.
    r.evidence = {{"found", recovered_source_name(it.source)},
                  {"record_file", it.record_file},
                  {"record_offset", it.record_offset},
                  {"data_start", it.data_start},
                  {"data_end", it.data_end},
                  {"intact_end", it.intact_end},
                  {"checks", check_names(it.checks)},
                  {"confidence", confidence_name(it.confidence)}};
    // "stale_key" is present only for an item with stale keys; "channels" then says whether they
    // conflict or are taken as one.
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

std::vector<RecoveredLog> find_recovered_logs(const Disk& disk, const TIME_PARA& from,
                                              const TIME_PARA& to, int* flags) {
  const uint32_t before = VOLREC_GetLastError();
  const int h = VOLREC_FindRecoveredLog(disk.library.c_str(), &from, &to);
  // The message is the library's reason alone, without the disk's name that the other searches put
  // in theirs, so a caller who wants the disk named has to add it.
  if (h < 0) throw Failure(kDisk, reason_since(before));
  if (flags != nullptr) *flags = VOLREC_GetRecoveredLogFlags(h);
  std::vector<RecoveredLog> out;
  VOLREC_RECOVERED_LOG l;
  while (std::memset(&l, 0, sizeof l), VOLREC_FindNextRecoveredLog(h, &l) == 1) {
    // The braces fill RecoveredLog in the order of its members, entry and then evidence, so
    // reordering the struct would break this. The record file's name is bounded by its field, as
    // it may fill it without a terminating zero.
    out.push_back({l.log,
                   {{"found", recovered_source_name(l.source)},
                    {"record_file", std::string(l.record_file, strnlen(l.record_file, sizeof l.record_file))},
                    {"offset", l.offset},
                    {"checks", check_names(l.checks)},
                    {"confidence", confidence_name(l.confidence)}}});
  }
  VOLREC_FindRecoveredLogClose(h);
  return out;
}

void add_scanned_without(int flags, std::vector<ScannedWithout>* out) {
  // A negative value is no set of flags. Without this return, -1 has every bit set and all four
  // notes would be added.
  if (flags < 0) return;
  // The tests are independent, so one scan can add several notes, appended after those already in
  // *out. Code and text point to string literals, which last for the whole run, so the entries can
  // be copied freely.
  if (flags & VOLREC_SCANNED_WITHOUT_INDEX)
    out->push_back({"index-fails-check",
                    "the index fails its check (no sound copy, or its database cannot be opened): "
                    "every recording found was scanned without it, with nothing taken as live"});
  if (flags & VOLREC_SCANNED_WITHOUT_LOG_HEADER)
    out->push_back({"log-header-fails-check",
                    "the log header (the main log's, where there are two) fails its check: its "
                    "entries were scanned without it"});
  if (flags & VOLREC_SCANNED_WITHOUT_CUR_LOG_HEADER)
    out->push_back({"current-log-header-fails-check",
                    "the current log's header fails its check: its entries were scanned without it"});
  // This flag concerns entries listed in addition to the live search's, not a part the scan had to
  // do without.
  if (flags & VOLREC_SCANNED_BESIDE_LOG_HEADER)
    out->push_back({"log-search-fails",
                    "the live log search fails on that header, so the other log store's entries "
                    "are listed here too"});
}

}  // namespace volrec::cli
