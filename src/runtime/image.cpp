#include "runtime/image.h"

#include <libewf.h>
#include <libvmdk.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <tsk/libtsk.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

namespace volrec::runtime {
namespace {

std::string tsk_reason() {
  const char* e = tsk_error_get();
  std::string s = e ? e : "unknown reason";
  tsk_error_reset();
  return s;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A split raw set is named NAME.000 or NAME.001 onwards, with numbers of one width.
bool numbered_segment(const std::string& path, size_t* digits_at, unsigned* number) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot + 1 == path.size() || path.find('/', dot) != std::string::npos)
    return false;
  unsigned n = 0;
  for (size_t i = dot + 1; i < path.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(path[i])) || i - dot > 6) return false;
    n = n * 10 + static_cast<unsigned>(path[i] - '0');
  }
  *digits_at = dot + 1;
  *number = n;
  return true;
}

std::string with_number(const std::string& path, size_t at, unsigned n) {
  std::string digits = std::to_string(n);
  const size_t width = path.size() - at;
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return path.substr(0, at) + digits;
}

struct FsTypeName {
  TSK_FS_TYPE_ENUM type;
  const char* name;
};
const FsTypeName kFsTypeNames[] = {
    {TSK_FS_TYPE_FAT12, "FAT12"}, {TSK_FS_TYPE_FAT16, "FAT16"}, {TSK_FS_TYPE_FAT32, "FAT32"},
    {TSK_FS_TYPE_EXFAT, "exFAT"}, {TSK_FS_TYPE_NTFS, "NTFS"},   {TSK_FS_TYPE_EXT2, "ext2"},
    {TSK_FS_TYPE_EXT3, "ext3"},   {TSK_FS_TYPE_EXT4, "ext4"},
};

std::string fold(const std::string& name, bool case_sensitive) {
  if (case_sensitive) return name;
  std::string s = name;
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// ---- Sources --------------------------------------------------------------------------------

class RangeSource : public Source {
 public:
  RangeSource(std::shared_ptr<Image> image, uint64_t start, uint64_t length)
      : image_(std::move(image)), start_(start), length_(length) {}
  uint64_t size() const override { return length_; }
  long long read_at(uint64_t off, void* buf, size_t n) override {
    if (off >= length_) return 0;
    if (n > length_ - off) n = static_cast<size_t>(length_ - off);
    return image_->read(start_ + off, buf, n);
  }

 private:
  std::shared_ptr<Image> image_;
  uint64_t start_, length_;
};

class DirSource : public Source {
 public:
  uint64_t size() const override { return 0; }
  long long read_at(uint64_t, void*, size_t) override { return -1; }
};

}  // namespace

class FileSource : public Source {
 public:
  FileSource(std::shared_ptr<Image> image, std::mutex* mu, TSK_FS_FILE* file)
      : image_(std::move(image)), mu_(mu), file_(file),
        size_(file->meta && file->meta->size > 0 ? static_cast<uint64_t>(file->meta->size) : 0) {}
  ~FileSource() override {
    std::lock_guard<std::mutex> lk(*mu_);
    tsk_fs_file_close(file_);
  }
  uint64_t size() const override { return size_; }
  long long read_at(uint64_t off, void* buf, size_t n) override {
    if (off >= size_ || n == 0) return 0;
    if (n > size_ - off) n = static_cast<size_t>(size_ - off);
    std::lock_guard<std::mutex> lk(*mu_);
    // The Sleuth Kit's file reads may hand on a cluster whose image read was refused (a chunk
    // failing its checksum) as if it had been read: any refusal during the call fails it.
    const uint64_t refused = image_->refused_reads();
    const ssize_t r = tsk_fs_file_read(file_, static_cast<TSK_OFF_T>(off), static_cast<char*>(buf), n,
                                       TSK_FS_FILE_READ_FLAG_NONE);
    if (r < 0) tsk_error_reset();
    if (image_->refused_reads() != refused) return -1;
    return r < 0 ? -1 : r;
  }

 private:
  std::shared_ptr<Image> image_;  // keeps the file system open
  std::mutex* mu_;                // the image's lock
  TSK_FS_FILE* file_;
  uint64_t size_;
};

std::shared_ptr<Image> Image::open(const std::string& path, std::string* why) {
  if (!exists(path)) {
    *why = "no such image file: " + path;
    return nullptr;
  }
  std::shared_ptr<Image> image(new (std::nothrow) Image);
  if (!image) {
    *why = "out of memory";
    return nullptr;
  }
  const bool ewf = libewf_check_file_signature(path.c_str(), nullptr) == 1;
  if (!(ewf ? image->open_ewf(path, why) : image->open_tsk(path, why))) return nullptr;
  return image;
}

