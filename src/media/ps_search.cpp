#include "media/ps_search.h"

#include <algorithm>
#include <memory>
#include <new>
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

// ---- Searches that read to measure ---------------------------------------------------------
//
// The searches above read whole windows and, going back, let them overlap by the longest map
// a window might cut off. What they find depends only on the bytes, not on the windows:
// forward, the first map start at or after low (and at most 10 bytes before high) that holds
// a time within the bytes up to high; backward, going down the map starts each at least 10
// bytes below the one before (the first at least 10 below high), the first that holds a time
// within the bytes up to the one before it (or high); for a pack, the last pack start at most
// 4 bytes before high. The searches below find exactly that with windows that meet without
// the overlap (a map's own bytes are read where its judgement needs them), in reads of a
// quarter of a window. A bisection reads through them only where the whole region lies inside
// the file, so that no read the windows would have failed at the file's end is left out.

constexpr uint32_t kLongestMap = kMapDescriptorsOffset + 0xFFFF;

// The probes of one bisection read a quarter of a window at a time: a key frame is often
// well inside a window of where a probe starts, and what a probe reads past it is mostly
// never looked at. What they read is kept as a few runs of the file, which a probe going on
// from where another stopped, forward or back, extends instead of reading those bytes
// again: the search back from a midpoint's key frame covers what the search forward from
// the midpoint read, and the search back from the last key frame found what the one that
// found it read below it.
constexpr uint32_t kProbeRead = kSearchWindow / 4;
constexpr uint32_t kProbeRun = 524288;
constexpr int kProbeRuns = 3;
constexpr uint32_t kMinBackRead = 4096;
static_assert(kLongestMap <= kProbeRun / 2 && kProbeRead <= kProbeRun / 2);

class ProbeReader {
 public:
  explicit ProbeReader(_FILE_HANDLE* file)
      : file_(file), bytes_(new (std::nothrow) unsigned char[kProbeRuns * size_t{kProbeRun}]) {
    for (int i = 0; i < kProbeRuns && bytes_; ++i)
      runs_[i].bytes = bytes_.get() + i * size_t{kProbeRun};
  }
  bool ok() const { return bytes_ != nullptr; }

  // How far down a search going back expects to read: a read ending at `end` reaches down
  // to there at once (within half a run) instead of a quarter window at a time. Zero: no
  // guess.
  void expect_back_to(uint64_t pos) { expected_ = pos; }
  uint32_t back_read(uint64_t end) const {
    if (expected_ == 0 || expected_ + kMinBackRead >= end) return kProbeRead;
    return static_cast<uint32_t>(std::min<uint64_t>(end - expected_, kProbeRun / 2));
  }

  // The most bytes held from pos on (*n of them), or ending at end (from their start).
  const unsigned char* held_from(uint64_t pos, uint32_t* n) {
    Run* best = nullptr;
    for (Run& r : runs_)
      if (r.holds(pos) && (best == nullptr || r.top() > best->top())) best = &r;
    *n = best ? static_cast<uint32_t>(best->top() - pos) : 0;
    return best ? use(*best).at(pos) : nullptr;
  }
  const unsigned char* held_before(uint64_t end, uint32_t* n) {
    Run* best = nullptr;
    for (Run& r : runs_)
      if (r.size > 0 && end > r.start && end <= r.top() &&
          (best == nullptr || r.start < best->start))
        best = &r;
    *n = best ? static_cast<uint32_t>(end - best->start) : 0;
    return best ? use(*best).at(best->start) : nullptr;
  }

