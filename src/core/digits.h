// Fixed-width decimal digits written two at a time from a table: the names and times of a
// million results had spent a fifth of their drain on one division per digit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace volrec {

inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The two digits of v (below 100) as they lie in memory, read as a native 16-bit value.
inline uint16_t digit_pair(unsigned v) {
  uint16_t pair;
  std::memcpy(&pair, kDigitPairs + 2 * v, 2);
  return pair;
}

// Writes the low `Width` decimal digits of v, zero-padded, at out (no NUL). The width is
// fixed where it is used, so the steps unroll.
template <size_t Width>
inline void put_fixed_digits(char* out, unsigned v) {
  constexpr const char* kPairs = kDigitPairs;
  size_t i = Width;
  for (; i >= 2; i -= 2, v /= 100) std::memcpy(out + i - 2, kPairs + 2 * (v % 100), 2);
  if (i == 1) out[0] = static_cast<char>('0' + v % 10);
}

}  // namespace volrec
