/*
 * Gives tests a scratch folder that lives as long as its TempDir object, and single-byte and
 * checksum edits for damaging or repairing the files built in it.
 */
#include "support/fs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace volrec::test {

using writers::Bytes;

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "volrec-test-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so the string itself holds the new folder's name.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void set_byte(const std::string& path, uint64_t offset, unsigned char value) {
  writers::write_at(path, offset, Bytes{value});
}

unsigned char get_byte(const std::string& path, uint64_t offset) {
  int fd = ::open(path.c_str(), O_RDONLY);
  unsigned char c = 0;
  if (fd < 0 || ::pread(fd, &c, 1, static_cast<off_t>(offset)) != 1) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot read byte of " + path);
  }
  ::close(fd);
  return c;
}

void fix_checksum(const std::string& path, uint64_t at, uint64_t from, uint64_t to) {
  Bytes all = writers::read_file(path);
  // The sum is taken before the store, over the bytes as they stood.
  writers::set_u32(path, at, writers::byte_sum(all, from, to));
}

}  // namespace volrec::test
