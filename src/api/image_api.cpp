// Images for hosts: opening one lists what it holds and registers a disk path for each
// recorder disk in it, under the runtime's reserved prefix, so that every other exported
// function reads that disk through the runtime like any other.
#include "volrec/image.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/last_error.h"
#include "layout/disk_info.h"
#include "runtime/image.h"
#include "runtime/source.h"

// Filled once by VOLREC_OpenImage, then only read by index through the getters. The file_system
// fields of partitions and disks are positions in file_systems, with -1 for none, so entries may
// be appended but not reordered or removed.
struct VOLREC_IMAGE {
  std::shared_ptr<volrec::runtime::Image> image;
  std::vector<VOLREC_IMAGE_PARTITION> partitions;
  std::vector<VOLREC_IMAGE_FILE_SYSTEM> file_systems;
  std::vector<VOLREC_IMAGE_DISK> disks;
  std::vector<std::string> problems;
  // The resolvers behind these paths share ownership of image, so deleting this struct does not
  // withdraw them; release walks this list to do that.
  std::vector<std::string> registered;  // disk paths to unregister on close
};

namespace volrec {
namespace {

using runtime::Image;

// Image numbers are never reused, so a disk path of a closed image never reaches a later one.
std::atomic<uint64_t> g_next_image{1};

// How far the search for recorder folders goes: a recorder keeps its folder at or near the
// root, and an image of a big general-purpose disk must not be walked whole.
constexpr int kFolderDepth = 3;
// Counted afresh for each file system, not over the whole image.
constexpr size_t kFoldersVisited = 4096;

// Cuts the text to size - 1 characters and always terminates it: "ext4" into 4 bytes gives "ext".
// A null or zero-sized buffer is left alone, which lets VOLREC_OpenImage pass its optional why
// buffer on unchecked.
void copy_text(char* out, size_t size, const std::string& s) {
  if (out == nullptr || size == 0) return;
  std::snprintf(out, size, "%s", s.c_str());
}

// Compares whole names without regard to case. A match only makes the folder worth probing;
// try_folder decides whether it is a disk.
bool is_marker(const std::string& name) {
  auto same = [&](const char* m) { return strcasecmp(name.c_str(), m) == 0; };
  return same("index00.bin") || same("ZELDISK00.bin");
}

// Resolves the names inside a folder disk: "" is the folder itself, anything else a path
// below it, compared as the file system compares names.
runtime::SourceResolver folder_resolver(std::shared_ptr<Image> image, int fs, uint64_t folder) {
  // The captured shared_ptr keeps the image open for as long as the resolver exists.
  return [image, fs, folder](std::string_view rest) -> std::shared_ptr<runtime::Source> {
    uint64_t at = folder;
    bool dir = true;
    size_t pos = 0;
    while (pos < rest.size()) {
      size_t end = rest.find('/', pos);
      if (end == std::string_view::npos) end = rest.size();
      // Empty components are skipped, so "/a", "//a" and "a/" resolve alike; result names with a
      // doubled "/" depend on this.
      if (end > pos) {
        // A further name after a file cannot resolve: in "index00.bin/x" the first step leaves dir
        // false and the second ends here.
        if (!dir) return nullptr;
        runtime::FsEntry e;
        if (!image->lookup(fs, at, std::string(rest.substr(pos, end - pos)), &e)) return nullptr;
        at = e.inum;
        dir = e.dir;
      }
      // After the last component pos becomes size + 1, which still ends the loop.
      pos = end + 1;
    }
    // dir_source is told neither the file system nor the folder, so what it returns cannot depend
    // on which folder was resolved.
    return dir ? image->dir_source() : image->file_source(fs, at);
  };
}

// Both numbers are bytes of the image and go to range_source unchanged, so the caller has to keep
// the range inside the image, as run does by clipping.
runtime::SourceResolver raw_resolver(std::shared_ptr<Image> image, uint64_t start, uint64_t length) {
  return [image, start, length](std::string_view rest) -> std::shared_ptr<runtime::Source> {
    // Nothing lies "inside" a raw disk, as nothing lies inside a device file.
    if (!rest.empty()) return nullptr;
    return image->range_source(start, length);
  };
}

// Used once for each opened image. run takes each region of the image to try_fs, then to try_raw
// if no file system opens; try_fs walks folders and passes marked ones to try_folder. A possible
// disk is probed under a temporary path, and only a confirmed one gets a lasting path and an entry
// in disks.
class Finder {
 public:
  // With id 7, probes are named "7/c1", "7/c2" and disks "7/1", "7/2", all behind the reserved
  // prefix.
  Finder(VOLREC_IMAGE* out, uint64_t id) : out_(out), prefix_(std::string(runtime::kSourcePrefix) + std::to_string(id)) {}

