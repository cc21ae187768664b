// Little-endian readers and writers over byte spans, and the few big-endian readers the
// stream and network-order fields need. Disk records are always decoded through these,
// never by casting disk bytes to a struct.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace volrec {

inline uint16_t get_u16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t get_u32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t get_u64(const unsigned char* p) {
  return static_cast<uint64_t>(get_u32(p)) | (static_cast<uint64_t>(get_u32(p + 4)) << 32);
}
inline int32_t get_i32(const unsigned char* p) { return static_cast<int32_t>(get_u32(p)); }

// Big-endian (network order): the program stream's own fields and a log entry's address.
inline uint16_t get_be16(const unsigned char* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint32_t get_be32(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

inline void put_u16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
inline void put_u32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void put_u64(unsigned char* p, uint64_t v) {
  put_u32(p, static_cast<uint32_t>(v));
  put_u32(p + 4, static_cast<uint32_t>(v >> 32));
}

// One record's bytes with the record's size in the type. Decoders take one instead of a
// pointer said to hold enough bytes, and reads at a named offset are checked against the
// size when compiled: a field moved past its record does not build.
template <size_t N>
using RecordView = std::span<const unsigned char, N>;

// The caller vouches for N bytes at p (a buffer it sized for the record).
template <size_t N>
RecordView<N> record_view(const unsigned char* p) {
  return RecordView<N>(p, N);
}

template <size_t Off, size_t N>
uint8_t byte_at(RecordView<N> r) {
  static_assert(Off < N, "field outside its record");
  return r[Off];
}
template <size_t Off, size_t N>
uint16_t le16_at(RecordView<N> r) {
  static_assert(Off + 2 <= N, "field outside its record");
  return get_u16(r.data() + Off);
}
template <size_t Off, size_t N>
uint32_t le32_at(RecordView<N> r) {
  static_assert(Off + 4 <= N, "field outside its record");
  return get_u32(r.data() + Off);
}

// Unsigned 32-bit sum of bytes: the checksum of the index and log files.
inline uint32_t g_checkByteSum(const unsigned char* p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += p[i];
  return sum;
}
inline uint32_t g_checkByteSum(const char* p, int n) {
  return n <= 0 ? 0 : g_checkByteSum(reinterpret_cast<const unsigned char*>(p), static_cast<size_t>(n));
}

}  // namespace volrec
