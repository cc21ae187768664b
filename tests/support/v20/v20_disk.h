// v2.0 disks for tests (the model and writers are in writers/v20_disk_writer.h), mounted in
// each form with the runtime hooks a test needs.
//
// Building installs (and then clears) runtime hooks so the database's creation pauses are
// skipped: build the disk before installing a test's own hooks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/hooks.h"
#include "support/debug_capture.h"
#include "support/fs.h"
#include "support/indexdb/db_builder.h"
#include "writers/v20_disk_writer.h"
#include "volrec/indexdb.h"

namespace volrec::test {

// Quiet forms of the writers: the database's creation pauses and syncs are skipped.
void write_v20_folder(const std::string& folder, const writers::V20Disk& disk);
void write_v20_image(const std::string& image, const writers::V20Disk& disk);

// Runtime hooks under which `device` (a "//dev//sd" name) opens `image`, read in whole
// sectors only (counts().misaligned tells the calls refused); database pauses skipped. Extra hooks may be set on `base`.
runtime::Hooks v20_device_hooks(const std::string& device, const std::string& image,
                                runtime::Hooks base = {});

// The device name the raw form is mounted under.
inline constexpr const char* kV20Device = "//dev//sdz";

enum class V20Form { Folder, Image, Device };
const char* to_string(V20Form form);

// A disk built into a fresh folder in one form and made reachable: Folder and Image are
// searched by their own path; Device under kV20Device, mapped to the image (whole sectors
// only) for the disk layer and the database alike. While it lives the runtime hooks given
// are installed, with a debug capture; the disk can be damaged through folder() or image().
class V20Mount {
 public:
  V20Mount(V20Form form, const writers::V20Disk& disk, runtime::Hooks hooks = {});
  const std::string& path() const { return path_; }  // what a search is given
  const std::string& folder() const { return dir_.path(); }
  const std::string& image() const { return image_; }  // Image, Device: the image file
  V20Form form() const { return form_; }
  bool raw() const { return form_ != V20Form::Folder; }
  const DebugCapture& debug() const { return *capture_; }

 private:
  V20Form form_;
  TempDir dir_;
  std::string image_, path_;
  std::unique_ptr<DebugCapture> capture_;  // last: its hooks go first
};

}  // namespace volrec::test
