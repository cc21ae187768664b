// Fixture disks inside images, for the suites that run on disks of every form: the Saba
// fixture in FAT16 stored uncompressed in an E01 (so that its files' bytes can be found and
// damaged in the segment file), and the Moro fixture in ext4 in a VMDK.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "reliability/fixture_disks.h"
#include "support/image/image_builder.h"
#include "volrec/image.h"

namespace volrec::test {

inline FixtureDisk make_saba_e01(const std::string& folder) {
  const std::string saba = folder + "/saba";
  std::filesystem::create_directories(saba);
  FixtureDisk d = make_saba_disk(saba);
  const std::string fat = folder + "/fat16.img";
  make_fat_image(fat, 16, {{saba, "/DVR"}}, 16);
  make_e01(fat, folder + "/case", "none", 1ull << 30);
  std::filesystem::remove(fat);
  d.name = "saba folder in FAT16 in an E01";
  d.image = folder + "/case.E01";
  d.image_disk = 1;
  return d;
}

inline FixtureDisk make_moro_vmdk(const std::string& folder) {
  const std::string moro = folder + "/moro";
  std::filesystem::create_directories(moro);
  FixtureDisk d = make_moro_disk(moro);
  const std::string ext = folder + "/ext4.img";
  make_ext4_image(ext, 16, {{moro, "/REC"}});
  make_qemu_image(ext, folder + "/disk.vmdk", "vmdk");
  std::filesystem::remove(ext);
  d.name = "moro folder in ext4 in a VMDK";
  d.image = folder + "/disk.vmdk";
  d.image_disk = 1;
  return d;
}

// Opens the disk's image for the rest of the process and gives the disk its disk path, so
// that every operation can run on it as on any other disk.
inline FixtureDisk opened_for_the_process(FixtureDisk d) {
  static std::vector<std::unique_ptr<VOLREC_IMAGE, void (*)(VOLREC_IMAGE*)>> open;
  open.emplace_back(VOLREC_OpenImage(d.image.c_str(), nullptr, 0), VOLREC_CloseImage);
  VOLREC_IMAGE_DISK disk{};
  if (open.back() && VOLREC_GetImageDisk(open.back().get(), d.image_disk - 1, &disk) == 1) d.path = disk.path;
  return d;
}

inline const std::vector<DiskKind>& image_disk_kinds() {
  static const std::vector<DiskKind> kinds = {
      {"saba_in_fat16_e01", [](const std::string& f) { return opened_for_the_process(make_saba_e01(f)); }},
      {"moro_in_ext4_vmdk", [](const std::string& f) { return opened_for_the_process(make_moro_vmdk(f)); }},
  };
  return kinds;
}

}  // namespace volrec::test
