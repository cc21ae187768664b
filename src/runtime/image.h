// Forensic images, read through The Sleuth Kit: its image layer (raw, split raw, AFF, VHD,
// VMDK), its volume layer (DOS and GPT tables) and its file-system layer (FAT, exFAT, NTFS,
// ext). E01 sets are read with libewf directly and handed to the Sleuth Kit as an external
// image, so that chunks failing their checksums, or lying in a missing segment, make the
// reads there fail instead of yielding whatever libewf has in hand, and so that the stored
// hashes can be had.
//
// Nothing is mounted, copied or written. Opening reads only the image's own headers; the
// volume and file-system layers read only what they are asked for. The Sleuth Kit's handles
// are not safe for concurrent reads, so every call into it (and into libewf) takes the
// image's one lock; its image cache (32 blocks of 64 KiB) and the folder cache below are
// the only caches, both bounded.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/source.h"

struct TSK_IMG_INFO;
struct TSK_FS_INFO;

namespace volrec::runtime {

struct ImageHash {
  std::string algorithm;  // "MD5", "SHA1", "SHA256"
  std::string value;      // lower-case hex
};

struct ImagePartition {
  uint32_t number = 0;  // 1.. in table order, allocated partitions only
  uint64_t start = 0, length = 0;  // bytes
  std::string description;
};

struct FsEntry {
  std::string name;
  uint64_t inum = 0;
  bool dir = false;
};

struct VerifyResult {
  std::vector<ImageHash> computed;  // MD5, SHA1, SHA256 of the media as read
  uint64_t bad_bytes = 0;           // in chunks failing their checksums or unreadable
  uint64_t untried_bytes = 0;       // of those, the ones not read at all (see ewf_held_end)
  bool stopped = false;             // the progress callback asked to stop
};

class Image : public std::enable_shared_from_this<Image> {
 public:
  // Opens an image file, or the first segment of a set. Null with *why on failure (a file
  // that is no image of a known format opens as a raw image).
  static std::shared_ptr<Image> open(const std::string& path, std::string* why);
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  const std::string& format() const { return format_; }  // "raw", "split raw", "E01", ...
  uint64_t size() const { return size_; }
  unsigned sector_size() const { return sector_size_; }
  const std::vector<std::string>& segments() const { return segments_; }
  const std::vector<ImageHash>& stored_hashes() const { return hashes_; }
  // What opening found wrong (a missing segment, say); each line names what it concerns.
  const std::vector<std::string>& problems() const { return problems_; }

  // The partitions of the image's table; none when it has no table. A table that cannot be
  // read leaves a line in *problem.
  std::vector<ImagePartition> partitions(std::string* problem);

  // Opens the file system at a byte offset: its number, or -1 with *why.
  int open_fs(uint64_t offset, std::string* why);
  std::string fs_type(int fs);  // "FAT32", "NTFS", "ext4", ...
  uint64_t fs_root(int fs);
  // The allocated entries of a folder (no "." or ".." or the Sleuth Kit's virtual ones).
  bool list_dir(int fs, uint64_t inum, std::vector<FsEntry>* out, std::string* why);
  // Looks a name up in a folder as the file system compares names.
  bool lookup(int fs, uint64_t dir, const std::string& name, FsEntry* out);

  // The bytes of a range of the image (a raw disk), of a file and of a folder (which opens,
  // but cannot be read, like a folder opened as a file).
  std::shared_ptr<Source> range_source(uint64_t start, uint64_t length);
  std::shared_ptr<Source> file_source(int fs, uint64_t inum);
  std::shared_ptr<Source> dir_source();

  // Reads the whole media, hashing it; progress(done, total) returning false stops.
  bool verify(const std::function<bool(uint64_t, uint64_t)>& progress, VerifyResult* out);

  // Media bytes at off, checked: the count, short only at the end, or -1.
  long long read(uint64_t off, void* buf, size_t n);

  struct Ewf;  // the libewf side of an E01 set
  // Reads of the media refused so far (E01 sets; 0 for the others): a file system layer that
  // papers over a refused read is caught by its change. The caller holds the image's lock.
  uint64_t refused_reads() const;

 private:
  Image() = default;
  bool open_ewf(const std::string& path, std::string* why);
  bool open_tsk(const std::string& path, std::string* why);
  void clip_at_short_segment(TSK_IMG_INFO* img);
  void name_vmdk_extents(const std::string& path);

  std::mutex mu_;  // every call into the Sleuth Kit and libewf
  TSK_IMG_INFO* img_ = nullptr;
  Ewf* ewf_ = nullptr;  // owned by img_ when set
  std::vector<TSK_FS_INFO*> fs_;  // guarded by mu_
  // Folder listings by (file system, folder), keys folded as the file system compares names.
  std::map<std::pair<int, uint64_t>, std::map<std::string, FsEntry>> dirs_;  // guarded by mu_
  std::string format_;
  uint64_t size_ = 0;
  unsigned sector_size_ = 512;
  std::vector<std::string> segments_;
  std::vector<ImageHash> hashes_;
  std::vector<std::string> problems_;
};

// The E01 side for verification: bytes as libewf gives them, checked or not, and the bytes
// of the chunks found failing so far.
long long ewf_read_checked(Image::Ewf* x, uint64_t off, void* buf, size_t n);
long long ewf_read_unchecked(Image::Ewf* x, uint64_t off, void* buf, size_t n);
// The bytes in chunks libewf found failing, together with `refused` (ranges, start -> end,
// whose reads failed outright), each byte counted once.
uint64_t ewf_bad_bytes(Image::Ewf* x, const std::map<uint64_t, uint64_t>& refused);
// How many reads of the set were refused so far.
uint64_t ewf_failures(const Image::Ewf* x);
// Where what a damaged set's segment files hold ends (the media's size when it is whole, or the
// end cannot be told): libewf keeps a buffer of every chunk past it that is read, for good,
// so reads there are refused without asking it, and verification counts those bytes unread.
uint64_t ewf_held_end(const Image::Ewf* x);
std::string to_hex(const unsigned char* p, size_t n);
// The MD5, SHA1 and SHA256 an AFF image stores, those it has.
std::vector<ImageHash> aff_stored_hashes(const std::string& path);

}  // namespace volrec::runtime
