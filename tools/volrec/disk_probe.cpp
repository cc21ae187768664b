/*
 * Turns the library's account of a disk into a Probe and, when the library refuses the path, works
 * out a more helpful reason. A refusal reason starts from the library's own error and may gain a
 * hint drawn from the path itself: the first bytes of a regular file, or the names present in a
 * folder. The error code must be taken before the library call, because a reason is built only by
 * comparing it with the code afterwards.
 */
#include "disk_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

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
  // Layout numbers come from the disk and can be anything, so those outside 1..3 get the "unknown"
  // entry and do not index past the table.
  return layout >= 1 && layout <= 3 ? kNames[layout] : kNames[0];
}

Probe probe_disk(const std::string& path) {
  Probe p;
  VOLREC_DISK_INFO info;
  // Must stay ahead of VOLREC_GetDiskInfo: refusal_reason uses it to tell a new error from an
  // older one.
  const uint32_t before = VOLREC_GetLastError();
  if (VOLREC_GetDiskInfo(path.c_str(), &info) != 1) p.reason = refusal_reason(path, before);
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
  // One sound copy is enough. With none, info stays empty and the area checks that need these
  // offsets are skipped.
  if (p.layout == 3 && sound) {
    p.info = DiskInfo{info.main_log_offset, info.cur_log_offset, info.file_area_start,
                      info.file_block_size, info.index0_offset,  info.index1_offset};
  }
  return p;
}

namespace {

// Images of formats the image layer does not read look like raw disks of no known layout to
// it; their first bytes say what they are, and what to turn them into.
std::string image_format_hint(const std::string& path) {
  unsigned char head[72] = {};
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return "";
  const ssize_t got = pread(fd, head, sizeof head, 0);
  close(fd);
  // The furthest signature tested ends at byte 67, so a file shorter than the 72-byte buffer gets
  // no hint at all.
  if (got < static_cast<ssize_t>(sizeof head)) return "";
  // Compares a given number of bytes, not a C string, because the EVF2 signature ends in a zero
  // byte that is part of it.
  auto starts = [&](const char* magic, size_t n) { return std::memcmp(head, magic, n) == 0; };
  const char* const convert = ", which volrec does not read: convert it to a raw image first (qemu-img convert -O raw)";
  if (starts("QFI\xfb", 4)) return std::string("; it is a QEMU qcow image") + convert;
  if (starts("vhdxfile", 8)) return std::string("; it is a VHDX image") + convert;
  // A VDI file opens with descriptive text, so its signature is looked for at offset 64 and not at
  // the start.
  if (head[64] == 0x7f && head[65] == 0x10 && head[66] == 0xda && head[67] == 0xbe)
    return std::string("; it is a VirtualBox VDI image") + convert;
  if (starts("EVF2\r\n\x81\0", 8))
    return "; it is an Ex01 image (EWF version 2), which volrec does not read: export it to E01 or raw with the "
           "tool that made it";
  return "";
}

}  // namespace

std::string unrecognised_hint(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "";
  if (S_ISREG(st.st_mode)) return image_format_hint(path);
  if (!S_ISDIR(st.st_mode)) return "";
  // Each call overwrites st, so the file type tests above have to come first.
  auto has = [&](const char* name) { return stat((path + "/" + name).c_str(), &st) == 0; };
  // A v2.0 folder is known by its first disk information file (the second alone is not
  // read), a Moro or Saba folder by its marker.
  if (has("ZELDISK01.bin") && !has("ZELDISK00.bin"))
    return "; it holds ZELDISK01.bin but not ZELDISK00.bin, by which a v2.0 folder is known";
  const bool marker = has("ZELWS"), index = has("index00.bin");
  // With both index files present, index00.bin is the one named; a folder with just index01.bin
  // and no ZELWS gets that name instead. Once the marker exists there is no hint.
  if (!marker && (index || has("index01.bin")))
    return std::string("; it holds ") + (index ? "index00.bin" : "index01.bin") +
           " but not the marker file ZELWS, by which a Moro or Saba folder is known";
  return "";
}

std::string refusal_reason(const std::string& path, uint32_t before, bool live_search) {
  const std::string reason = reason_since(before);
  const uint32_t error = VOLREC_GetLastError();
  // An unchanged code means no new error to explain, so nothing is added to the reason.
  if (error == before) return reason;
  if (error == VOLREC_ERR_PATH) return reason + unrecognised_hint(path);
  // The advice to recover is for live searches; probe_disk leaves live_search at false and gets
  // the plain reason for the same error.
  if (error == VOLREC_ERR_CHECK && live_search)
    return reason + "; `volrec recover` reads what is still on the disk without what fails its check";
  return reason;
}

}  // namespace volrec::cli
