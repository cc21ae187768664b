// Files of a disk for hosts, read through the same runtime as every search, so that what a
// result was computed from can be hashed inside images too.
#include <new>

#include "core/last_error.h"
#include "disk/hd_file.h"
#include "volrec/image.h"

struct VOLREC_DISK_FILE {
  volrec::HdPtr handle;
};

using namespace volrec;

VOLREC_DISK_FILE* VOLREC_OpenDiskFile(const char* path) {
  if (path == nullptr || path[0] == '\0') {
    set_last_error(VOLREC_ERR_ARGUMENT);
    return nullptr;
  }
  HdPtr h(HD_OpenFile(path, OSAL_OPEN_READ, 0));
  if (!h) {
    set_last_error(VOLREC_ERR_OPEN);
    return nullptr;
  }
  auto* f = new (std::nothrow) VOLREC_DISK_FILE{std::move(h)};
  if (f == nullptr) set_last_error(VOLREC_ERR_NO_MEMORY);
  return f;
}

int64_t VOLREC_ReadDiskFile(VOLREC_DISK_FILE* file, uint64_t offset, void* buffer, uint32_t size) {
  if (file == nullptr || (buffer == nullptr && size > 0)) {
    set_last_error(VOLREC_ERR_ARGUMENT);
    return -1;
  }
  if (size == 0) return 0;
  const int64_t got = hd_read_at(file->handle.get(), offset, buffer, size);
  if (got < 0) set_last_error(VOLREC_ERR_READ);
  return got;
}

void VOLREC_CloseDiskFile(VOLREC_DISK_FILE* file) { delete file; }
