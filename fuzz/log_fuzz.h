// The log targets: an input is a search (mode, types, window) followed by the stores of one
// layout: Moro's logFile.bin ring, or the main and current stores of Saba and v2.0 disks
// (v2.0 in a folder or at the areas a raw disk's information record names). A flag re-signs
// the headers so that most inputs get past the checksum to the entries.
#pragma once

#include <cstdint>
#include <string>

#include "core/bytes.h"
#include "fuzz_disk.h"
#include "oracle.h"
#include "recover_fuzz.h"
#include "runtime/hooks.h"
#include "volrec/volrec.h"

namespace volrec::fuzz {

enum : uint8_t {
  kLogResign = 1,     // store the right checksum into every header
  kLogRawDisk = 2,    // v2.0: a raw image under "//dev//sdz" (else a folder)
  kLogOwnAreas = 4,   // v2.0 raw: the areas' offsets come from the input
};

struct LogSearch {
  uint8_t flags = 0;
  uint8_t mode = 0;
  uint32_t major = 0, minor = 0;
  uint32_t start = 0, end = 0;  // seconds counts
};

inline void frame_log_search(Framer& f, const LogSearch& s) {
  f.byte(s.flags).byte(s.mode).u32(s.major).u32(s.minor).u32(s.start).u32(s.end);
}

inline LogSearch parse_log_search(Parts& in) {
  LogSearch s;
  s.flags = in.byte();
  s.mode = in.byte();
  s.major = in.u32();
  s.minor = in.u32();
  s.start = in.u32();
  s.end = in.u32();
  return s;
}

// A header of `size` bytes from the input (cut or zero-padded), re-signed when asked:
// the u32 byte sum of [0, summed) stored at `checksum_at`.
inline Bytes log_header(const Bytes& given, size_t size, size_t summed, size_t checksum_at,
                        bool resign) {
  Bytes h = given;
  h.resize(size, 0);
  if (resign) {
    const uint32_t sum = g_checkByteSum(h.data(), static_cast<unsigned>(summed));
    for (int i = 0; i < 4; ++i) h[checksum_at + i] = static_cast<unsigned char>(sum >> (8 * i));
  }
  return h;
}

// "YYYYMMDDhhmmss" with every field in its calendar range, then zeros.
inline bool readable_time(const char (&t)[16]) {
  for (int i = 0; i < 14; ++i)
    if (t[i] < '0' || t[i] > '9') return false;
  if (t[14] != 0 || t[15] != 0) return false;
  auto field = [&](int at, int width) {
    int v = 0;
    for (int i = at; i < at + width; ++i) v = v * 10 + (t[i] - '0');
    return v;
  };
  const int month = field(4, 2), day = field(6, 2), hour = field(8, 2), minute = field(10, 2),
            second = field(12, 2);
  return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 && minute <= 59 &&
         second <= 59;
}

// Runs the exported log search over every result, as a caller would.
inline void search_logs(const std::string& disk, const LogSearch& s) {
  TIME_PARA from{}, to{};
  const time_t a = s.start, b = s.end;
  struct tm ta {}, tb {};
  gmtime_r(&a, &ta);
  gmtime_r(&b, &tb);
  from = TIME_PARA{ta.tm_year + 1900, ta.tm_mon + 1, ta.tm_mday, ta.tm_hour, ta.tm_min, ta.tm_sec};
  to = TIME_PARA{tb.tm_year + 1900, tb.tm_mon + 1, tb.tm_mday, tb.tm_hour, tb.tm_min, tb.tm_sec};
  const int h = VOLREC_FindLog(disk.c_str(), s.mode, s.major, s.minor, &from, &to);
  if (h >= 0) {
    DVRLOG log;
    unsigned results = 0;
    while (VOLREC_FindNextLog(h, &log) == 1) {
      require(++results <= 2000, "a log search gives at most 2000 entries");
      require(readable_time(log.time), "every log entry has a readable time");
    }
    VOLREC_FindLogClose(h);
  }
  recover_logs(disk);
}

}  // namespace volrec::fuzz