// The format by its signature. The Sleuth Kit's own detection hands every file to each
// format library in turn, and some of them leak or read freed memory on a file not theirs.
TSK_IMG_TYPE_ENUM format_of(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return TSK_IMG_TYPE_RAW;
  char head[32] = {0};
  const size_t n = std::fread(head, 1, sizeof head, f);
  char foot[8] = {0};
  const bool has_foot = std::fseek(f, -512, SEEK_END) == 0 && std::fread(foot, 1, sizeof foot, f) == sizeof foot;
  std::fclose(f);
  auto starts = [&](const char* magic) { return n >= std::strlen(magic) && std::memcmp(head, magic, std::strlen(magic)) == 0; };
  if (starts("KDMV") || starts("# Disk DescriptorFile")) return TSK_IMG_TYPE_VMDK_VMDK;
  if (starts("conectix") || (has_foot && std::memcmp(foot, "conectix", 8) == 0)) return TSK_IMG_TYPE_VHD_VHD;
  if (starts("AFF10\r\n")) return TSK_IMG_TYPE_AFF_AFF;
  return TSK_IMG_TYPE_RAW;
}

bool Image::open_tsk(const std::string& path, std::string* why) {
  TSK_IMG_INFO* img = tsk_img_open_utf8_sing(path.c_str(), format_of(path), 0);
  if (img == nullptr) {
    *why = "cannot open the image " + path + ": " + tsk_reason();
    return false;
  }
  size_t at = 0;
  unsigned first = 0;
  if (TSK_IMG_TYPE_ISRAW(img->itype) && numbered_segment(path, &at, &first)) {
    // We name the set's segments ourselves: the Sleuth Kit would stop quietly at a gap.
    tsk_img_close(img);
    img = nullptr;
    if (first > 1) {
      *why = path + " is segment " + std::to_string(first) + " of a split set; open its first segment";
      return false;
    }
    std::vector<std::string> names;
    for (unsigned n = first; exists(with_number(path, at, n)); ++n) names.push_back(with_number(path, at, n));
    for (unsigned n = static_cast<unsigned>(first + names.size() + 1); n < first + names.size() + 1000; ++n) {
      if (!exists(with_number(path, at, n))) continue;
      *why = "segment " + with_number(path, at, static_cast<unsigned>(first + names.size())) +
             " of the split set is missing";
      return false;
    }
    std::vector<const char*> argv;
    for (const auto& n : names) argv.push_back(n.c_str());
    img = tsk_img_open_utf8(static_cast<int>(argv.size()), argv.data(), TSK_IMG_TYPE_RAW, 0);
    if (img == nullptr) {
      *why = "cannot open the split set " + path + ": " + tsk_reason();
      return false;
    }
    segments_ = names;
    format_ = names.size() > 1 ? "split raw" : "raw";
    clip_at_short_segment(img);
  } else {
    segments_ = {path};
    if (TSK_IMG_TYPE_ISRAW(img->itype)) format_ = "raw";
    else if (TSK_IMG_TYPE_ISAFF(img->itype)) {
      format_ = "AFF";
      hashes_ = aff_stored_hashes(path);
    }
    else if (img->itype == TSK_IMG_TYPE_VHD_VHD) format_ = "VHD";
    else if (img->itype == TSK_IMG_TYPE_VMDK_VMDK) {
      format_ = "VMDK";
      name_vmdk_extents(path);
    }
    else format_ = tsk_img_type_toname(img->itype);
  }
  img_ = img;
  size_ = static_cast<uint64_t>(img->size);
  sector_size_ = img->sector_size ? img->sector_size : 512;
  return true;
}