  // Bytes [pos, pos + n) of the file (n at most half a run), reading what is not held: a run
  // that pos lies in grows forward, else the run used longest ago begins anew. Null when a
  // read fails.
  const unsigned char* from(uint64_t pos, uint32_t n) {
    uint32_t held = 0;
    if (const unsigned char* d = held_from(pos, &held); d != nullptr && held >= n) return d;
    for (Run& r : runs_) {
      if (r.size == 0 || pos < r.start || pos > r.top() || r.off + (pos + n - r.start) > kProbeRun)
        continue;
      const auto more = static_cast<uint32_t>(pos + n - r.top());
      if (!hd_read_exact(file_, r.top(), r.bytes + r.off + r.size, more)) return nullptr;
      r.size += more;
      return use(r).at(pos);
    }
    return begin_run(pos, n, kProbeRun / 2);
  }
  // Bytes [end - n, end), a run that end lies in growing backward.
  const unsigned char* before(uint64_t end, uint32_t n) {
    uint32_t held = 0;
    if (const unsigned char* d = held_before(end, &held); d != nullptr && held >= n)
      return d + (held - n);
    for (Run& r : runs_) {
      if (r.size == 0 || end < r.start || end > r.top() || r.start - (end - n) > r.off) continue;
      const auto more = static_cast<uint32_t>(r.start - (end - n));
      if (!hd_read_exact(file_, end - n, r.bytes + r.off - more, more)) return nullptr;
      r.off -= more, r.start -= more, r.size += more;
      return use(r).at(end - n);
    }
    return begin_run(end - n, n, kProbeRun / 2 - n);
  }

 private:
  // bytes[off, off + size) holds the file's bytes [start, start + size).
  struct Run {
    unsigned char* bytes = nullptr;
    uint32_t off = 0, size = 0;
    uint64_t start = 0;
    uint64_t used = 0;  // when it was last looked at
    uint64_t top() const { return start + size; }
    bool holds(uint64_t pos) const { return size > 0 && pos >= start && pos < top(); }
    const unsigned char* at(uint64_t pos) const { return bytes + off + (pos - start); }
  };

  Run& use(Run& r) {
    r.used = ++clock_;
    return r;
  }
  // A new run of n bytes at pos, placed at `off` in its buffer with room to grow both ways.
  const unsigned char* begin_run(uint64_t pos, uint32_t n, uint32_t off) {
    Run* r = &runs_[0];
    for (Run& c : runs_)
      if (c.used < r->used) r = &c;
    r->size = 0;
    if (!hd_read_exact(file_, pos, r->bytes + off, n)) return nullptr;
    r->off = off, r->start = pos, r->size = n;
    return use(*r).at(pos);
  }

  _FILE_HANDLE* file_;
  std::unique_ptr<unsigned char[]> bytes_;
  Run runs_[kProbeRuns];
  uint64_t clock_ = 0;
  uint64_t expected_ = 0;
};

using StartCodeSeek = int (*)(const unsigned char*, unsigned, SEEK_MODE, unsigned*);

// The first start code at a place in [from, last] (`margin` bytes are read past `last`).
Found first_code(ProbeReader& r, uint64_t from, uint64_t last, uint32_t margin, StartCodeSeek seek,
                 uint64_t* out) {
  for (uint64_t p = from; p <= last;) {
    const uint64_t most = last - p + margin;
    uint32_t n = 0;
    const unsigned char* d = r.held_from(p, &n);
    if (n <= margin) {
      n = static_cast<uint32_t>(std::min<uint64_t>(kProbeRead, most));
      d = r.from(p, n);
    }
    n = static_cast<uint32_t>(std::min<uint64_t>(n, most));
    if (d == nullptr) return Found::IoError;
    unsigned off = 0;
    if (seek(d, n, SEEK_FORWARD, &off) == 0) return *out = p + off, Found::Yes;
    p += n - margin + 1;
  }
  return Found::No;
}

