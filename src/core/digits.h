// Fixed-width decimal digits written two at a time from a table: the names and times of a
// million results had spent a fifth of their drain on one division per digit.
#pragma once

#include <cstddef>
#include <cstring>

namespace volrec {

// Writes the low `width` decimal digits of v, zero-padded, at out (no NUL).
inline void put_fixed_digits(char* out, unsigned v, size_t width) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  size_t i = width;
  for (; i >= 2; i -= 2, v /= 100) std::memcpy(out + i - 2, kPairs + 2 * (v % 100), 2);
  if (i == 1) out[0] = static_cast<char>('0' + v % 10);
}

}  // namespace volrec