  void run() {
    const auto& img = out_->image;
    std::string problem;
    std::vector<runtime::ImagePartition> parts = img->partitions(&problem);
    if (parts.empty()) {
      // A file system or a v2.0 disk over the whole image; a table that could not be read is
      // named only when neither is there (a whole-disk file system is no table at all).
      std::string why;
      // Partition 0 stands for the whole image. try_fs comes first and succeeds as soon as a file
      // system opens, even one without a recorder folder, and then no raw disk is looked for.
      if (try_fs(0, 0, &why) || try_raw(0, 0, img->size())) return;
      out_->problems.push_back(!problem.empty() ? problem
                                                : "no partition table, file system or recorder disk found on the image (" + why + ")");
      return;
    }
    for (const auto& p : parts) {
      VOLREC_IMAGE_PARTITION rec{};
      rec.number = p.number;
      rec.start = p.start;
      rec.length = p.length;
      rec.file_system = -1;
      copy_text(rec.description, sizeof rec.description, p.description);
      // Stored before probing, because try_fs writes the file system's index into the last
      // partition of the list.
      out_->partitions.push_back(rec);
      const std::string where = "partition " + std::to_string(p.number) + " (bytes " +
                                std::to_string(p.start) + ".." + std::to_string(p.start + p.length) + ")";
      // A cut partition is reported but still searched as far as it goes: start 1000 and length
      // 500 on an image of 1200 bytes gives a problem and a usable length of 200.
      if (p.start + p.length > img->size())
        out_->problems.push_back(where + " ends past the image's end at byte " + std::to_string(img->size()) +
                                 ": the image is cut short or a segment is missing");
      // Also keeps the unsigned subtraction below from wrapping.
      if (p.start >= img->size()) continue;
      const uint64_t length = std::min(p.length, img->size() - p.start);
      std::string why;
      if (try_fs(p.number, p.start, &why) || try_raw(p.number, p.start, length)) continue;
      out_->problems.push_back(where + ": no file system or recorder disk could be read (" + why + ")");
    }
  }

 private:
  // The layout functions take a path, not a resolver, so a region must be registered before it can
  // be probed. The counter rises with failed probes too, so no temporary name comes twice within
  // an image. The caller must promote or unregister the path.
  std::string candidate(const runtime::SourceResolver& r) {
    const std::string path = prefix_ + "/c" + std::to_string(++candidates_);
    runtime::register_source(path, r);
    return path;
  }

  // Gives a confirmed candidate its disk path.
  std::string promote(const std::string& cand, const runtime::SourceResolver& r) {
    runtime::unregister_source(cand);
    // The number comes from the disks already stored, so the caller must append its disk before
    // the next promote, or two disks would get the same path.
    const std::string path = prefix_ + "/" + std::to_string(out_->disks.size() + 1);
    runtime::register_source(path, r);
    out_->registered.push_back(path);
    return path;
  }

  // The probe goes through a registered path, and a refusal withdraws that path without reporting
  // a problem; run does so when nothing else fits either.
  bool try_raw(uint32_t partition, uint64_t start, uint64_t length) {
    auto r = raw_resolver(out_->image, start, length);
    const std::string cand = candidate(r);
    // Zeros pass the record's checksum, so an empty region would pass for a v2.0 disk; a
    // disk the recorder made has file blocks.
    STOR_ZEL_DISK_INFO_T rec{};
    if (ReadZelDiskInfo_V20(cand.c_str(), &rec, 1) != 0 || rec.file_block_size() == 0) {
      runtime::unregister_source(cand);
      return false;
    }
    VOLREC_IMAGE_DISK d{};
    copy_text(d.path, sizeof d.path, promote(cand, r));
    d.layout = 3;
    d.raw = 1;
    d.partition = partition;
    d.file_system = -1;
    // For a raw disk, offset and length give its byte range in the image, and folder stays empty.
    d.offset = start;
    d.length = length;
    out_->disks.push_back(d);
    return true;
  }

