#include "media/ps_search.h"

#include <algorithm>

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
};

Found key_frame_forward(_FILE_HANDLE* file, SearchWindow& w, uint64_t low, uint64_t high,
                        KeyFrame* out) {
  uint64_t p = low;
  while (p < high && high - p > kMapMargin) {
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(high - p, kSearchWindow));
    if (!read_exact(file, p, w.data(), n)) return Found::IoError;
    unsigned off = 0;
    if (SeekPSM_Ps(w.data(), n, SEEK_FORWARD, &off) != 0) {
      p += n - kMapMargin;  // the next window repeats the bytes no map could start in
      continue;
    }
    unsigned t = 0;
    if (ParsePSM_Ps(w.data() + off, n - off, &t) == 0) {
      *out = {p + off, t};
      return Found::Yes;
    }
    // A map without a time, or one cut off by the window's end: read on from the map
    // itself so a cut map is seen whole.
    p += off == 0 ? 1 : off;
  }
  return Found::No;
}

Found key_frame_reverse(_FILE_HANDLE* file, SearchWindow& w, uint64_t low, uint64_t high,
                        KeyFrame* out) {
  uint64_t e = high;
  while (e > low && e - low > kMapMargin) {
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(e - low, kSearchWindow));
    const uint64_t s = e - n;
    if (!read_exact(file, s, w.data(), n)) return Found::IoError;
    unsigned off = 0;
    if (SeekPSM_Ps(w.data(), n, SEEK_BACKWARD, &off) != 0) {
      e = n == kSearchWindow ? s + kReverseOverlap : s;
      continue;
    }
    unsigned t = 0;
    if (ParsePSM_Ps(w.data() + off, n - off, &t) == 0) {
      *out = {s + off, t};
      return Found::Yes;
    }
    e = s + off;
  }
  return Found::No;
}

Found pack_reverse(_FILE_HANDLE* file, SearchWindow& w, uint64_t low, uint64_t high,
                   uint64_t* out) {
  uint64_t e = high;
  while (e > low && e - low > kPackMargin) {
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(e - low, kSearchWindow));
    const uint64_t s = e - n;
    if (!read_exact(file, s, w.data(), n)) return Found::IoError;
    unsigned off = 0;
    if (SeekPSH_Ps(w.data(), n, SEEK_BACKWARD, &off) == 0) {
      *out = s + off;
      return Found::Yes;
    }
    e = n == kSearchWindow ? s + kPackMargin : s;
  }
  return Found::No;
}

// Bisection over [low, high) for a key frame of time t: the first key frame when t is not
// later than it, the last one when t is not earlier than it, else one with time t or the
// last key frame before t.
Found bisect(_FILE_HANDLE* file, SearchWindow& w, uint64_t low, uint64_t high, uint32_t t,
             KeyFrame* answer) {
  uint64_t a = low, b = high;
  while (a < b) {
    KeyFrame f, l, m;
    if (Found r = key_frame_forward(file, w, a, b, &f); r != Found::Yes) return r;
    if (t <= f.time) return *answer = f, Found::Yes;
    if (Found r = key_frame_reverse(file, w, f.position, b, &l); r != Found::Yes) return r;
    if (l.time <= t) return *answer = l, Found::Yes;
    const uint64_t mid = f.position + (l.position - f.position) / 2;
    const Found r = key_frame_forward(file, w, mid, l.position, &m);
    if (r == Found::IoError) return r;
    if (r == Found::No) {
      a = f.position;
      b = l.position;
      continue;
    }
    if (m.time == t) return *answer = m, Found::Yes;
    if (m.time < t) {
      a = m.position;
      b = l.position;
    } else {
      a = f.position;
      b = m.position;
    }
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
  if (path == nullptr || result == nullptr || (mode != 1 && mode != 2)) return -1;
  auto file = open_recording(path);
  if (!file) return -1;
  SearchWindow w;
  if (!w.ok()) return -1;

  KeyFrame answer;
  if (bisect(file.get(), w, low, high, time, &answer) != Found::Yes) return -1;

  if (mode == 1) {
    // Several key frames may carry the same second: start at the first of them.
    for (bool back = answer.time == time; back;) {
      KeyFrame before;
      const Found r = key_frame_reverse(file.get(), w, low, answer.position, &before);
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
      const Found r = key_frame_forward(file.get(), w, from, high, &next);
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
  const bool aligned = pack_reverse(file.get(), w, low, answer.position, &pack) == Found::Yes;
  *result = aligned ? pack : answer.position;
  return aligned ? 0 : -1;
}

}  // namespace volrec
