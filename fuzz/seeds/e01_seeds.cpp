// E01 images made by ewfacquire (when it is installed) of small disks: a Saba folder in a
// FAT12 file system, and a raw disk holding a v2.0 disk information record; stored
// uncompressed and compressed.
#include <filesystem>

#include "seeds/seeds.h"
#include "writers/disk_info_builder.h"
#include "support/fs.h"
#include "support/image/image_builder.h"
#include "writers/index_builder.h"

namespace volrec::fuzz {

SeedList e01_seeds() {
  SeedList out;
  if (!test::have_tool("ewfacquire") || !test::have_tool("mkfs.vfat")) return out;
  test::TempDir dir;
  const std::string folder = dir.file("saba");
  std::filesystem::create_directories(folder);
  test::IndexPlan saba;
  saba.file_count = 1;
  test::write_file(folder + "/ZELWS", test::Bytes{});
  test::write_file(folder + "/index00.bin", test::index_bytes(test::kSabaFormat, saba));
  const std::string fat = dir.file("fat.img");
  test::make_fat_image(fat, 1, {{folder, "/"}}, 12);
  const std::string raw = dir.file("raw.img");
  test::write_file(raw, test::Bytes(256 * 1024, 0));
  test::write_at(raw, 512, test::disk_info_record(test::DiskInfoFields{}));
  int n = 0;
  for (const std::string& source : {fat, raw}) {
    for (const char* compression : {"none", "deflate:fast"}) {
      const std::string target = dir.file("seed" + std::to_string(n++));
      test::make_e01(source, target, compression, 1ull << 30);
      out.push_back(test::read_file(target + ".E01"));
    }
  }
  return out;
}

}  // namespace volrec::fuzz
