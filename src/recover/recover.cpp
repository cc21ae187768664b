/*
 * Entry points of the recovery searches: both recognise the disk's layout first, and an unknown
 * one ends the search before any scanner runs. File searches then go to the v2.0 or the index
 * scanner, log searches to one scanner for all layouts.
 */
#include "recover/recover.h"

#include "core/last_error.h"
#include "layout/disk_info.h"
#include "recover/scan.h"

namespace volrec::recover {

namespace {

// The layout, as the live searches recognise it; -1 with the last error set.
int layout_of(const char* path) {
  if (CheckDirName(path) < 0) {
    set_last_error(VOLREC_ERR_PATH);
    return -1;
  }
  const int layout = GetHDVerion(path);
  if (layout == -1) return -1;
  if (layout != LAYOUT_MORO && layout != LAYOUT_SABA && layout != LAYOUT_V20) {
    set_last_error(VOLREC_ERR_VERSION);
    return -1;
  }
  return layout;
}

}  // namespace

int find_recovered_files(const char* path, uint32_t channel, uint32_t from, uint32_t to,
                         std::vector<VOLREC_RECOVERED_FILE>* out, uint32_t* flags) {
  const int layout = layout_of(path);
  if (layout == -1) return -1;
  FileQuery q;
  q.path = path;
  q.channel = channel;
  q.from = from;
  // FileQuery excludes its upper bound, so from = to = 100 becomes [100, 101). The largest value
  // stays as it is, since adding 1 would wrap to 0 and match nothing.
  q.to = to == 0xFFFFFFFFu ? to : to + 1;  // overlap with [from, to] by at least a second
  return layout == LAYOUT_V20 ? scan_v20_disk(q, out, flags) : scan_index_disk(q, layout, out, flags);
}

int find_recovered_logs(const char* path, uint32_t from, uint32_t to,
                        std::vector<VOLREC_RECOVERED_LOG>* out, uint32_t* flags) {
  const int layout = layout_of(path);
  if (layout == -1) return -1;
  return scan_logs(path, layout, from, to, out, flags);
}

}  // namespace volrec::recover
