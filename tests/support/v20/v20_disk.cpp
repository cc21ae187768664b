#include "support/v20/v20_disk.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>

#include "indexdb/io.h"
#include "support/disk_info_builder.h"

namespace volrec::test {
namespace {

constexpr uint64_t kIndexArea = 1048576;  // the last MiB of a block
constexpr uint64_t kRecord = 512;

bool open_state(uint32_t state) { return state == 16 || state == 21; }

// The database's creation pauses a second now and then and syncs every change; neither is
// wanted while a fixture is built.
class QuietBuild {
 public:
  QuietBuild() : saved_(idx::seam()) {
    runtime::Hooks h;
    h.sleep = [](unsigned) {};
    runtime::install_hooks(h);
    idx::Seam s = saved_;
    s.sync = [](int) { return 0; };
    idx::set_seam(&s);
  }
  ~QuietBuild() {
    idx::set_seam(&saved_);
    runtime::clear_hooks();
  }
  QuietBuild(const QuietBuild&) = delete;
  QuietBuild& operator=(const QuietBuild&) = delete;

 private:
  idx::Seam saved_;
};

void write_db(const std::string& path0, uint64_t start0, const std::string& path1, uint64_t start1,
              const V20Disk& disk) {
  QuietBuild quiet;
  auto db = std::make_unique<STOR_DATABASE_T>();
  std::memset(db.get(), 0, sizeof *db);
  std::snprintf(db->struTree[0].szPath, sizeof db->struTree[0].szPath, "%s", path0.c_str());
  std::snprintf(db->struTree[1].szPath, sizeof db->struTree[1].szPath, "%s", path1.c_str());
  db->struTree[0].lStartOff = start0;
  db->struTree[1].lStartOff = start1;
  db->iOpenMode = STOR_DB_OPEN_WRITE;
  uint64_t capacity = disk.db_capacity;
  if (capacity == 0) capacity = disk.keys.size() < 64 ? 64 : disk.keys.size();
  if (stor_db_init(db.get(), capacity) != 0) throw std::runtime_error("stor_db_init failed");
  if (disk.keys.empty()) return;
  if (stor_db_open(db.get()) != 0) throw std::runtime_error("stor_db_open failed");
  for (const V20Key& k : disk.keys) {
    if (k.guid.size() != 16) throw std::runtime_error("a GUID has 16 bytes");
    const STOR_BTREE_KEYGROUP_T kg = make_key(k.guid, k.status, k.start, k.end, k.address);
    if (stor_db_insert(db.get(), &kg) != 0) {
      stor_db_close(db.get());
      throw std::runtime_error("stor_db_insert failed (a duplicate key?)");
    }
  }
  stor_db_close(db.get());
}

DiskInfoFields disk_info_of(const V20Disk& disk) {
  DiskInfoFields f;
  f.file_area_start = disk.file_area_start;
  f.file_block_size = disk.block_size;
  f.index0_offset = disk.index0_offset;
  f.index1_offset = disk.index1_offset;
  return f;
}

// The block's index area: the file record, then one record per segment.
Bytes index_area_of(const V20Block& b) {
  uint32_t count = b.segment_count;
  if (count == kAutoCount) {
    count = static_cast<uint32_t>(b.segments.size());
    if (open_state(b.state) && count > 0) --count;
  }
  Bytes out = v20_file_record(count, b.state);
  for (const V20Segment& s : b.segments) {
    const Bytes r = v20_segment_record(s);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

void grow_to(const std::string& path, uint64_t size) {
  if (file_size(path) < size) truncate_to(path, size);
}

}  // namespace

V20Segment v20_seg(uint8_t type, uint32_t start, uint32_t end, uint32_t data_start,
                   uint32_t data_end) {
  V20Segment s;
  s.type = type;
  s.start = start;
  s.end = end;
  s.data_start = data_start;
  s.data_end = data_end;
  return s;
}

V20Block& V20Disk::add_recording(uint16_t channel, uint32_t f, std::vector<V20Segment> segments,
                                 uint32_t serial) {
  V20Block b;
  b.number = f;
  b.segments = std::move(segments);
  blocks.push_back(std::move(b));
  V20Key k;
  k.guid = make_guid(channel, 0, serial);
  k.address = address(f);
  if (!blocks.back().segments.empty()) {
    k.start = blocks.back().segments.front().start;
    k.end = blocks.back().segments.back().end;
  }
  keys.push_back(std::move(k));
  return blocks.back();
}

void V20Disk::add_key(const std::vector<uint8_t>& guid, uint32_t f, uint32_t status) {
  V20Key k;
  k.guid = guid;
  k.address = address(f);
  k.status = status;
  keys.push_back(std::move(k));
}

Bytes v20_file_record(uint32_t segment_count, uint32_t state) {
  Bytes b(kRecord, 0);
  le32(b, 20, segment_count);
  le32(b, 40, state);
  return b;
}

Bytes v20_segment_record(const V20Segment& s) {
  Bytes b(kRecord, 0);
  b[36] = s.type;
  b[38] = s.encoder;
  le32(b, 40, s.start);
  le32(b, 48, s.end);
  le32(b, 72, s.data_start);
  le32(b, 76, s.data_end);
  le32(b, 108, s.info_end);
  le32(b, 112, s.info_start);
  return b;
}

uint64_t v20_file_record_offset(const V20Disk& disk, uint32_t f, bool raw) {
  return (raw ? disk.address(f) : 0) + disk.block_size - kIndexArea;
}

std::string v20_block_file(const std::string& folder, uint32_t f) {
  char name[32];
  std::snprintf(name, sizeof name, "/vyd%05u.mp4", f);
  return folder + name;
}

void write_v20_folder(const std::string& folder, const V20Disk& disk) {
  write_disk_info_folder(folder, disk_info_of(disk));
  write_db(folder + "/INDEX00.bin", 0, folder + "/INDEX01.bin", 0, disk);
  for (const V20Block& b : disk.blocks) {
    const std::string path = v20_block_file(folder, b.number);
    if (!b.data.empty()) write_at(path, 0, b.data);
    write_at(path, v20_file_record_offset(disk, b.number, false), index_area_of(b));
    grow_to(path, disk.block_size);
  }
}

void write_v20_image(const std::string& image, const V20Disk& disk) {
  write_disk_info_image(image, disk_info_of(disk));
  write_db(image, disk.index0_offset, image, disk.index1_offset, disk);
  uint64_t end = disk.file_area_start;
  for (const V20Block& b : disk.blocks) {
    if (!b.data.empty()) write_at(image, disk.address(b.number), b.data);
    write_at(image, v20_file_record_offset(disk, b.number, true), index_area_of(b));
    if (disk.address(b.number) + disk.block_size > end)
      end = disk.address(b.number) + disk.block_size;
  }
  grow_to(image, end);
}

runtime::Hooks v20_device_hooks(const std::string& device, const std::string& image,
                                runtime::Hooks base) {
  base.path_map[device] = image;
  base.strict_sectors = true;
  if (!base.sleep) base.sleep = [](unsigned) {};
  return base;
}

// ---- The database's side of a device name ---------------------------------------------------

namespace {

struct AliasState {
  idx::Seam saved;
  std::string device, image;
  std::mutex mu;
  std::set<int> device_fds;  // guarded by mu
  uint64_t refused = 0;      // guarded by mu
};
AliasState* g_alias = nullptr;
uint64_t g_last_refused = 0;

int alias_open(const char* path, int flags, unsigned mode) {
  const bool device = path != nullptr && g_alias->device == path;
  const int fd = g_alias->saved.open(device ? g_alias->image.c_str() : path, flags, mode);
  if (fd >= 0) {
    std::lock_guard<std::mutex> lk(g_alias->mu);
    if (device)
      g_alias->device_fds.insert(fd);
    else
      g_alias->device_fds.erase(fd);
  }
  return fd;
}

long long alias_pread(int fd, void* buf, size_t size, uint64_t offset) {
  {
    std::lock_guard<std::mutex> lk(g_alias->mu);
    if (g_alias->device_fds.count(fd) && (offset % 512 != 0 || size % 512 != 0)) {
      ++g_alias->refused;
      errno = EINVAL;
      return -1;
    }
  }
  return g_alias->saved.pread(fd, buf, size, offset);
}

long long alias_pwrite(int fd, const void* buf, size_t size, uint64_t offset) {
  return g_alias->saved.pwrite(fd, buf, size, offset);
}

int alias_sync(int fd) { return g_alias->saved.sync(fd); }

int alias_close(int fd) {
  {
    std::lock_guard<std::mutex> lk(g_alias->mu);
    g_alias->device_fds.erase(fd);
  }
  return g_alias->saved.close(fd);
}

}  // namespace

V20DbDeviceAlias::V20DbDeviceAlias(const std::string& device, const std::string& image) {
  if (g_alias) throw std::logic_error("one device alias at a time");
  g_alias = new AliasState;
  g_alias->saved = idx::seam();
  g_alias->device = device;
  g_alias->image = image;
  g_last_refused = 0;
  idx::Seam s{alias_open, alias_pread, alias_pwrite, alias_sync, alias_close, g_alias->saved.log};
  idx::set_seam(&s);
}

V20DbDeviceAlias::~V20DbDeviceAlias() {
  idx::set_seam(&g_alias->saved);
  g_last_refused = g_alias->refused;
  delete g_alias;
  g_alias = nullptr;
}

uint64_t V20DbDeviceAlias::refused_reads() {
  if (g_alias == nullptr) return g_last_refused;
  std::lock_guard<std::mutex> lk(g_alias->mu);
  return g_alias->refused;
}

const char* to_string(V20Form form) {
  switch (form) {
    case V20Form::Folder:
      return "folder";
    case V20Form::Image:
      return "image";
    case V20Form::Device:
      return "device";
  }
  return "?";
}

V20Mount::V20Mount(V20Form form, const V20Disk& disk, runtime::Hooks hooks) : form_(form) {
  if (form == V20Form::Folder) {
    write_v20_folder(dir_.path(), disk);
    path_ = dir_.path();
  } else {
    image_ = dir_.file("disk.img");
    write_v20_image(image_, disk);
    path_ = image_;
  }
  if (form == V20Form::Device) {
    path_ = kV20Device;
    alias_ = std::make_unique<V20DbDeviceAlias>(path_, image_);
    hooks = v20_device_hooks(path_, image_, std::move(hooks));
  }
  capture_ = std::make_unique<DebugCapture>(std::move(hooks));
}

}  // namespace volrec::test
