// A recording file in a fresh folder, opened through the disk layer.
#pragma once

#include <memory>
#include <string>

#include "disk/hd_file.h"
#include "support/fs.h"

namespace volrec::test {

class RecordingFile {
 public:
  // The bytes land at `base` of the file (a sparse file when base is large).
  explicit RecordingFile(const Bytes& bytes, uint64_t base = 0) : path_(dir_.file("vyd00001.mp4")) {
    if (base == 0)
      write_file(path_, bytes);
    else
      write_at(path_, base, bytes);
  }
  const std::string& path() const { return path_; }
  const char* c_path() const { return path_.c_str(); }
  _FILE_HANDLE* open() {
    handle_.reset(HD_OpenFile(path_.c_str(), 1, 0));
    return handle_.get();
  }

 private:
  TempDir dir_;
  std::string path_;
  HdPtr handle_;
};

}  // namespace volrec::test
