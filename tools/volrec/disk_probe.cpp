#include "disk_probe.h"

#include "cli.h"
#include "volrec/volrec.h"

namespace volrec::cli {

const char* copy_state_name(CopyState s) {
  switch (s) {
    case CopyState::Missing: return "missing";
    case CopyState::Damaged: return "damaged";
    case CopyState::Sound: return "sound";
  }
  return "unknown";
}

const char* layout_name(int layout) {
  static const char* const kNames[] = {"unknown", "Moro", "Saba", "v2.0"};
  return layout >= 1 && layout <= 3 ? kNames[layout] : kNames[0];
}

Probe probe_disk(const std::string& path) {
  Probe p;
  VOLREC_DISK_INFO info;
  const uint32_t before = VOLREC_GetLastError();
  if (VOLREC_GetDiskInfo(path.c_str(), &info) != 1) p.reason = reason_since(before);
  p.layout = info.layout;
  p.raw = info.raw != 0;
  p.marker = info.marker != 0;
  bool sound = false;
  for (int c = 0; c < 2; ++c) {
    p.info_copies[c] = info.info_copies[c] == VOLREC_COPY_SOUND     ? CopyState::Sound
                       : info.info_copies[c] == VOLREC_COPY_DAMAGED ? CopyState::Damaged
                                                                    : CopyState::Missing;
    sound = sound || p.info_copies[c] == CopyState::Sound;
  }
  if (p.layout == 3 && sound) {
    p.info = DiskInfo{info.main_log_offset, info.cur_log_offset, info.file_area_start,
                      info.file_block_size, info.index0_offset,  info.index1_offset};
  }
  return p;
}

}  // namespace volrec::cli
