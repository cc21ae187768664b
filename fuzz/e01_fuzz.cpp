// E01 images: the input is the single segment file of a set, opened as an image; whatever
// partitions, file systems and recorder disks it yields are listed and searched. A damaged
// header, section chain, table or chunk must give an error, never a crash or a read outside
// a buffer.
#include <cstring>
#include <string>

#include "fuzz_disk.h"
#include "volrec/image.h"
#include "volrec/volrec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace volrec;
  // E01 sets only (the EWF signature): other formats go to other libraries, whose failure
  // paths leak on their own.
  static const unsigned char kSignature[8] = {'E', 'V', 'F', 0x09, 0x0D, 0x0A, 0xFF, 0x00};
  if (size < sizeof kSignature || std::memcmp(data, kSignature, sizeof kSignature) != 0) return 0;
  fuzz::Scratch& s = fuzz::Scratch::get();
  s.clear();
  s.put("case.E01", data, size);
  char why[256];
  VOLREC_IMAGE* image = VOLREC_OpenImage(s.path("case.E01").c_str(), why, sizeof why);
  if (image == nullptr) return 0;
  VOLREC_IMAGE_INFO info{};
  VOLREC_GetImageInfo(image, &info);
  char text[512];
  for (uint32_t i = 0; i < info.problems; ++i) VOLREC_GetImageProblem(image, i, text, sizeof text);
  for (uint32_t i = 0; i < info.disks; ++i) {
    VOLREC_IMAGE_DISK d{};
    if (VOLREC_GetImageDisk(image, i, &d) != 1) continue;
    VOLREC_DISK_INFO di;
    VOLREC_GetDiskInfo(d.path, &di);
    const TIME_PARA from{2000, 1, 1, 0, 0, 0}, to{2037, 1, 1, 0, 0, 0};
    const int h = VOLREC_FindFile(d.path, 1, 0, &from, &to);
    if (h >= 0) {
      FIND_DATA r;
      for (int n = 0; n < 64 && VOLREC_FindNextFile(h, &r) == 1; ++n) {
      }
      VOLREC_FindClose(h);
    }
  }
  VOLREC_CloseImage(image);
  return 0;
}

// libewf 20140813 keeps the chunk buffers of a chunk that failed to decode, and a failed
// glob's list: its leaks, not ours, and they would stop every run.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libewf_chunk_data_initialize\nleak:libewf_glob\n";
}
