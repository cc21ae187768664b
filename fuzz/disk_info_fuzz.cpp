// The v2.0 disk information record and the recognition of a disk's layout, in both forms:
// ZELDISK00.bin / ZELDISK01.bin of a folder, or the record at byte 512 (and its copy) of a
// raw disk read in whole sectors under a "//dev//sd" name.
#include <string>

#include "fuzz_disk.h"
#include "layout/disk_info.h"
#include "runtime/hooks.h"

namespace {

// Byte 0 of an input: bit 0 raw disk, bit 1 write the second copy, bit 2 write a marker
// and an index00.bin made of the second part too.
enum : uint8_t { kRaw = 1, kSecondCopy = 2, kMarker = 4 };
constexpr const char* kDevice = "//dev//sdz";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace volrec;
  fuzz::Scratch& s = fuzz::Scratch::get();
  fuzz::Parts in(data, size);
  const uint8_t flags = in.byte();
  const fuzz::Bytes first = in.part();
  const fuzz::Bytes second = in.rest();
  s.clear();
  std::string disk = s.dir();
  runtime::Hooks hooks;
  if (flags & kRaw) {
    s.write_at("disk.img", kDiskInfoRawCopy1, first.data(), first.size());
    if (flags & kSecondCopy)
      s.write_at("disk.img", kDiskInfoRawCopy2, second.data(), second.size());
    hooks.path_map[kDevice] = s.path("disk.img");
    hooks.strict_sectors = true;
    disk = kDevice;
  } else {
    s.put("ZELDISK00.bin", first);
    if (flags & kSecondCopy) s.put("ZELDISK01.bin", second);
  }
  if (flags & kMarker) {
    s.put("ZELWS", nullptr, 0);
    s.put("index00.bin", second);
  }
  runtime::ScopedHooks scoped(hooks);
  STOR_ZEL_DISK_INFO_T info{};
  const int raw = (flags & kRaw) ? 1 : 0;
  if (ReadZelDiskInfo_V20(disk.c_str(), &info, raw) == 0) {
    // What the searches go on to use; the values themselves are untrusted.
    (void)(info.main_log_offset() + info.cur_log_offset() + info.file_area_start() +
           info.file_block_size() + info.index0_offset() + info.index1_offset());
  }
  IsZelPhysicalHardDisk(disk.c_str());
  CheckDirName(disk.c_str());
  GetHDVerion(disk.c_str());
  return 0;
}
