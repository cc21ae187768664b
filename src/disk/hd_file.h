// The disk file layer: every disk byte outside the index database is read through here.
// A path is either an ordinary file (a disk folder's file, or a disk image) or a raw
// device ("//dev//sd..."), which is read only in whole 512-byte sectors at aligned offsets;
// the layer turns arbitrary positions and lengths into such reads.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/osal.h"

namespace volrec {

constexpr unsigned kSectorSize = 512;

enum : uint32_t { HD_KIND_FILE = 0, HD_KIND_RESERVED = 1, HD_KIND_DEVICE = 2 };

struct HD_SECTOR_STATE {
  uint32_t sector_size = kSectorSize;
  uint64_t aligned_pos = 0;  // where the device itself stands; a multiple of the sector size
  uint64_t logical_pos = 0;  // where the caller believes to be; aligned <= logical < aligned+512
  std::vector<unsigned char> scratch;  // reused span buffer for unaligned reads
};

struct _FILE_HANDLE {
  uint32_t kind = HD_KIND_FILE;
  OSAL_FILE file = OSAL_INVALID_FILE;
  HD_SECTOR_STATE* sector = nullptr;  // owned; only for raw devices
};

// Opens path with the given flags (the library passes 1, read only) and mode; null on failure.
_FILE_HANDLE* HD_OpenFile(const char* path, unsigned int flags, unsigned int mode);
// origin 0 = start, 2 = end. 0 on success, -1 on failure.
int HD_FileSeek(_FILE_HANDLE* handle, long long offset, unsigned int origin, long long* new_pos);
// 0 on success with *bytes_read (may be null) set; -1 on failure. On a raw device the count
// is short only at the end of the device, and never counts bytes that were not read.
int HD_ReadFile(_FILE_HANDLE* handle, void* buffer, unsigned int size, unsigned int* bytes_read);
int HD_CloseFile(_FILE_HANDLE* handle);

// Opens `path` read-only for hd_read_at alone (a file read only at offsets opens with one
// system call); a raw device name opens as HD_OpenFile opens it. `path` is `name` in the
// folder held as `folder` (OSAL_OpenFolder, or -1), and opens by name there where neither a
// raw device name nor a test's path map decides otherwise. Null on failure.
_FILE_HANDLE* hd_open_for_reads_in(int folder, const char* path, const char* name);

int IsPhysicalHardDisk(const char* path);
int AdjustPosition(const char* path, _FILE_HANDLE* handle);  // placeholder, always -1
int IsSaba12Part(const char* path, _FILE_HANDLE* handle);    // placeholder, always -1

// Owns a handle for a scope.
struct HdCloser {
  void operator()(_FILE_HANDLE* h) const { HD_CloseFile(h); }
};
using HdPtr = std::unique_ptr<_FILE_HANDLE, HdCloser>;

// The one positioned read: up to n bytes at offset, in one request. Returns the count
// delivered, which is short only where the file or device ends (or the request is cut
// short); -1 when the position cannot be reached or the read fails. For callers that take
// what is there (a recording's last block). It leaves the handle's position (and a device's
// positions) where they were, so threads may share a handle for these reads; a raw device is
// still read in whole sectors at aligned offsets.
int64_t hd_read_at(_FILE_HANDLE* handle, uint64_t offset, void* out, uint64_t n);

// Exactly n bytes at offset: a short read (the end of a file or device) is a failure, so a
// partial record is never decoded. An offset past any seek fails too.
bool hd_read_exact(_FILE_HANDLE* handle, uint64_t offset, void* out, uint64_t n);

}  // namespace volrec
