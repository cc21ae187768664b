/*
 * Turns recording numbers into names and reads them back, for search results, for byte ranges of a
 * recording and for the recording files themselves. A result name starts from a ResultNamePrefix,
 * which holds the text that stays the same through a search, so naming one more result costs a
 * copy and eleven digits in the ordinary case. ResultNamer also keeps its last name, and reset()
 * must run when the prefix changes. The two parsers take a bare name without its folder, and write
 * *out only after the whole name has passed.
 */
#include "layout/recording_names.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/digits.h"
#include "layout/disk_info.h"

namespace volrec {
namespace {

constexpr char kExtension[] = ".mp4";
constexpr size_t kExtensionLength = sizeof kExtension - 1;
constexpr char kChannelTag[] = "ch";
constexpr char kRecoveredTag[] = "rc";
constexpr size_t kChannelDigits = 2;
constexpr size_t kFieldsAt = 5;  // after "chCC_"
// Counts single '0' characters: a full-form name has six of them between the underscore and the
// file number.
constexpr size_t kZeroPairs = 6;
// The short form is only read, never written here: exactly 14 digits, three zeros followed by 5 +
// 4 + 2.
constexpr size_t kShortFormZeros = 3;
constexpr size_t kFileDigits = 5;  // the least; more when the number needs them
// Enough for 2147483647, and few enough that decimal() cannot overflow.
constexpr size_t kMaxFileDigits = 10;
constexpr size_t kSegmentDigits = 4;
constexpr size_t kTypeDigits = 2;
constexpr unsigned kMaxNamedType = 99;
constexpr uint64_t kMaxFileNumber = 0x7FFFFFFF;  // what a stream's file number can hold
constexpr char kRangeTag[] = "rb99_";
constexpr size_t kRangeTagLength = sizeof kRangeTag - 1;
constexpr size_t kRangeHexDigits = 8;
constexpr uint64_t kRangeLimit = uint64_t{1} << 32;  // recording offsets are 32-bit
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Writes into a fixed field, dropping what does not fit (the last byte stays the terminator).
class FieldWriter {
 public:
  // size must be at least 1. No terminator is ever written, so the field has to be zeroed
  // beforehand.
  FieldWriter(char* begin, size_t size) : p_(begin), end_(begin + size - 1) {}
  void put(char c) {
    if (p_ < end_) *p_++ = c;
  }
  void put(const char* s) {
    const size_t n = std::min(std::strlen(s), static_cast<size_t>(end_ - p_));
    std::memcpy(p_, s, n);
    p_ += n;
  }
  // As printf's "%0<width>d": zero-padded to width characters, the sign included.
  void put_int(long long v, int width) {
    // The sign uses up one place of the width: -7 at width 5 gives "-0007".
    if (v < 0) {
      put('-');
      --width;
    }
    // Negating in unsigned arithmetic also works for the most negative value, whose positive
    // counterpart does not fit a long long.
    unsigned long long u = v < 0 ? 0ull - static_cast<unsigned long long>(v) : v;
    // The largest 64-bit value has 20 digits.
    char digits[20];
    int n = 0;
    // Digits come out lowest first and are written in reverse below. Testing at the end gives zero
    // its one digit.
    do {
      digits[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0);
    for (int i = n; i < width; ++i) put('0');
    while (n > 0) put(digits[--n]);
  }

 private:
  char* p_;
  char* end_;
};

// True for an empty run, so callers check the length separately.
bool all_digits(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] < '0' || p[i] > '9') return false;
  return true;
}

bool all_zeros(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != '0') return false;
  return true;
}

// Checks neither digits nor overflow: callers run all_digits first and pass at most ten
// characters.
uint64_t decimal(const char* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = v * 10 + static_cast<unsigned>(p[i] - '0');
  return v;
}

// Upper-case hex only: one text per value.
bool hex_field(const char* p, size_t n, uint64_t* v) {
  *v = 0;
  for (size_t i = 0; i < n; ++i) {
    // strchr also finds the terminator of kHexDigits, so a NUL in the field would count as digit
    // 16 without the separate test.
    const char* d = std::strchr(kHexDigits, p[i]);
    if (p[i] == '\0' || d == nullptr) return false;
    *v = *v * 16 + static_cast<uint64_t>(d - kHexDigits);
  }
  return true;
}

}  // namespace

// "%s//ch%02d_%02d%02d%02d%05d%04d%02d.mp4", written by hand: a search may name hundreds of
// thousands of results, and printf would be most of its time.
ResultNamePrefix result_name_prefix(const char* path, int channel, NameKind kind) {
  // Path "D:/rec" and live channel 3 give "D:/rec//ch03_000000", length 19. A path too long for
  // the field is cut, and length then counts what was kept.
  ResultNamePrefix p;
  FieldWriter w(p.text, sizeof p.text);
  if (path) w.put(path);
  w.put("//");
  w.put(kind == NameKind::Recovered ? kRecoveredTag : kChannelTag);
  w.put_int(channel, kChannelDigits);
  w.put('_');
  for (size_t i = 0; i < kZeroPairs; ++i) w.put('0');
  p.length = std::strlen(p.text);
  return p;
}

