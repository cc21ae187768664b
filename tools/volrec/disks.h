// The disks named on the command line, and the paths under which the library sees them.
//
// The library takes disk paths of at most 70 characters (searches) and recording names of at
// most 100; an examiner's case folders are often deeper. A longer path is reached through a
// symbolic link in a private temporary folder, and every name the library returns is shown
// with the user's own path again, so `find` prints names that `extract` accepts.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "images.h"

namespace volrec::cli {

struct Disk {
  std::string given;    // as the user wrote it (trailing slashes dropped)
  std::string library;  // what the library is handed
  std::shared_ptr<ImageRef> image;  // set when the disk lies inside an image
};

class Disks {
 public:
  Disks() = default;
  ~Disks();
  Disks(const Disks&) = delete;
  Disks& operator=(const Disks&) = delete;

  // Checks that the path exists (Failure with kDisk if not) and gives its library path.
  Disk open(const std::string& path);
  // A name the library returned -> with the user's folder.
  std::string user_name(const std::string& name) const;
  // The image a DISK argument names (IMAGE or IMAGE@N, *number 0 or N), or null when it is
  // no image (a folder, a device, a file read as a raw disk).
  VOLREC_IMAGE* image_of(const std::string& path, std::string* image_path, unsigned* number);

 private:
  std::string alias(const std::string& target);
  std::string temp_;
  std::vector<Disk> disks_;
  Images images_;
};

// The path with every link and "." resolved, for manifests ("" when it cannot be resolved).
std::string resolved_path(const std::string& path);

// A disk as a manifest names it: as given, resolved, and the image it lies in with the
// image's stored hashes and the partition used.
nlohmann::json source_json(const Disk& d);

// The folder part of a recording name: everything before its last "//".
std::string folder_of_name(const std::string& name);

}  // namespace volrec::cli
