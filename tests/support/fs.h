// Temporary folders and byte-poking helpers for tests: every test builds its disk into a fresh
// folder, and damages it at named offsets with these helpers.
#pragma once

#include <cstdint>
#include <string>

#include "writers/fs.h"

namespace volrec::test {

// Tests build their fixtures with the disk writers as if the writers were their own helpers.
using namespace volrec::writers;

// A fresh folder under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void set_byte(const std::string& path, uint64_t offset, unsigned char value);
unsigned char get_byte(const std::string& path, uint64_t offset);
// Stores at `at` the byte sum of [from, to) of the file.
void fix_checksum(const std::string& path, uint64_t at, uint64_t from, uint64_t to);

}  // namespace volrec::test
