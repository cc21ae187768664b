/*
 * Reads, writes and patches files as plain byte vectors, and fills such vectors with little-endian
 * numbers and patterns. No state is kept between calls: a file is named by its path each time.
 * write_file starts a file afresh, while write_at, and set_u32 through it, change bytes in place
 * and leave the others alone.
 */
#include "writers/fs.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace volrec::writers {

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) throw std::runtime_error("cannot write " + path);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_file(const std::string& path, const std::string& text) {
  write_file(path, Bytes(text.begin(), text.end()));
}

Bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

Bytes read_at(const std::string& path, uint64_t offset, uint64_t size) {
  std::ifstream f(path, std::ios::binary);
  Bytes out(size, 0);
  f.seekg(static_cast<std::streamoff>(offset));
  f.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size));
  // read sets the fail state when it gets fewer bytes than asked, and a file that did not open is
  // in that state already, so both end here.
  if (!f || static_cast<uint64_t>(f.gcount()) != size) throw std::runtime_error("short read of " + path);
  return out;
}

void append_file(const std::string& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::app);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_at(const std::string& path, uint64_t offset, const Bytes& bytes) {
  // No O_TRUNC: bytes outside the written range must survive, as headers and blocks are written
  // one by one.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  size_t done = 0;
  // pwrite may take only part of the bytes, so the loop goes on from `done`; a result of 0 counts
  // as failure, which keeps it from spinning.
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                         static_cast<off_t>(offset + done));
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("cannot write " + path);
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

void set_u32(const std::string& path, uint64_t offset, uint32_t value) {
  Bytes b(4);
  le32(b, 0, value);
  write_at(path, offset, b);
}

void truncate_to(const std::string& path, uint64_t length) {
  // Also lengthens a shorter file; the added bytes read as zeros.
  std::filesystem::resize_file(path, length);
}

uint64_t file_size(const std::string& path) { return std::filesystem::file_size(path); }

uint32_t byte_sum(const Bytes& data, size_t from, size_t to) {
  uint32_t s = 0;
  // The end is clipped to the data, and the sum wraps modulo 2^32.
  for (size_t i = from; i < to && i < data.size(); ++i) s += data[i];
  return s;
}

Bytes pattern(uint32_t seed, uint64_t length) {
  Bytes b(length);
  for (uint64_t i = 0; i < length; ++i) b[i] = pattern_byte(seed, i);
  return b;
}

static void grow(Bytes& b, size_t need) {
  // Only lengthens, with zeros, so a write inside the buffer keeps its size.
  if (b.size() < need) b.resize(need);
}
void le16(Bytes& b, size_t at, uint16_t v) {
  grow(b, at + 2);
  for (int i = 0; i < 2; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
void le32(Bytes& b, size_t at, uint32_t v) {
  grow(b, at + 4);
  // 0x12345678 is stored as 78 56 34 12.
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
void le64(Bytes& b, size_t at, uint64_t v) {
  grow(b, at + 8);
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace volrec::writers