// A VMDK's media lies in the extent files its descriptor names, which libvmdk opens by those
// names beside it: the files read are those, and they are named. A single-file image whose
// own descriptor names another file (a copy renamed beside its original, say) is read from
// that other file, which the problem says.
void Image::name_vmdk_extents(const std::string& path) {
  libvmdk_handle_t* h = nullptr;
  if (libvmdk_handle_initialize(&h, nullptr) != 1) return;
  struct stat self {};
  const bool have_self = stat(path.c_str(), &self) == 0;
  unsigned char magic[4] = {};
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    if (std::fread(magic, 1, sizeof magic, f) != sizeof magic) magic[0] = 0;
    std::fclose(f);
  }
  const bool embedded = std::memcmp(magic, "KDMV", 4) == 0;  // data and descriptor in one file
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  int n = 0;
  if (libvmdk_handle_open(h, path.c_str(), LIBVMDK_OPEN_READ, nullptr) == 1 &&
      libvmdk_handle_get_number_of_extents(h, &n, nullptr) == 1) {
    for (int i = 0; i < n; ++i) {
      libvmdk_extent_descriptor_t* d = nullptr;
      if (libvmdk_handle_get_extent_descriptor(h, i, &d, nullptr) != 1) continue;
      size_t size = 0;
      std::string name;
      if (libvmdk_extent_descriptor_get_utf8_filename_size(d, &size, nullptr) == 1 && size > 1) {
        std::vector<uint8_t> text(size);
        if (libvmdk_extent_descriptor_get_utf8_filename(d, text.data(), size, nullptr) == 1)
          name.assign(reinterpret_cast<const char*>(text.data()));
      }
      libvmdk_extent_descriptor_free(&d, nullptr);
      if (name.empty()) continue;
      const std::string file = name[0] == '/' ? name : folder + name;
      struct stat st {};
      if (have_self && stat(file.c_str(), &st) == 0 && st.st_dev == self.st_dev && st.st_ino == self.st_ino)
        continue;
      if (std::find(segments_.begin(), segments_.end(), file) == segments_.end()) segments_.push_back(file);
      if (embedded)
        problems_.push_back("the descriptor inside " + path + " names " + file +
                            " as the file of its data: the media is read from that file");
    }
  }
  libvmdk_handle_close(h, nullptr);
  libvmdk_handle_free(&h, nullptr);
}

