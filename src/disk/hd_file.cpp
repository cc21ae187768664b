#include "disk/hd_file.h"

#include <cstring>
#include <new>

namespace volrec {

int IsPhysicalHardDisk(const char* path) {
  if (path == nullptr || std::strlen(path) < 10) return 0;
  return std::strncmp(path, "//dev//sd", 9) == 0 ? 1 : 0;
}

int AdjustPosition(const char*, _FILE_HANDLE*) { return -1; }
int IsSaba12Part(const char*, _FILE_HANDLE*) { return -1; }

namespace {

// A handle around a file just opened, which it then owns; closes the file when there is no
// memory for the handle. Null for a failed open.
_FILE_HANDLE* file_handle(OSAL_FILE file) {
  if (file == OSAL_INVALID_FILE) return nullptr;
  auto* h = new (std::nothrow) _FILE_HANDLE;
  if (h == nullptr) {
    OSAL_CloseFile(file);
    return nullptr;
  }
  h->file = file;
  return h;
}

}  // namespace

_FILE_HANDLE* HD_OpenFile(const char* path, unsigned int flags, unsigned int mode) {
  if (path == nullptr) return nullptr;
  _FILE_HANDLE* h = file_handle(OSAL_OpenFile(path, flags, mode));
  if (h == nullptr) return nullptr;
  if (IsPhysicalHardDisk(path)) {
    h->kind = HD_KIND_DEVICE;
    h->sector = new (std::nothrow) HD_SECTOR_STATE;
    if (h->sector == nullptr) {
      OSAL_CloseFile(h->file);
      delete h;
      return nullptr;
    }
  }
  return h;
}

_FILE_HANDLE* hd_open_for_reads_in(int folder, const char* path, const char* name) {
  if (path == nullptr) return nullptr;
  if (IsPhysicalHardDisk(path)) return HD_OpenFile(path, OSAL_OPEN_READ, 0);
  return file_handle(OSAL_OpenFileForReadsIn(folder, path, name));
}

int HD_FileSeek(_FILE_HANDLE* h, long long offset, unsigned int origin, long long* new_pos) {
  if (h == nullptr) return -1;
  if (h->kind == HD_KIND_FILE) return OSAL_FileSeek(h->file, offset, origin, new_pos);
  if (h->kind != HD_KIND_DEVICE || h->sector == nullptr) return -1;
  if (origin != OSAL_SEEK_SET) return OSAL_FileSeek(h->file, offset, origin, new_pos) == -1 ? -1 : 0;
  if (offset < 0) return -1;
  const uint64_t logical = static_cast<uint64_t>(offset);
  const uint64_t aligned = logical - logical % kSectorSize;
  long long at = 0;
  if (OSAL_FileSeek(h->file, static_cast<long long>(aligned), OSAL_SEEK_SET, &at) == -1) return -1;
  h->sector->aligned_pos = aligned;
  h->sector->logical_pos = logical;
  return 0;
}

namespace {

// One device request for the whole aligned span [aligned, round_up(logical + size)).
// Positions advance by what was really delivered; the device is left at the new aligned
// position, as sector-by-sector reading would leave it.
int read_device(_FILE_HANDLE* h, void* buffer, unsigned size, unsigned* bytes_read) {
  HD_SECTOR_STATE& s = *h->sector;
  const uint64_t old_aligned = s.aligned_pos;
  const uint64_t o = s.logical_pos - s.aligned_pos;
  const uint64_t end = s.logical_pos + size;
  const uint64_t span_end = (end + kSectorSize - 1) / kSectorSize * kSectorSize;
  const uint64_t span = span_end - s.aligned_pos;
  if (span > 0xFFFFFFFFull) return -1;

  unsigned char* dst;
  const bool direct = o == 0 && size % kSectorSize == 0;
  if (direct) {
    dst = static_cast<unsigned char*>(buffer);
  } else {
    if (s.scratch.size() < span) {
      try {
        s.scratch.resize(span);
      } catch (...) {
        return -1;
      }
    }
    dst = s.scratch.data();
  }
  unsigned got = 0;
  if (OSAL_ReadFile(h->file, dst, static_cast<unsigned>(span), &got) == -1) {
    // Put the device back where the positions say it is.
    OSAL_FileSeek(h->file, static_cast<long long>(s.aligned_pos), OSAL_SEEK_SET, nullptr);
    return -1;
  }
  uint64_t delivered = got > o ? got - o : 0;
  if (delivered > size) delivered = size;
  if (!direct && delivered > 0) std::memcpy(buffer, dst + o, delivered);

  s.logical_pos += delivered;
  const uint64_t new_aligned = s.logical_pos - s.logical_pos % kSectorSize;
  s.aligned_pos = new_aligned;
  if (bytes_read) *bytes_read = static_cast<unsigned>(delivered);
  // The device stands at old_aligned + got; bring it back unless that is already right.
  if (new_aligned != old_aligned + got) {
    if (OSAL_FileSeek(h->file, static_cast<long long>(new_aligned), OSAL_SEEK_SET, nullptr) == -1)
      return -1;
  }
  return 0;
}

}  // namespace

int HD_ReadFile(_FILE_HANDLE* h, void* buffer, unsigned int size, unsigned int* bytes_read) {
  if (bytes_read) *bytes_read = 0;
  if (h == nullptr) return -1;
  if (h->kind == HD_KIND_FILE) return OSAL_ReadFile(h->file, buffer, size, bytes_read);
  if (h->kind != HD_KIND_DEVICE || h->sector == nullptr) return -1;
  if (size == 0) return 0;
  if (buffer == nullptr) return -1;
  return read_device(h, buffer, size, bytes_read);
}

int HD_CloseFile(_FILE_HANDLE* h) {
  if (h == nullptr) return -1;
  if (h->kind == HD_KIND_FILE) {
    OSAL_CloseFile(h->file);
    delete h;
    return 0;
  }
  if (h->kind == HD_KIND_DEVICE) {
    delete h->sector;
    OSAL_CloseFile(h->file);
    delete h;
    return 0;
  }
  return -1;
}

namespace {

// The device read of hd_read_at: one request for the whole aligned span of
// [offset, offset + size), at the span's start, that leaves the handle's positions and the
// device's own where they were. Only what the request delivered is counted.
int64_t read_device_at(_FILE_HANDLE* h, uint64_t offset, void* out, unsigned size) {
  if (size == 0) return 0;
  if (out == nullptr) return -1;
  const uint64_t aligned = offset - offset % kSectorSize;
  const uint64_t o = offset - aligned;
  const uint64_t span_end = (offset + size + kSectorSize - 1) / kSectorSize * kSectorSize;
  const uint64_t span = span_end - aligned;
  if (span > 0xFFFFFFFFull) return -1;

  // Not the handle's scratch buffer: readers of one handle may run at once. Small spans (a
  // record or two) need no allocation.
  unsigned char small[4096];
  std::unique_ptr<unsigned char[]> heap;
  unsigned char* dst;
  const bool direct = o == 0 && size % kSectorSize == 0;
  if (direct) {
    dst = static_cast<unsigned char*>(out);
  } else if (span <= sizeof small) {
    dst = small;
  } else {
    heap.reset(new (std::nothrow) unsigned char[span]);
    if (!heap) return -1;
    dst = heap.get();
  }
  unsigned got = 0;
  if (OSAL_ReadFileAt(h->file, dst, static_cast<unsigned>(span), aligned, &got) == -1) return -1;
  uint64_t delivered = got > o ? got - o : 0;
  if (delivered > size) delivered = size;
  if (!direct && delivered > 0) std::memcpy(out, dst + o, delivered);
  return static_cast<int64_t>(delivered);
}

}  // namespace

// Positioned reads leave the handle where it was: no caller pairs them with HD_ReadFile, and
// without a seek they cost one system call and may share a handle between threads.
int64_t hd_read_at(_FILE_HANDLE* h, uint64_t offset, void* out, uint64_t n) {
  if (h == nullptr || offset > static_cast<uint64_t>(INT64_MAX) || n > UINT32_MAX) return -1;
  if (h->kind == HD_KIND_FILE) {
    unsigned got = 0;
    if (OSAL_ReadFileAt(h->file, out, static_cast<unsigned>(n), offset, &got) == -1) return -1;
    return got;
  }
  if (h->kind != HD_KIND_DEVICE || h->sector == nullptr) return -1;
  return read_device_at(h, offset, out, static_cast<unsigned>(n));
}

bool hd_read_exact(_FILE_HANDLE* h, uint64_t offset, void* out, uint64_t n) {
  return hd_read_at(h, offset, out, n) == static_cast<int64_t>(n);
}

}  // namespace volrec