// The last start code at a place in [low, top] (`margin` bytes are read past `top`).
Found last_code(ProbeReader& r, uint64_t low, uint64_t top, uint32_t margin, StartCodeSeek seek,
                uint64_t* out) {
  for (;;) {
    const uint64_t end = top + margin, most = top - low + margin;
    uint32_t n = 0;
    const unsigned char* d = r.held_before(end, &n);
    if (n > most) d += n - most, n = static_cast<uint32_t>(most);
    if (n <= margin) {
      n = static_cast<uint32_t>(std::min<uint64_t>(r.back_read(end), most));
      d = r.before(end, n);
      if (d == nullptr && n > kProbeRead) {
        // Bytes the guess reached beyond may be unreadable where the search never needed
        // them: it fails only where reading a quarter window at a time would.
        n = static_cast<uint32_t>(std::min<uint64_t>(kProbeRead, most));
        d = r.before(end, n);
      }
    }
    if (d == nullptr) return Found::IoError;
    const uint64_t from = end - n;
    unsigned off = 0;
    if (seek(d, n, SEEK_BACKWARD, &off) == 0) return *out = from + off, Found::Yes;
    if (from == low) return Found::No;
    top = from - 1;
  }
}

// The map starting at `at` as a key frame, with `avail` bytes up to what bounds it.
Found judge_map(ProbeReader& r, uint64_t at, uint64_t avail, KeyFrame* out) {
  if (avail < kMapDescriptorsOffset) return Found::No;
  const unsigned char* head = r.from(at, kMapDescriptorsOffset);
  if (head == nullptr) return Found::IoError;
  const uint32_t extent = map_extent(head);
  if (extent > avail) return Found::No;
  const unsigned char* map = r.from(at, extent);
  if (map == nullptr) return Found::IoError;
  unsigned t = 0;
  if (ParsePSM_Ps(map, extent, &t) != 0) return Found::No;
  *out = {at, t, extent};
  return Found::Yes;
}

Found probe_forward(ProbeReader& r, uint64_t low, uint64_t high, KeyFrame* out) {
  if (low >= high || high - low <= kMapMargin) return Found::No;
  for (uint64_t p = low;;) {
    uint64_t at = 0;
    if (Found f = first_code(r, p, high - kMapMargin, kMapMargin, SeekPSM_Ps, &at); f != Found::Yes)
      return f;
    const Found f = judge_map(r, at, std::min<uint64_t>(high - at, kLongestMap), out);
    if (f != Found::No) return f;
    p = at + 1;
  }
}

Found probe_reverse(ProbeReader& r, uint64_t low, uint64_t high, KeyFrame* out) {
  // Each map's bytes reach up to the map start above it (or high); the next map is looked
  // for at least 10 bytes below it.
  for (uint64_t bound = high; bound > low && bound - low > kMapMargin;) {
    uint64_t at = 0;
    if (Found f = last_code(r, low, bound - kMapMargin, kMapMargin, SeekPSM_Ps, &at);
        f != Found::Yes)
      return f;
    const Found f = judge_map(r, at, std::min<uint64_t>(bound - at, kLongestMap), out);
    if (f != Found::No) return f;
    bound = at;
  }
  return Found::No;
}

Found probe_pack_reverse(ProbeReader& r, uint64_t low, uint64_t high, uint64_t* out) {
  if (high <= low || high - low <= kPackMargin) return Found::No;
  return last_code(r, low, high - kPackMargin, kPackMargin, SeekPSH_Ps, out);
}

// The three searches of a time bisection, through windows or through probes.
struct WindowSearches {
  _FILE_HANDLE* file;
  SearchWindow& w;
  Found forward(uint64_t lo, uint64_t hi, KeyFrame* k) { return key_frame_forward(file, w, lo, hi, k); }
  Found reverse(uint64_t lo, uint64_t hi, KeyFrame* k) { return key_frame_reverse(file, w, lo, hi, k); }
  Found pack(uint64_t lo, uint64_t hi, uint64_t* at) { return pack_reverse(file, w, lo, hi, at); }
};
// The probes also learn how far apart key frames lie: a search back from a key frame found
// before finds the one below it, and the next such search reads about that far at once.
struct ProbeSearches {
  ProbeReader& r;
  uint64_t found[4] = {};  // the last key frames found, as positions + 1
  unsigned next = 0;
  uint64_t gap = 0;        // between the last two neighbours found, 0 before any

