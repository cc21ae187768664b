// The recovery searches, run by the target of each format over the same fuzzed disk, with
// what must hold for every input: an item carries every check it is admitted on, its byte
// range is not empty and parses no further than its end, its name is a recovered one (or
// its byte range, where no record or no sound index copy can name it), and a
// log item's time reads back. No two recordings give the same bytes. A channel taken from
// keys left in free index blocks is one channel (conflicting keys leave it unknown), and the
// key named lies in a tree copy.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "oracle.h"
#include "volrec/recover.h"

namespace volrec::fuzz {

inline void recover_files(const std::string& disk) {
  const int h = VOLREC_FindRecoveredFile(disk.c_str(), VOLREC_CHANNEL_UNKNOWN, nullptr, nullptr);
  if (h < 0) return;
  constexpr uint32_t kAdmitted = VOLREC_CHECK_RECORD | VOLREC_CHECK_RANGE |
                                 VOLREC_CHECK_STREAM_START | VOLREC_CHECK_FIRST_TIME |
                                 VOLREC_CHECK_NOT_LIVE;
  // Found with no record: everything but the record's own check, and the range in its name.
  constexpr uint32_t kAdmittedWithoutRecord = kAdmitted & ~uint32_t{VOLREC_CHECK_RECORD};
  VOLREC_RECOVERED_FILE it;
  std::vector<VOLREC_RECOVERED_FILE> items;
  while (VOLREC_FindNextRecoveredFile(h, &it) == 1) {
    // A v2.0 block's stream found with its records unreadable: named by its range within the
    // block, of the channel of the block's key where it was written from the block's start.
    const bool in_block = it.source == VOLREC_FOUND_BLOCK_WITHOUT_RECORDS;
    const bool no_record = it.source == VOLREC_FOUND_PAST_LIVE_END || in_block;
    // A record of an index copy that fails its check cannot be read back by a record name.
    const bool range_named = no_record || it.source == VOLREC_FOUND_UNCHECKED_INDEX;
    const uint32_t needed = no_record ? kAdmittedWithoutRecord : kAdmitted;
    require((it.checks & needed) == needed, "a recovered recording carries every check it is admitted on");
    require(it.data_start < it.data_end, "a recovered range is not empty");
    require(it.intact_end >= it.data_start && it.intact_end <= it.data_end,
            "a recovered stream parses no further than its range");
    if (in_block) {
      char prefix[100];
      std::snprintf(prefix, sizeof prefix, "%s//rb99_%05u_", disk.c_str(), it.file_number);
      unsigned long long offset = 0, length = 0;
      const size_t n = std::strlen(prefix);
      require(std::strncmp(it.file_name, prefix, n) == 0 &&
                  std::sscanf(it.file_name + n, "%8llX_%8llX", &offset, &length) == 2 &&
                  length == it.data_end - it.data_start && offset <= it.data_start && it.layout == 3,
              "a stream of a block without records is named by its block and its range within it");
      require(it.channel == VOLREC_CHANNEL_UNKNOWN || it.channel <= 64, "a key's channel is one a recorder has");
    } else if (range_named) {
      char name[100];
      std::snprintf(name, sizeof name, "%s//rb99_%05u_%08llX_%08llX.mp4", disk.c_str(), it.file_number,
                    static_cast<unsigned long long>(it.data_start),
                    static_cast<unsigned long long>(it.data_end - it.data_start));
      require((!no_record || it.channel == VOLREC_CHANNEL_UNKNOWN) && std::strcmp(it.file_name, name) == 0,
              "footage found with no record (or by a failing copy's) is named by its byte range, "
              "and with no record has no channel");
      require(it.channel == VOLREC_CHANNEL_UNKNOWN || it.channel <= 64, "a record's channel is one a recorder has");
    } else {
      require(std::strncmp(it.file_name, (disk + "//rc").c_str(), disk.size() + 4) == 0,
              "a recovered recording has a recovered name");
    }
    // Without a database (VOLREC_FOUND_UNOPENED_INDEX_DB) keys of sound leaves may or may not
    // give the channel; otherwise a channel from stale keys is what makes a stale-key item.
    const bool unopened = it.source == VOLREC_FOUND_UNOPENED_INDEX_DB;
    require((unopened || in_block || (it.source == VOLREC_FOUND_STALE_KEY) == (it.stale_keys == VOLREC_STALE_KEYS_CHANNEL)) &&
                (it.stale_keys != VOLREC_STALE_KEYS_CHANNEL || it.channel <= 64),
            "a channel from stale keys is the one channel they name");
    require(it.stale_keys != VOLREC_STALE_KEYS_CONFLICT ||
                (it.channel == VOLREC_CHANNEL_UNKNOWN &&
                 (it.source == VOLREC_FOUND_UNREFERENCED_BLOCK || unopened || in_block)),
            "conflicting stale keys leave the channel unknown");
    require(!unopened || it.stale_keys != VOLREC_STALE_KEYS_NONE || it.channel == VOLREC_CHANNEL_UNKNOWN,
            "a block found without a database has a channel only from keys");
    require(it.stale_keys == VOLREC_STALE_KEYS_NONE
                ? it.key_copy == 0 && it.key_block == 0 && it.key_offset == 0
                : it.key_copy <= 1 && it.key_block > 0 && it.key_offset >= it.key_block * 4096,
            "a stale key's place lies in a block of a tree copy");
    for (const VOLREC_RECOVERED_FILE& o : items)
      require(it.layout == 3 || o.file_number != it.file_number || o.layout != it.layout ||
                  o.data_end <= it.data_start || it.data_end <= o.data_start,
              "no two recovered recordings give the same bytes");
    items.push_back(it);
  }
  VOLREC_FindRecoveredFileClose(h);
}

inline void recover_logs(const std::string& disk) {
  const int h = VOLREC_FindRecoveredLog(disk.c_str(), nullptr, nullptr);
  if (h < 0) return;
  VOLREC_RECOVERED_LOG it;
  while (VOLREC_FindNextRecoveredLog(h, &it) == 1) {
    require((it.checks & VOLREC_CHECK_LOG_TYPE) && (it.checks & VOLREC_CHECK_LOG_CHAIN),
            "a recovered log entry has a known type and a neighbour");
    require(std::strlen(it.log.time) == 14 && it.log.major_type != 0, "a recovered log entry's time reads back");
  }
  VOLREC_FindRecoveredLogClose(h);
}

}  // namespace volrec::fuzz