namespace {

// Every name of an ordinary disk: numbers within their widths, nothing to cut.
bool plain_name(const ResultNamePrefix& prefix, uint32_t file_number, unsigned segment) {
  constexpr size_t kTail = kFileDigits + kSegmentDigits + kTypeDigits + kExtensionLength;
  // The tail is 5 + 4 + 2 + 4 = 15 characters; the strict comparison leaves a byte for the
  // terminator.
  return file_number <= 99999 && segment <= 9999 && prefix.length + kTail < kResultNameSize;
}

}  // namespace

void format_result_name(char (&out)[kResultNameSize], const ResultNamePrefix& prefix,
                        uint32_t file_number, unsigned segment, unsigned type) {
  // The prefix's field is zero past its text: one copy of a fixed size clears the rest.
  static_assert(sizeof prefix.text == sizeof out);
  std::memcpy(out, prefix.text, sizeof out);
  // Limited before either way of writing, so the type takes exactly two digits in both.
  type = std::min(type, kMaxNamedType);
  if (plain_name(prefix, file_number, segment)) {
    // File 12, segment 3, type 1 append "00012", "0003", "01" and ".mp4" at fixed places, with no
    // bounds checks because plain_name has made them.
    char* p = out + prefix.length;
    put_fixed_digits<kFileDigits>(p, file_number);
    put_fixed_digits<kSegmentDigits>(p += kFileDigits, segment);
    put_fixed_digits<kTypeDigits>(p += kSegmentDigits, type);
    std::memcpy(p + kTypeDigits, kExtension, kExtensionLength);
    return;
  }
  // Wider numbers shift the fields after them, and a long prefix may leave too little room; the
  // writer then cuts the name at the end of the field.
  FieldWriter w(out + prefix.length, sizeof out - prefix.length);
  // As the recorder's own "%05d": a number above 2^31 - 1 shows a sign, which no reading
  // of a name accepts.
  w.put_int(static_cast<int32_t>(file_number), kFileDigits);
  w.put_int(segment, kSegmentDigits);
  w.put_int(type, kTypeDigits);
  w.put(kExtension);
}

void format_result_name(char (&out)[kResultNameSize], const char* path, int channel,
                        uint32_t file_number, unsigned segment, unsigned type) {
  format_result_name(out, result_name_prefix(path, channel), file_number, segment, type);
}

void ResultNamer::reset(const ResultNamePrefix& prefix) {
  prefix_ = prefix;
  // The kept name was built from the old prefix, so it must not serve for the new one.
  plain_file_ = kNotPlain;
}

void ResultNamer::name_afresh(char (&out)[kResultNameSize], uint32_t file_number,
                             unsigned segment, unsigned type) {
  static_assert(kFileDigits == 5 && kSegmentDigits == 4 && kTypeDigits == 2 &&
                kMaxNamedType == 99);  // as name() writes them
  format_result_name(name_, prefix_, file_number, segment, type);
  // Only a plain name has its digits at known places, so any other is marked as not reusable.
  plain_file_ = plain_name(prefix_, file_number, segment) ? file_number : kNotPlain;
  std::memcpy(out, name_, sizeof out);
}

bool result_name_fits(const ResultNamePrefix& prefix, uint32_t file_number) {
  size_t digits = 1;
  for (uint32_t v = file_number; v >= 10; v /= 10) ++digits;
  // Eleven is the longest such text, a sign and ten digits; shorter negatives are measured as if
  // they needed as much.
  if (static_cast<int32_t>(file_number) < 0) digits = 11;  // written with a sign
  // Counts four segment digits, so the answer holds for segments up to 9999.
  const size_t length = prefix.length + std::max(digits, kFileDigits) + kSegmentDigits +
                        kTypeDigits + kExtensionLength;
  return length < kResultNameSize;
}

