// Fixed-width decimal digits written two at a time from a table: the names and times of a
// million results had spent a fifth of their drain on one division per digit.
#pragma once

#include <bit>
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

// The digits of v / D and of v % D (each below 100), two and two, as they lie in memory and
// read as a native 32-bit value, for every v below N: four digits in one load, where they
// had cost a multiply and two dependent loads each time.
template <unsigned N, unsigned D>
struct DigitPairPairs {
  uint32_t of[N];
  constexpr DigitPairPairs() : of{} {
    for (unsigned v = 0; v < N; ++v) {
      const unsigned hi = v / D, lo = v % D;
      const uint32_t c[4] = {'0' + hi / 10, '0' + hi % 10, '0' + lo / 10, '0' + lo % 10};
      of[v] = std::endian::native == std::endian::little
                  ? c[0] | c[1] << 8 | c[2] << 16 | c[3] << 24
                  : c[3] | c[2] << 8 | c[1] << 16 | c[0] << 24;
    }
  }
};
// "SSSS" of a segment below 10000, for the result names.
inline constexpr DigitPairPairs<10000, 100> kFourDigits{};
// "MMSS" of the x-th second of an hour, for the clocks of the time fields.
inline constexpr DigitPairPairs<3600, 60> kMinuteSecondDigits{};
// "MMSS" of the minute and second fields of a packed time (its low 12 bits, each field of 6).
inline constexpr DigitPairPairs<4096, 64> kPackedMinuteSecondDigits{};

// The two digits of min(v, 99) for every byte v, as digit_pair gives them: a type byte's
// digits in a result name, in one load.
struct CappedDigitPairs {
  uint16_t of[256];
  constexpr CappedDigitPairs() : of{} {
    for (unsigned v = 0; v < 256; ++v) {
      const unsigned c = v < 99 ? v : 99;
      const unsigned tens = '0' + c / 10, ones = '0' + c % 10;
      of[v] = static_cast<uint16_t>(std::endian::native == std::endian::little ? tens | ones << 8
                                                                               : ones | tens << 8);
    }
  }
};
inline constexpr CappedDigitPairs kCappedDigitPairs{};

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
