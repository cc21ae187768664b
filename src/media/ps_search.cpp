#include "media/ps_search.h"

#include <algorithm>
#include <optional>

#include "media/ps_format.h"
#include "media/window.h"

namespace volrec {

namespace {

// Backward windows overlap by this much, so the last map of a window always has room for
// its longest possible descriptor loop (64 KiB) before the window's end.
constexpr uint64_t kReverseOverlap = 65546;

struct KeyFrame {
  uint64_t position = 0;  // start code of its program stream map
  uint32_t time = 0;      // packed recorder time
  uint32_t extent = 0;    // bytes the map needs to be read whole
};

// `map` holds at least the map's fixed part (kMapMargin bytes are left wherever one is found).
uint32_t map_extent(const unsigned char* map) {
  static_assert(kMapMargin >= kMapDescriptorsOffset);
  return map_info_length(
             std::span<const unsigned char, kMapDescriptorsOffset>(map, kMapDescriptorsOffset)) +
         kMapDescriptorsOffset;
}

Found key_frame_forward(_FILE_HANDLE* file, SearchWindow& w, uint64_t low, uint64_t high,
                        KeyFrame* out) {
  return walk_forward(file, w, low, high, kMapMargin, 1,
                      [out, high](const unsigned char* d, uint32_t n, uint64_t p, uint64_t& next) {
                        // Maps without a time that lie whole in the window are passed over
                        // here: reading a fresh window after each of them would make a
                        // damaged stream dense with them cost a window per map.
                        for (unsigned from = 0;;) {
                          unsigned off = 0, t = 0;
                          if (SeekPSM_Ps(d + from, n - from, SEEK_FORWARD, &off) != 0) {
                            next = p + n - kMapMargin;  // repeat the bytes no map could start in
                            return Found::No;
                          }
                          off += from;
                          if (ParsePSM_Ps(d + off, n - off, &t) == 0) {
                            *out = {p + off, t, map_extent(d + off)};
                            return Found::Yes;
                          }
                          if (static_cast<uint64_t>(off) + map_extent(d + off) <= n) {
                            from = off + 1;
                            continue;
                          }
                          // A map cut off by the window's end: read on from the map itself
                          // so that it is seen whole. One that even the region's end cuts
                          // off is passed over.
                          next = off != 0 ? p + off : p + n == high ? p + 1 : p;
                          return Found::No;
                        }
                      });
}

Found key_frame_reverse(_FILE_HANDLE* file, SearchWindow& w, uint64_t low, uint64_t high,
                        KeyFrame* out) {
  return walk_backward(file, w, low, high, kMapMargin, 1,
                       [out, low](const unsigned char* d, uint32_t n, uint64_t s, uint64_t& end) {
                         unsigned off = 0;
                         if (SeekPSM_Ps(d, n, SEEK_BACKWARD, &off) != 0) {
                           end = s > low ? s + kReverseOverlap : s;
                           return Found::No;
                         }
                         // After a map without a time the search goes on below it, in the
                         // bytes already read and seen as a window ending at that map would
                         // see them; only when none is left does a new window end there.
                         for (unsigned limit = n;;) {
                           unsigned t = 0;
                           if (ParsePSM_Ps(d + off, limit - off, &t) == 0) {
                             *out = {s + off, t, map_extent(d + off)};
                             return Found::Yes;
                           }
                           limit = off;
                           if (SeekPSM_Ps(d, limit, SEEK_BACKWARD, &off) != 0) {
                             end = s + limit;
                             return Found::No;
                           }
                         }
                       });
}

Found pack_reverse(_FILE_HANDLE* file, SearchWindow& w, uint64_t low, uint64_t high,
                   uint64_t* out) {
  return walk_backward(file, w, low, high, kPackMargin, 1,
                       [out, low](const unsigned char* d, uint32_t n, uint64_t s, uint64_t& end) {
                         unsigned off = 0;
                         if (SeekPSH_Ps(d, n, SEEK_BACKWARD, &off) == 0) {
                           *out = s + off;
                           return Found::Yes;
                         }
                         end = s > low ? s + kPackMargin : s;
                         return Found::No;
                       });
}

// Bisection over [low, high) for a key frame of time t: the first key frame when t is not
// later than it, the last one when t is not earlier than it, else one with time t or the
// last key frame before t.
Found bisect(_FILE_HANDLE* file, SearchWindow& w, uint64_t low, uint64_t high, uint32_t t,
             KeyFrame* answer) {
  uint64_t a = low, b = high;
  // After the first step a is always a key frame already read; a forward search from it
  // would only find it again.
  std::optional<KeyFrame> at_a;
  while (a < b) {
    KeyFrame f, l, m;
    if (at_a && b - a > kMapMargin && b - a >= at_a->extent) {
      f = *at_a;
    } else if (Found r = key_frame_forward(file, w, a, b, &f); r != Found::Yes) {
      return r;
    }
    if (t <= f.time) return *answer = f, Found::Yes;
    if (Found r = key_frame_reverse(file, w, f.position, b, &l); r != Found::Yes) return r;
    if (l.time <= t) return *answer = l, Found::Yes;
    const uint64_t mid = f.position + (l.position - f.position) / 2;
    const Found r = key_frame_forward(file, w, mid, l.position, &m);
    if (r == Found::IoError) return r;
    if (r == Found::No) {
      a = f.position, b = l.position, at_a = f;
      continue;
    }
    if (m.time == t) return *answer = m, Found::Yes;
    if (m.time < t)
      a = m.position, b = l.position, at_a = m;
    else
      a = f.position, b = m.position, at_a = f;
  }
  return Found::No;
}

template <typename Search>
int with_window(Search search) {
  SearchWindow w;
  if (!w.ok()) return -1;
  return search(w) == Found::Yes ? 0 : -1;
}

}  // namespace

int FindIFrameSequence_Ps(_FILE_HANDLE* file, uint64_t low, uint64_t high, uint64_t* position,
                          unsigned* time) {
  if (position == nullptr || time == nullptr) return -1;
  return with_window([&](SearchWindow& w) {
    KeyFrame k;
    const Found r = key_frame_forward(file, w, low, high, &k);
    if (r == Found::Yes) *position = k.position, *time = k.time;
    return r;
  });
}

int FindIFrameReverse_Ps(_FILE_HANDLE* file, uint64_t low, uint64_t high, uint64_t* position,
                         unsigned* time) {
  if (position == nullptr || time == nullptr) return -1;
  return with_window([&](SearchWindow& w) {
    KeyFrame k;
    const Found r = key_frame_reverse(file, w, low, high, &k);
    if (r == Found::Yes) *position = k.position, *time = k.time;
    return r;
  });
}

int FindPSHReverse_Ps(_FILE_HANDLE* file, uint64_t low, uint64_t high, uint64_t* position) {
  if (position == nullptr) return -1;
  return with_window([&](SearchWindow& w) { return pack_reverse(file, w, low, high, position); });
}

int PreciseFileByTime_Ps(const char* path, uint64_t low, uint64_t high, unsigned time, int mode,
                         uint64_t* result) {
  TimeSearch search;
  if (!open_time_search(path, mode, result, search)) return -1;
  _FILE_HANDLE* f = search.file.get();
  SearchWindow& w = search.window;

  KeyFrame answer;
  if (bisect(f, w, low, high, time, &answer) != Found::Yes) return -1;

  if (mode == 1) {
    // Several key frames may carry the same second: start at the first of them.
    for (bool back = answer.time == time; back;) {
      KeyFrame before;
      const Found r = key_frame_reverse(f, w, low, answer.position, &before);
      if (r == Found::IoError) return -1;
      back = r == Found::Yes && before.time >= time;
      if (back) answer = before;
    }
  } else {
    // The end of a time is the first key frame after it. When none follows, the time lies
    // beyond the region's last key frame and the whole region up to its end belongs to it.
    uint64_t from = answer.position;
    for (;;) {
      KeyFrame next;
      const Found r = key_frame_forward(f, w, from, high, &next);
      if (r == Found::IoError) return -1;
      if (r == Found::No) {
        *result = high;
        return 0;
      }
      if (next.time > time) {
        answer = next;
        break;
      }
      from = next.position + kMapMargin;
    }
  }

  uint64_t pack = 0;
  const bool aligned = pack_reverse(f, w, low, answer.position, &pack) == Found::Yes;
  *result = aligned ? pack : answer.position;
  return aligned ? 0 : -1;
}

}  // namespace volrec