  Found forward(uint64_t lo, uint64_t hi, KeyFrame* k) { return note(probe_forward(r, lo, hi, k), *k); }
  Found reverse(uint64_t lo, uint64_t hi, KeyFrame* k) {
    // A little more than the gap: the map must be seen whole and neighbours vary.
    r.expect_back_to(gap != 0 && hi > gap + gap / 32 ? hi - gap - gap / 32 : 0);
    const Found f = probe_reverse(r, lo, hi, k);
    r.expect_back_to(0);
    if (f == Found::Yes && std::find(std::begin(found), std::end(found), hi + 1) != std::end(found))
      gap = hi - k->position;
    return note(f, *k);
  }
  Found pack(uint64_t lo, uint64_t hi, uint64_t* at) { return probe_pack_reverse(r, lo, hi, at); }

  Found note(Found f, const KeyFrame& k) {
    if (f == Found::Yes) found[next++ % std::size(found)] = k.position + 1;
    return f;
  }
};

// Bisection over [low, high) for a key frame of time t: the first key frame when t is not
// later than it, the last one when t is not earlier than it, else one with time t or the
// last key frame before t.
template <typename Searches>
Found bisect(Searches& s, uint64_t low, uint64_t high, uint32_t t, KeyFrame* answer) {
  uint64_t a = low, b = high;
  // After the first step a is always a key frame already read; a forward search from it
  // would only find it again.
  std::optional<KeyFrame> at_a;
  while (a < b) {
    KeyFrame f, l, m;
    if (at_a && b - a > kMapMargin && b - a >= at_a->extent) {
      f = *at_a;
    } else if (Found r = s.forward(a, b, &f); r != Found::Yes) {
      return r;
    }
    if (t <= f.time) return *answer = f, Found::Yes;
    if (Found r = s.reverse(f.position, b, &l); r != Found::Yes) return r;
    if (l.time <= t) return *answer = l, Found::Yes;
    const uint64_t mid = f.position + (l.position - f.position) / 2;
    const Found r = s.forward(mid, l.position, &m);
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

namespace {

// The position of a time, as PreciseFileByTime_Ps gives it, with these searches.
template <typename Searches>
int locate_time(Searches& s, uint64_t low, uint64_t high, unsigned time, int mode,
                uint64_t* result) {
  KeyFrame answer;
  if (bisect(s, low, high, time, &answer) != Found::Yes) return -1;

  if (mode == 1) {
    // Several key frames may carry the same second: start at the first of them.
    for (bool back = answer.time == time; back;) {
      KeyFrame before;
      const Found r = s.reverse(low, answer.position, &before);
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
      const Found r = s.forward(from, high, &next);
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
  const bool aligned = s.pack(low, answer.position, &pack) == Found::Yes;
  *result = aligned ? pack : answer.position;
  return aligned ? 0 : -1;
}

// Whether the file holds at least `end` bytes.
bool holds(_FILE_HANDLE* file, uint64_t end) {
  long long size = -1;
  return HD_FileSeek(file, 0, OSAL_SEEK_END, &size) == 0 && size >= 0 &&
         static_cast<uint64_t>(size) >= end;
}

}  // namespace

int PreciseFileByTime_Ps(const char* path, uint64_t low, uint64_t high, unsigned time, int mode,
                         uint64_t* result) {
  HdPtr file;
  if (!open_time_search(path, mode, result, file)) return -1;
  _FILE_HANDLE* f = file.get();
  if (high > low && holds(f, high)) {
    ProbeReader reader(f);
    if (!reader.ok()) return -1;
    ProbeSearches probes{reader};
    return locate_time(probes, low, high, time, mode, result);
  }
  SearchWindow window;
  if (!window.ok()) return -1;
  WindowSearches windows{f, window};
  return locate_time(windows, low, high, time, mode, result);
}

}  // namespace volrec