// A split set's segments are all as long as the first but the last. One that is shorter
// was cut short (a copy that stopped): the Sleuth Kit would read every byte after it from the
// wrong place, a segment's length too early. The media ends with that segment instead, and
// the problem says so.
void Image::clip_at_short_segment(TSK_IMG_INFO* img) {
  uint64_t longest = 0;
  std::vector<uint64_t> sizes;
  for (const auto& name : segments_) {
    struct stat st {};
    sizes.push_back(stat(name.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0);
  }
  for (size_t i = 0; i + 1 < sizes.size(); ++i) longest = std::max(longest, sizes[i]);
  uint64_t end = 0;
  for (size_t i = 0; i + 1 < sizes.size(); ++i) {
    end += sizes[i];
    if (sizes[i] == longest) continue;
    if (end < static_cast<uint64_t>(img->size)) {
      problems_.push_back("segment " + segments_[i] + " holds " + std::to_string(sizes[i]) +
                          " bytes, fewer than the " + std::to_string(longest) +
                          " of the other segments: it is cut short, and the bytes of the segments after it "
                          "cannot be placed; the image is read to byte " + std::to_string(end) + " only");
      img->size = static_cast<TSK_OFF_T>(end);
    }
    return;
  }
}

Image::~Image() {
  for (TSK_FS_INFO* fs : fs_) tsk_fs_close(fs);
  if (img_) tsk_img_close(img_);
}

uint64_t Image::refused_reads() const { return ewf_ ? ewf_failures(ewf_) : 0; }

long long Image::read(uint64_t off, void* buf, size_t n) {
  if (off >= size_ || n == 0) return 0;
  if (n > size_ - off) n = static_cast<size_t>(size_ - off);
  std::lock_guard<std::mutex> lk(mu_);
  // The recorder's own reads are few and far apart (records at the ends of blocks) or long
  // and in order (streams); libewf decodes just the chunks they touch, where the Sleuth Kit's
  // cache would decode a whole 64 KiB around each.
  if (ewf_) return ewf_read_checked(ewf_, off, buf, n);
  const ssize_t r = tsk_img_read(img_, static_cast<TSK_OFF_T>(off), static_cast<char*>(buf), n);
  if (r < 0) tsk_error_reset();
  return r < 0 ? -1 : r;
}

std::vector<ImagePartition> Image::partitions(std::string* problem) {
  std::vector<ImagePartition> out;
  std::lock_guard<std::mutex> lk(mu_);
  // The table's kind by its signature ("EFI PART" in sector 1, 55 AA closing sector 0): the
  // Sleuth Kit's own detection opens every kind and loses the tables it does not keep.
  unsigned char head[520] = {0};
  const bool read = size_ >= 1024 && tsk_img_read(img_, 0, reinterpret_cast<char*>(head), sizeof head) == sizeof head;
  tsk_error_reset();
  const bool gpt = read && std::memcmp(head + 512, "EFI PART", 8) == 0;
  const bool signed_mbr = read && head[510] == 0x55 && head[511] == 0xAA;
  if (!gpt && !signed_mbr) return out;
  TSK_VS_INFO* vs = tsk_vs_open(img_, 0, gpt ? TSK_VS_TYPE_GPT : TSK_VS_TYPE_DOS);
  if (vs == nullptr) {
    // The caller names it only when no file system lies over the whole image either (a
    // boot sector bears the same signature).
    const char* e = tsk_error_get_errno() ? tsk_error_get() : nullptr;
    *problem = std::string("the ") + (gpt ? "GPT" : "DOS") + " partition table cannot be read: " +
               (e ? e : "its entries do not fit the image");
    tsk_error_reset();
    return out;
  }
  uint32_t number = 0;
  for (TSK_PNUM_T i = 0; i < vs->part_count; ++i) {
    const TSK_VS_PART_INFO* p = tsk_vs_part_get(vs, i);
    if (p == nullptr || !(p->flags & TSK_VS_PART_FLAG_ALLOC)) continue;
    ImagePartition part;
    part.number = ++number;
    part.start = static_cast<uint64_t>(p->start) * vs->block_size;
    part.length = static_cast<uint64_t>(p->len) * vs->block_size;
    part.description = p->desc ? p->desc : "";
    out.push_back(part);
  }
  tsk_vs_close(vs);
  return out;
}

int Image::open_fs(uint64_t offset, std::string* why) {
  std::lock_guard<std::mutex> lk(mu_);
  // Only the kinds a recorder disk or an examiner's copy of one uses, each asked for by name:
  // the Sleuth Kit's detection of every kind it knows reads tens of megabytes of a large
  // partition (the flash file systems' probes walk it).
  TSK_FS_INFO* fs = nullptr;
  std::string reasons;
  for (TSK_FS_TYPE_ENUM type : {TSK_FS_TYPE_FAT_DETECT, TSK_FS_TYPE_NTFS_DETECT, TSK_FS_TYPE_EXT_DETECT}) {
    fs = tsk_fs_open_img(img_, static_cast<TSK_OFF_T>(offset), type);
    if (fs != nullptr) break;
    tsk_error_reset();
  }
  if (fs == nullptr) {
    *why = "no FAT, exFAT, NTFS or ext file system";
    return -1;
  }
  fs_.push_back(fs);
  return static_cast<int>(fs_.size() - 1);
}

std::string Image::fs_type(int fs) {
  std::lock_guard<std::mutex> lk(mu_);
  for (const auto& t : kFsTypeNames)
    if (fs_[fs]->ftype == t.type) return t.name;
  return tsk_fs_type_toname(fs_[fs]->ftype);
}

uint64_t Image::fs_root(int fs) {
  std::lock_guard<std::mutex> lk(mu_);
  return fs_[fs]->root_inum;
}

bool Image::list_dir(int fs, uint64_t inum, std::vector<FsEntry>* out, std::string* why) {
  std::lock_guard<std::mutex> lk(mu_);
  TSK_FS_DIR* dir = tsk_fs_dir_open_meta(fs_[fs], inum);
  if (dir == nullptr) {
    *why = tsk_reason();
    return false;
  }
  for (size_t i = 0; i < tsk_fs_dir_getsize(dir); ++i) {
    const TSK_FS_NAME* n = tsk_fs_dir_get_name(dir, i);
    if (n == nullptr || n->name == nullptr || (n->flags & TSK_FS_NAME_FLAG_UNALLOC)) continue;
    if (n->type == TSK_FS_NAME_TYPE_VIRT || n->type == TSK_FS_NAME_TYPE_VIRT_DIR) continue;
    if (std::strcmp(n->name, ".") == 0 || std::strcmp(n->name, "..") == 0) continue;
    out->push_back({n->name, n->meta_addr, n->type == TSK_FS_NAME_TYPE_DIR});
  }
  tsk_fs_dir_close(dir);
  return true;
}

bool Image::lookup(int fs, uint64_t dir, const std::string& name, FsEntry* out) {
  bool case_sensitive;
  {
    std::lock_guard<std::mutex> lk(mu_);
    case_sensitive = TSK_FS_TYPE_ISEXT(fs_[fs]->ftype) != 0;
    auto it = dirs_.find({fs, dir});
    if (it != dirs_.end()) {
      auto e = it->second.find(fold(name, case_sensitive));
      if (e == it->second.end()) return false;
      *out = e->second;
      return true;
    }
  }
  std::vector<FsEntry> entries;
  std::string why;
  if (!list_dir(fs, dir, &entries, &why)) return false;
  std::map<std::string, FsEntry> by_name;
  for (const auto& e : entries) by_name.emplace(fold(e.name, case_sensitive), e);
  std::lock_guard<std::mutex> lk(mu_);
  // A recorder folder holds a few thousand names; a few such listings are all we keep.
  constexpr size_t kDirsKept = 16;
  if (dirs_.size() >= kDirsKept) dirs_.clear();
  auto& kept = dirs_[{fs, dir}] = std::move(by_name);
  auto e = kept.find(fold(name, case_sensitive));
  if (e == kept.end()) return false;
  *out = e->second;
  return true;
}

std::shared_ptr<Source> Image::range_source(uint64_t start, uint64_t length) {
  return std::make_shared<RangeSource>(shared_from_this(), start, length);
}

std::shared_ptr<Source> Image::dir_source() { return std::make_shared<DirSource>(); }

std::shared_ptr<Source> Image::file_source(int fs, uint64_t inum) {
  TSK_FS_FILE* file;
  {
    std::lock_guard<std::mutex> lk(mu_);
    file = tsk_fs_file_open_meta(fs_[fs], nullptr, inum);
    if (file == nullptr) {
      tsk_error_reset();
      return nullptr;
    }
  }
  return std::make_shared<FileSource>(shared_from_this(), &mu_, file);
}

bool Image::verify(const std::function<bool(uint64_t, uint64_t)>& progress, VerifyResult* out) {
  struct Digest {
    const char* name;
    const EVP_MD* md;
    EVP_MD_CTX* ctx;
  } digests[] = {{"MD5", EVP_md5(), nullptr}, {"SHA1", EVP_sha1(), nullptr}, {"SHA256", EVP_sha256(), nullptr}};
  bool ok = true;
  for (auto& d : digests) {
    d.ctx = EVP_MD_CTX_new();
    if (d.ctx == nullptr || EVP_DigestInit_ex(d.ctx, d.md, nullptr) != 1) ok = false;
  }
  constexpr size_t kStep = 1 << 20;
  std::vector<unsigned char> buf;
  try {
    buf.resize(kStep);
  } catch (...) {
    ok = false;
  }
  uint64_t done = 0;
  std::map<uint64_t, uint64_t> refused;  // E01 reads that failed outright, not by a checksum
  // Past where a damaged E01 set's segment files end nothing is read (see ewf_held_end).
  uint64_t untried_from = size_;
  if (ewf_) {
    std::lock_guard<std::mutex> lk(mu_);
    untried_from = std::min<uint64_t>(size_, ewf_held_end(ewf_));
  }
  while (ok && done < size_) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kStep, size_ - done));
    long long r = -1;
    if (done < untried_from) {
      std::lock_guard<std::mutex> lk(mu_);
      r = ewf_ ? ewf_read_unchecked(ewf_, done, buf.data(), n)
               : tsk_img_read(img_, static_cast<TSK_OFF_T>(done), reinterpret_cast<char*>(buf.data()), n);
      if (r < 0) tsk_error_reset();
    } else {
      out->untried_bytes += n;
    }
    if (r != static_cast<long long>(n)) {
      // What cannot be read is hashed as zeros and counted: the hashes then cannot match.
      std::memset(buf.data(), 0, n);
      if (ewf_)
        refused[done] = done + n;
      else
        out->bad_bytes += n;
    }
    for (auto& d : digests) EVP_DigestUpdate(d.ctx, buf.data(), n);
    done += n;
    if (progress && !progress(done, size_)) {
      out->stopped = true;
      break;
    }
  }
  if (ewf_) {
    std::lock_guard<std::mutex> lk(mu_);
    out->bad_bytes += ewf_bad_bytes(ewf_, refused);
  }
  for (auto& d : digests) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    if (ok && !out->stopped && EVP_DigestFinal_ex(d.ctx, md, &len) == 1) {
      out->computed.push_back({d.name, to_hex(md, len)});
    }
    EVP_MD_CTX_free(d.ctx);
  }
  return ok && !out->stopped;
}

}  // namespace volrec::runtime
