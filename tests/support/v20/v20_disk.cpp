#include "support/v20/v20_disk.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "indexdb/io.h"
#include "writers/disk_info_builder.h"

namespace volrec::test {
namespace {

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

}  // namespace

void write_v20_folder(const std::string& folder, const V20Disk& disk) {
  QuietBuild quiet;
  write_v20_folder_files(folder, disk);
}

void write_v20_image(const std::string& image, const V20Disk& disk) {
  QuietBuild quiet;
  write_v20_image_file(image, disk);
}

runtime::Hooks v20_device_hooks(const std::string& device, const std::string& image,
                                runtime::Hooks base) {
  base.path_map[device] = image;
  base.strict_sectors = true;
  // Pauses are skipped, but a wait that polls still gives the processor away: a stream's
  // pause handshake polls for its worker, which must get to run (under valgrind's one-at-a-
  // time threads a poll that never yields starves it for ever).
  if (!base.sleep) base.sleep = [](unsigned) { std::this_thread::yield(); };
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
