// Sources a path can name besides a file: the recorder disks inside an open image. A source
// is registered under a disk path below a reserved prefix while its image is open; the
// runtime's file calls (osal.cpp) open, seek, read and close such paths here, after the test
// hooks have seen them, so fault injection and the read audit cover images as they cover
// files.
//
// The prefix lies below /dev/null, under which no real file can exist: a disk path whose
// image was closed fails to open instead of reaching some other file. Each open source file
// holds a descriptor of /dev/null as its handle, so handles never collide with real
// descriptors and a caller that bypassed the runtime would read nothing rather than
// something else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace volrec::runtime {

constexpr const char kSourcePrefix[] = "/dev/null/image/";

// The bytes of one thing on an image (a file, a partition, a folder). Implementations are
// safe for concurrent use: an image serialises its readers itself.
class Source {
 public:
  virtual ~Source() = default;
  virtual uint64_t size() const = 0;
  // Up to n bytes at off into buf: the count (short only at the end), or -1 when anything in
  // the range cannot be read. Never hands on bytes that were not read.
  virtual long long read_at(uint64_t off, void* buf, size_t n) = 0;
};

// Resolves what follows a registered disk path (after its slashes: "" for the disk itself,
// "index00.bin" for a file in a folder disk) to a source; null when it names nothing.
using SourceResolver = std::function<std::shared_ptr<Source>(std::string_view rest)>;

// Registers a disk path (which must start with kSourcePrefix) while its image is open.
void register_source(const std::string& disk_path, SourceResolver resolve);
// Later opens of the path fail; files already open keep reading until closed.
void unregister_source(const std::string& disk_path);

// ---- For the runtime's file calls ----------------------------------------------------------

// True when path lies below the reserved prefix (it is then never opened as a file).
bool is_source_path(const char* path);
// A handle for the source the path names, or -1.
long long source_open(const char* path);
// True when file is an open source handle. Free of locks while no source file is open.
bool is_source_file(long long file);
// As read(2)/lseek(2) on the handle's own position; -1 on failure.
long long source_read(long long file, void* buf, size_t n);
long long source_seek(long long file, long long offset, int whence);
// As pread(2), leaving the position alone.
long long source_pread(long long file, void* buf, size_t n, uint64_t offset);
// Forgets the handle; the caller then closes the descriptor.
void source_forget(long long file);

}  // namespace volrec::runtime
