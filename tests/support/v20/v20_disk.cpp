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

#include "writers/disk_info_builder.h"

namespace volrec::test {
namespace {

// The database's creation pauses a second now and then and syncs every change; neither is
// wanted while a fixture is built.
class QuietBuild {
 public:
  QuietBuild() : scoped_(quiet()) {}

 private:
  static runtime::Hooks quiet() {
    runtime::Hooks h = runtime::installed_hooks();
    h.sleep = [](unsigned) {};
    h.skip_syncs = true;
    return h;
  }
  runtime::ScopedHooks scoped_;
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
    hooks = v20_device_hooks(path_, image_, std::move(hooks));
  }
  capture_ = std::make_unique<DebugCapture>(std::move(hooks));
}

}  // namespace volrec::test
