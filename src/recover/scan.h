// The scanners for what a disk's live index no longer reaches, one per layout family, and
// the log scanner. Each fills a list of items with their evidence; none of them changes or
// feeds the live searches.
#pragma once

#include <cstdint>
#include <vector>

#include "volrec/recover.h"

namespace volrec::recover {

constexpr uint32_t kUnknownChannelDigits = 99;  // the name's channel field when none is known

struct FileQuery {
  const char* path = nullptr;   // the disk, as the live search takes it
  uint32_t channel = VOLREC_CHANNEL_UNKNOWN;  // VOLREC_CHANNEL_UNKNOWN: every channel
  uint32_t from = 0;            // seconds count; an item must overlap [from, to) by a second
  uint32_t to = 0xFFFFFFFFu;
  bool wants(uint32_t channel_of_item, uint32_t start, uint32_t end) const {
    if (channel != VOLREC_CHANNEL_UNKNOWN && channel != channel_of_item) return false;
    return from < end && start < to;
  }
};

// 0, or -1 with the last error set; *flags (may be null) gains the VOLREC_SCANNED_* bits of
// what failed its check and was scanned without. Moro (layout 1) and Saba (2) disk folders.
int scan_index_disk(const FileQuery& q, int layout, std::vector<VOLREC_RECOVERED_FILE>* out,
                    uint32_t* flags);
// v2.0 disks, folder or raw.
int scan_v20_disk(const FileQuery& q, std::vector<VOLREC_RECOVERED_FILE>* out, uint32_t* flags);
// The event log of a disk of any layout.
int scan_logs(const char* path, int layout, uint32_t from, uint32_t to,
              std::vector<VOLREC_RECOVERED_LOG>* out, uint32_t* flags);

// Fills the name and the times (seconds counts start, end) of an item whose other fields are
// set; false when the name does not fit (the item is then left out: a name a stream cannot
// take back is of no use).
bool name_item(const char* disk_path, uint32_t start, uint32_t end, VOLREC_RECOVERED_FILE* item);
// "YYYYMMDDhhmmss" of a seconds count, as the live results give times.
void format_seconds(uint32_t seconds, char (&out)[16]);

}  // namespace volrec::recover
