// Byte-level file helpers the disk writers build their files with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace volrec::writers {

using Bytes = std::vector<unsigned char>;

void write_file(const std::string& path, const Bytes& bytes);
void write_file(const std::string& path, const std::string& text);
Bytes read_file(const std::string& path);
// Exactly `size` bytes at `offset` (throws when the file is shorter).
Bytes read_at(const std::string& path, uint64_t offset, uint64_t size);
void append_file(const std::string& path, const Bytes& bytes);
// Writes bytes at an offset, growing the file when needed (a sparse image stays sparse).
void write_at(const std::string& path, uint64_t offset, const Bytes& bytes);

void set_u32(const std::string& path, uint64_t offset, uint32_t value);
void truncate_to(const std::string& path, uint64_t length);
uint64_t file_size(const std::string& path);

// Byte sum of data[from, to) as an unsigned 32-bit number.
uint32_t byte_sum(const Bytes& data, size_t from, size_t to);

// A deterministic pattern for recordings: byte i of a file is pattern_byte(seed, i).
inline unsigned char pattern_byte(uint32_t seed, uint64_t i) {
  uint64_t x = (i + 1) * 0x9E3779B97F4A7C15ull + seed;
  return static_cast<unsigned char>(x >> 56);
}
Bytes pattern(uint32_t seed, uint64_t length);

// Little-endian writers over a byte buffer, bounds-checked (grows the buffer).
void le16(Bytes& b, size_t at, uint16_t v);
void le32(Bytes& b, size_t at, uint32_t v);
void le64(Bytes& b, size_t at, uint64_t v);

}  // namespace volrec::writers
