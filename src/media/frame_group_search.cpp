#include "media/frame_group_search.h"

#include <cstring>

#include "core/bytes.h"
#include "core/debug.h"
#include "media/window.h"

namespace volrec {

namespace {

// Consecutive windows share the last header's width less one step, so a header crossing
// the boundary between two windows is still tested, and at the same 4-byte phase.
constexpr uint32_t kWindowOverlap = kGroupHeaderSize - kGroupHeaderStep;

struct Frame {
  uint64_t position = 0;
  VIDEO_GROUP_HEADER_STRU header{};
};

// Every header opens with the marker 1, so its first byte is 1: the scans let memchr find
// the candidates and test only those at the headers' 4-byte phase.
constexpr unsigned char kMarkerFirstByte = kGroupMarker & 0xFF;
static_assert(kGroupMarker == kMarkerFirstByte);

// The first header at an offset of from + 4k whole within the n bytes, or -1.
int64_t first_header(const unsigned char* d, uint32_t n, uint32_t from) {
  for (uint64_t off = from; off + kGroupHeaderSize <= n;) {
    const void* c = std::memchr(d + off, kMarkerFirstByte, n - kGroupHeaderSize + 1 - off);
    if (c == nullptr) return -1;
    const uint64_t at = static_cast<uint64_t>(static_cast<const unsigned char*>(c) - d);
    const uint64_t rem = (at - from) % kGroupHeaderStep;
    if (rem == 0 && is_group_header(record_view<kGroupHeaderSize>(d + at)))
      return static_cast<int64_t>(at);
    off = at + kGroupHeaderStep - rem;
  }
  return -1;
}

// The last header at an offset of top - 4k, at or above 0, or -1.
int64_t last_header(const unsigned char* d, int64_t top) {
  for (int64_t hi = top; hi >= 0;) {
    const void* c = memrchr(d, kMarkerFirstByte, static_cast<size_t>(hi) + 1);
    if (c == nullptr) return -1;
    const int64_t at = static_cast<const unsigned char*>(c) - d;
    const int64_t rem = (top - at) % kGroupHeaderStep;
    if (rem == 0 && is_group_header(record_view<kGroupHeaderSize>(d + at))) return at;
    hi = at + rem - kGroupHeaderStep;
  }
  return -1;
}

Found frame_forward(_FILE_HANDLE* file, SearchWindow& w, uint64_t low, uint64_t high, Frame* out) {
  return walk_forward(file, w, low, high, kGroupHeaderSize - 1, kGroupHeaderStep,
                      [=](const unsigned char* d, uint32_t n, uint64_t p, uint64_t& next) {
                        const int64_t off = first_header(d, n, 0);
                        if (off >= 0) {
                          *out = {p + static_cast<uint64_t>(off),
                                  decode_group_header(record_view<kGroupHeaderSize>(d + off))};
                          return Found::Yes;
                        }
                        next = p + n - kWindowOverlap;
                        return Found::No;
                      });
}

Found frame_reverse(_FILE_HANDLE* file, SearchWindow& w, uint64_t low, uint64_t high, Frame* out) {
  return walk_backward(file, w, low, high, kGroupHeaderSize - 1, kGroupHeaderStep,
                       [=](const unsigned char* d, uint32_t n, uint64_t s, uint64_t& end) {
                         const int64_t off = last_header(d, int64_t{n} - kGroupHeaderSize);
                         if (off >= 0) {
                           *out = {s + static_cast<uint64_t>(off),
                                   decode_group_header(record_view<kGroupHeaderSize>(d + off))};
                           return Found::Yes;
                         }
                         end = s + kWindowOverlap;
                         return Found::No;
                       });
}

// Bisection over [low, high) for a frame of time t (see the key-frame bisection of the
// program streams); the midpoint keeps the 4-byte phase of the headers.
Found bisect(_FILE_HANDLE* file, SearchWindow& w, uint64_t low, uint64_t high, uint32_t t,
             Frame* answer) {
  uint64_t a = low, b = high;
  while (a < b) {
    Frame f, l, m;
    if (Found r = frame_forward(file, w, a, b, &f); r != Found::Yes) return r;
    a = f.position;
    if (t <= f.header.time()) return *answer = f, Found::Yes;
    if (Found r = frame_reverse(file, w, f.position, b, &l); r != Found::Yes) return r;
    if (l.header.time() <= t) return *answer = l, Found::Yes;
    const uint64_t mid = (f.position + (l.position - f.position) / 2) & ~uint64_t{3};
    const Found r = frame_reverse(file, w, f.position, mid, &m);
    b = l.position;
    if (r == Found::IoError) return r;
    if (r == Found::No) continue;
    if (m.header.time() == t) return *answer = m, Found::Yes;
    if (m.header.time() < t)
      a = m.position;
    else
      b = m.position;
  }
  return Found::No;
}

int with_window(_FILE_HANDLE* file, uint64_t low, uint64_t high, uint64_t* position,
                VIDEO_GROUP_HEADER_STRU* header,
                Found (*search)(_FILE_HANDLE*, SearchWindow&, uint64_t, uint64_t, Frame*)) {
  if (position == nullptr || header == nullptr) return -1;
  SearchWindow w;
  if (!w.ok()) return -1;
  Frame f;
  if (search(file, w, low, high, &f) != Found::Yes) return -1;
  *position = f.position;
  *header = f.header;
  return 0;
}

}  // namespace

int FindFrameSequence_Zel(_FILE_HANDLE* file, uint64_t low, uint64_t high, uint64_t* position,
                          VIDEO_GROUP_HEADER_STRU* header) {
  return with_window(file, low, high, position, header, frame_forward);
}

int FindFrameReverse_Zel(_FILE_HANDLE* file, uint64_t low, uint64_t high, uint64_t* position,
                         VIDEO_GROUP_HEADER_STRU* header) {
  return with_window(file, low, high, position, header, frame_reverse);
}

int PreciseFileByTime_Zel(const char* path, uint64_t low, uint64_t high, unsigned time, int mode,
                          uint64_t* result) {
  HdPtr file;
  if (!open_time_search(path, mode, result, file)) return -1;
  _FILE_HANDLE* f = file.get();
  SearchWindow w;
  if (!w.ok()) return -1;

  Frame answer;
  const Found found = bisect(f, w, low, high, time, &answer);
  if (found == Found::IoError) return -1;
  if (found == Found::No) {
    HD_OutputDebug(HD_LOG_DEBUG, "mox --- Can't find the frame which matched the time!");
    return -1;
  }

  if (mode == 1) {
    // Back to the first frame of the time, then to the key frame opening its group.
    for (;;) {
      Frame before;
      const Found r = frame_reverse(f, w, low, answer.position, &before);
      if (r == Found::IoError) return -1;
      if (r == Found::No || before.header.time() != time) break;
      answer = before;
    }
    while (answer.header.frame_type() != kFrameTypeKey) {
      Frame before;
      const Found r = frame_reverse(f, w, low, answer.position, &before);
      if (r == Found::IoError) return -1;
      if (r == Found::No) {
        *result = answer.position;
        HD_OutputDebug(HD_LOG_DEBUG, "mox --- Find the frame. But don't find the Iframe!");
        return -1;
      }
      answer = before;
    }
    *result = answer.position;
    return 0;
  }

  // Mode 2: the last frame of the time; a time running to the region's end gives the end.
  uint64_t end = answer.position;
  while (answer.header.time() == time) {
    Frame next;
    const Found r = frame_forward(f, w, answer.position + kGroupHeaderSize, high, &next);
    if (r == Found::IoError) return -1;
    if (r == Found::No) {
      end = high;
      break;
    }
    if (next.header.time() != time) break;
    answer = next;
    end = next.position;
  }
  // Only a time later than the region's last frame runs to the region's end; frames after
  // the time stay out even when no key frame follows them.
  if (end != high) {
    Frame last;
    const Found r = frame_reverse(f, w, low, high, &last);
    if (r == Found::IoError) return -1;
    if (r == Found::Yes && last.header.time() < time) end = high;
  }
  *result = end;
  return 0;
}

}  // namespace volrec