bool parse_result_name(const char* name, ResultNameFields* out) {
  if (name == nullptr || out == nullptr) return false;
  const size_t length = std::strlen(name);
  // At least nine characters, which keeps the fixed positions and the suffix comparison below
  // inside the string.
  if (length < kFieldsAt + kExtensionLength) return false;
  const bool live = std::strncmp(name, kChannelTag, 2) == 0;
  if ((!live && std::strncmp(name, kRecoveredTag, 2) != 0) || !all_digits(name + 2, kChannelDigits) ||
      name[kFieldsAt - 1] != '_' ||
      std::strcmp(name + length - kExtensionLength, kExtension) != 0)
    return false;
  const char* fields = name + kFieldsAt;
  const size_t n = length - kFieldsAt - kExtensionLength;
  if (!all_digits(fields, n)) return false;
  constexpr size_t kFixedTail = kSegmentDigits + kTypeDigits;
  size_t zeros;
  // The forms cannot be confused: the full one needs 17 digits or more, the short one exactly 14,
  // and 15 or 16 match neither.
  if (n >= kZeroPairs + kFileDigits + kFixedTail && all_zeros(fields, kZeroPairs))
    zeros = kZeroPairs;
  else if (n == kShortFormZeros + kFileDigits + kFixedTail && all_zeros(fields, kShortFormZeros))
    zeros = kShortFormZeros;
  else
    return false;
  // Segment and type have fixed widths, so the file number takes what remains: 18 digits in the
  // full form leave it 18 - 6 - 6 = 6.
  const size_t file_digits = n - zeros - kFixedTail;
  if (file_digits > kMaxFileDigits) return false;
  const uint64_t file_number = decimal(fields + zeros, file_digits);
  if (file_number > kMaxFileNumber) return false;
  out->kind = live ? NameKind::Live : NameKind::Recovered;
  out->channel = static_cast<unsigned>(decimal(name + 2, kChannelDigits));
  out->file_number = static_cast<uint32_t>(file_number);
  out->segment = static_cast<unsigned>(decimal(fields + zeros + file_digits, kSegmentDigits));
  out->type = static_cast<unsigned>(
      decimal(fields + zeros + file_digits + kSegmentDigits, kTypeDigits));
  return true;
}

bool format_range_name(char (&out)[kResultNameSize], const char* path, uint32_t file_number,
                       uint64_t offset, uint64_t length) {
  std::memset(out, 0, sizeof out);
  // Subtracting avoids overflow in offset + length, and is valid because offset is already known
  // to be below the limit. At offset 0xFFFFFFF0 a length of 16 passes and 17 does not.
  if (length == 0 || offset >= kRangeLimit || length > kRangeLimit - offset ||
      file_number > kMaxFileNumber)
    return false;
  // File 7, offset 4096, length 512 give "rb99_00007_00001000_00000200.mp4" after the path.
  const int n = std::snprintf(out, sizeof out, "%s//%s%05u_%08llX_%08llX%s", path ? path : "",
                              kRangeTag, file_number, static_cast<unsigned long long>(offset),
                              static_cast<unsigned long long>(length), kExtension);
  // A cut name would not read back, so the caller gets an empty one and false.
  if (n < 0 || static_cast<size_t>(n) >= sizeof out) {
    std::memset(out, 0, sizeof out);
    return false;
  }
  return true;
}

bool parse_range_name(const char* name, RangeNameFields* out) {
  if (name == nullptr || out == nullptr) return false;
  const size_t length = std::strlen(name);
  constexpr size_t kTail = 1 + kRangeHexDigits + 1 + kRangeHexDigits + kExtensionLength;
  if (length < kRangeTagLength + kFileDigits + kTail ||
      std::strncmp(name, kRangeTag, kRangeTagLength) != 0 ||
      std::strcmp(name + length - kExtensionLength, kExtension) != 0)
    return false;
  const char* file = name + kRangeTagLength;
  // The tail is always 22 characters, so the file number's width follows from the length; the
  // minimum checked above guarantees five digits.
  const size_t file_digits = length - kRangeTagLength - kTail;
  const char* tail = file + file_digits;
  // Five digits, or more without a leading zero: as "%05u" writes them.
  if (file_digits > kMaxFileDigits || !all_digits(file, file_digits) ||
      (file_digits > kFileDigits && file[0] == '0') || tail[0] != '_' ||
      tail[1 + kRangeHexDigits] != '_')
    return false;
  const uint64_t file_number = decimal(file, file_digits);
  uint64_t offset = 0, bytes = 0;
  // Applies the writer's limits again, so an empty range or one running past 2^32 is refused.
  // Eight hex digits keep offset below the limit, so the subtraction cannot wrap.
  if (file_number > kMaxFileNumber || !hex_field(tail + 1, kRangeHexDigits, &offset) ||
      !hex_field(tail + 2 + kRangeHexDigits, kRangeHexDigits, &bytes) || bytes == 0 ||
      bytes > kRangeLimit - offset)
    return false;
  out->file_number = static_cast<uint32_t>(file_number);
  out->offset = offset;
  out->length = bytes;
  return true;
}

// File 12 gives "vyd00012.mp4". False means the name did not fit, and out may then hold a cut one.
bool recording_file_name(char* out, size_t size, uint32_t file_number) {
  const int n = std::snprintf(out, size, "vyd%05u.mp4", file_number);
  return n >= 0 && static_cast<size_t>(n) < size;
}

bool recording_path(char* out, size_t size, const char* folder, uint32_t file_number) {
  // The longest name, with a ten-digit number, takes 17 characters and the terminator.
  char name[32];
  return recording_file_name(name, sizeof name, file_number) &&
         compose_path(out, size, folder, name);
}

}  // namespace volrec
