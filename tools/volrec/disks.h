// The disks named on the command line, and the paths under which the library sees them.
//
// The library takes disk paths of at most 70 characters (searches) and recording names of at
// most 100; an examiner's case folders are often deeper. A longer path is reached through a
// symbolic link in a private temporary folder, and every name the library returns is shown
// with the user's own path again, so `find` prints names that `extract` accepts.
#pragma once

#include <string>
#include <vector>

namespace volrec::cli {

struct Disk {
  std::string given;    // as the user wrote it (trailing slashes dropped)
  std::string library;  // what the library is handed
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

 private:
  std::string alias(const std::string& target);
  std::string temp_;
  std::vector<Disk> disks_;
};

// The path with every link and "." resolved, for manifests ("" when it cannot be resolved).
std::string resolved_path(const std::string& path);

// The folder part of a recording name: everything before its last "//".
std::string folder_of_name(const std::string& name);

}  // namespace volrec::cli