  // Returns true once a file system has opened, whatever the walk then finds; unreadable folders
  // and refused candidates only add problems. On false, why holds the reason from open_fs.
  bool try_fs(uint32_t partition, uint64_t offset, std::string* why) {
    const auto& img = out_->image;
    const int fs = img->open_fs(offset, why);
    if (fs < 0) return false;
    VOLREC_IMAGE_FILE_SYSTEM rec{};
    rec.partition = partition;
    rec.offset = offset;
    copy_text(rec.type, sizeof rec.type, img->fs_type(fs));
    // Taken before the push, so it is the position the new record gets.
    const int32_t index = static_cast<int32_t>(out_->file_systems.size());
    out_->file_systems.push_back(rec);
    // The last partition is the one run has just added; a file system over the whole image has
    // none to link to.
    if (!out_->partitions.empty() && partition != 0) out_->partitions.back().file_system = index;
    const std::string where = std::string(rec.type) + " file system" +
                              (partition ? " of partition " + std::to_string(partition) : std::string());

    struct Folder {
      uint64_t inum;
      std::string path;
      int depth;
    };
    // First in, first out makes the walk go level by level, so when the folder limit strikes, it
    // is the deeper folders that are missed.
    std::deque<Folder> todo{{img->fs_root(fs), "/", 0}};
    size_t visited = 0;
    while (!todo.empty()) {
      // Copied, since pop_front destroys the element.
      Folder f = todo.front();
      todo.pop_front();
      if (++visited > kFoldersVisited) {
        out_->problems.push_back(where + ": the search for recorder folders stopped after " +
                                 std::to_string(kFoldersVisited) + " folders");
        break;
      }
      std::vector<runtime::FsEntry> entries;
      std::string err;
      if (!img->list_dir(fs, f.inum, &entries, &err)) {
        out_->problems.push_back(where + ": folder " + f.path + " cannot be read (" + err + ")");
        continue;
      }
      // Only noted here and acted on after the loop, so a folder holding both marker files is
      // tried once.
      bool marked = false;
      for (const auto& e : entries) {
        if (!e.dir && is_marker(e.name)) marked = true;
        // The root has depth 0, so /a/b/c is still read at depth 3, but its subfolders are not
        // queued.
        if (e.dir && f.depth < kFolderDepth)
          todo.push_back({e.inum, (f.path == "/" ? "/" : f.path + "/") + e.name, f.depth + 1});
      }
      if (marked) try_folder(fs, index, partition, offset, f.inum, f.path, where);
    }
    return true;
  }

  // Probes a marked folder by its inode number; the folder text serves only the record and the
  // messages.
  void try_folder(int fs, int32_t index, uint32_t partition, uint64_t offset, uint64_t inum,
                  const std::string& folder, const std::string& where) {
    auto r = folder_resolver(out_->image, fs, inum);
    const std::string cand = candidate(r);
    // A folder that fails CheckDirName gets -1 without version detection. The message below leaves
    // -1 out, but names any other layout outside 1 to 3.
    const int layout = CheckDirName(cand.c_str()) == 0 ? GetHDVerion(cand.c_str()) : -1;
    if (layout < 1 || layout > 3) {
      runtime::unregister_source(cand);
      out_->problems.push_back(where + ": folder " + folder + " holds index00.bin or ZELDISK00.bin but is not a recorder disk" +
                               (layout == -1 ? std::string() : " (layout " + std::to_string(layout) + ")"));
      return;
    }
    VOLREC_IMAGE_DISK d{};
    copy_text(d.path, sizeof d.path, promote(cand, r));
    d.layout = layout;
    d.raw = 0;
    d.partition = partition;
    d.file_system = index;
    // Here offset is where the file system starts, and length stays 0, as a folder is not one byte
    // range.
    d.offset = offset;
    copy_text(d.folder, sizeof d.folder, folder);
    out_->disks.push_back(d);
  }

  VOLREC_IMAGE* out_;
  std::string prefix_;
  unsigned candidates_ = 0;
};

// Takes a pointer to member instead of a vector, so that a null image is refused before anything
// in it is touched.
template <typename T>
int get_item(const VOLREC_IMAGE* image, uint32_t index, const std::vector<T> VOLREC_IMAGE::*list, T* out) {
  if (image == nullptr || out == nullptr || index >= (image->*list).size()) {
    set_last_error(VOLREC_ERR_ARGUMENT);
    return 0;
  }
  *out = (image->*list)[index];
  return 1;
}

// The list is a reference into the image, so callers must check the image for null first. A text
// cut to fit still counts as success.
int get_text(const std::vector<std::string>& list, uint32_t index, char* text, uint32_t size) {
  if (text == nullptr || size == 0 || index >= list.size()) {
    set_last_error(VOLREC_ERR_ARGUMENT);
    return 0;
  }
  copy_text(text, size, list[index]);
  return 1;
}

// Paths are withdrawn first, while the list naming them still exists.
void release(VOLREC_IMAGE* image) {
  for (const auto& p : image->registered) runtime::unregister_source(p);
  delete image;
}

}  // namespace
}  // namespace volrec

using namespace volrec;

extern "C" {

// The caller owns the result and ends it with VOLREC_CloseImage. An image without any recorder
// disk still opens; its problems say what was not found.
VOLREC_API VOLREC_IMAGE* VOLREC_OpenImage(const char* path, char* why, uint32_t why_size) {
  if (why && why_size) why[0] = 0;
  if (path == nullptr) {
    set_last_error(VOLREC_ERR_ARGUMENT);
    copy_text(why, why_size, "no image path");
    return nullptr;
  }
  // No exception may leave through the C interface.
  try {
    std::string reason;
    auto img = runtime::Image::open(path, &reason);
    if (!img) {
      set_last_error(VOLREC_ERR_IMAGE);
      copy_text(why, why_size, reason);
      return nullptr;
    }
    auto* out = new VOLREC_IMAGE;
    out->image = img;
    // The image's own problems come first; Finder appends to them.
    out->problems = img->problems();
    // Detection leaves codes of its own probes behind; the caller sees only ours.
    const uint32_t before = last_error();
    Finder(out, g_next_image++).run();
    set_last_error(before);
    return out;
  } catch (const std::bad_alloc&) {
    set_last_error(VOLREC_ERR_NO_MEMORY);
  } catch (...) {
    set_last_error(VOLREC_ERR_IMAGE);
  }
  copy_text(why, why_size, "out of memory");
  return nullptr;
}

VOLREC_API void VOLREC_CloseImage(VOLREC_IMAGE* image) {
  if (image) release(image);
}

// The counts are the exclusive upper bounds for the index arguments of the getters below.
VOLREC_API int VOLREC_GetImageInfo(const VOLREC_IMAGE* image, VOLREC_IMAGE_INFO* info) {
  if (image == nullptr || info == nullptr) {
    set_last_error(VOLREC_ERR_ARGUMENT);
    return 0;
  }
  *info = VOLREC_IMAGE_INFO{};
  copy_text(info->format, sizeof info->format, image->image->format());
  info->size = image->image->size();
  info->sector_size = image->image->sector_size();
  info->segments = static_cast<uint32_t>(image->image->segments().size());
  info->hashes = static_cast<uint32_t>(image->image->stored_hashes().size());
  info->partitions = static_cast<uint32_t>(image->partitions.size());
  info->file_systems = static_cast<uint32_t>(image->file_systems.size());
  info->disks = static_cast<uint32_t>(image->disks.size());
  info->problems = static_cast<uint32_t>(image->problems.size());
  return 1;
}

VOLREC_API int VOLREC_GetImageHash(const VOLREC_IMAGE* image, uint32_t index, VOLREC_IMAGE_HASH* hash) {
  if (image == nullptr || hash == nullptr || index >= image->image->stored_hashes().size()) {
    set_last_error(VOLREC_ERR_ARGUMENT);
    return 0;
  }
  const auto& h = image->image->stored_hashes()[index];
  *hash = VOLREC_IMAGE_HASH{};
  copy_text(hash->algorithm, sizeof hash->algorithm, h.algorithm);
  copy_text(hash->value, sizeof hash->value, h.value);
  return 1;
}

VOLREC_API int VOLREC_GetImagePartition(const VOLREC_IMAGE* image, uint32_t index, VOLREC_IMAGE_PARTITION* p) {
  return get_item(image, index, &VOLREC_IMAGE::partitions, p);
}

VOLREC_API int VOLREC_GetImageFileSystem(const VOLREC_IMAGE* image, uint32_t index, VOLREC_IMAGE_FILE_SYSTEM* fs) {
  return get_item(image, index, &VOLREC_IMAGE::file_systems, fs);
}

VOLREC_API int VOLREC_GetImageDisk(const VOLREC_IMAGE* image, uint32_t index, VOLREC_IMAGE_DISK* disk) {
  return get_item(image, index, &VOLREC_IMAGE::disks, disk);
}

VOLREC_API int VOLREC_GetImageSegment(const VOLREC_IMAGE* image, uint32_t index, char* text, uint32_t size) {
  if (image == nullptr) {
    set_last_error(VOLREC_ERR_ARGUMENT);
    return 0;
  }
  return get_text(image->image->segments(), index, text, size);
}

VOLREC_API int VOLREC_GetImageProblem(const VOLREC_IMAGE* image, uint32_t index, char* text, uint32_t size) {
  if (image == nullptr) {
    set_last_error(VOLREC_ERR_ARGUMENT);
    return 0;
  }
  return get_text(image->problems, index, text, size);
}

VOLREC_API int VOLREC_VerifyImage(VOLREC_IMAGE* image, VOLREC_VERIFY_PROGRESS progress, void* user,
                                  VOLREC_IMAGE_VERIFY* result) {
  return VOLREC_VerifyImageEx(image, progress, user, result, nullptr);
}

// Returns 1 only if verify completed, every stored hash was matched and no byte was bad. An image
// without stored hashes can pass, since 0 matched equals 0 stored. The result is filled before
// these tests, so it can be read after a failure too.
VOLREC_API int VOLREC_VerifyImageEx(VOLREC_IMAGE* image, VOLREC_VERIFY_PROGRESS progress, void* user,
                                    VOLREC_IMAGE_VERIFY* result, uint64_t* untried_bytes) {
  if (untried_bytes != nullptr) *untried_bytes = 0;
  if (image == nullptr || result == nullptr) {
    set_last_error(VOLREC_ERR_ARGUMENT);
    return 0;
  }
  *result = VOLREC_IMAGE_VERIFY{};
  try {
    runtime::VerifyResult v;
    // Without a callback the answer is always to go on; with one, a return of 0 hands false to
    // verify.
    const bool read_all = image->image->verify(
        [&](uint64_t done, uint64_t total) { return progress == nullptr || progress(done, total, user) != 0; }, &v);
    result->bad_bytes = v.bad_bytes;
    if (untried_bytes != nullptr) *untried_bytes = v.untried_bytes;
    // At most three hashes are copied out, but the comparison below uses all computed ones.
    for (size_t i = 0; i < v.computed.size() && i < 3; ++i) {
      copy_text(result->computed[i].algorithm, sizeof result->computed[i].algorithm, v.computed[i].algorithm);
      copy_text(result->computed[i].value, sizeof result->computed[i].value, v.computed[i].value);
      result->computed_count = static_cast<uint32_t>(i + 1);
    }
    if (!read_all) {
      set_last_error(v.stopped ? VOLREC_ERR_IMAGE : VOLREC_ERR_NO_MEMORY);
      return 0;
    }
    for (const auto& stored : image->image->stored_hashes()) {
      result->stored++;
      // Names and values are compared as exact text, letter case included. With two stored hashes
      // and one match, stored is 2 and matched 1, which ends in VOLREC_ERR_CHECK.
      for (const auto& c : v.computed)
        if (c.algorithm == stored.algorithm && c.value == stored.value) result->matched++;
    }
    if (result->matched != result->stored || result->bad_bytes != 0) {
      set_last_error(VOLREC_ERR_CHECK);
      return 0;
    }
    return 1;
  } catch (...) {
    set_last_error(VOLREC_ERR_NO_MEMORY);
    return 0;
  }
}

}  // extern "C"
