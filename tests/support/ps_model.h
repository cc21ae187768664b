// The position of a time in a program stream recording as the bisection takes it, each
// search through the window functions with a window of its own: the model the positioning
// is held to, by the tests and by the fuzz target, whatever way it reads.
#pragma once

#include <cstdint>

#include "disk/hd_file.h"
#include "media/ps_search.h"

namespace volrec::test {

namespace ps_model {

struct Hit {
  int rc = -1;
  uint64_t position = 0;
  unsigned time = 0;
};

inline Hit forward(_FILE_HANDLE* f, uint64_t low, uint64_t high) {
  Hit h;
  h.rc = FindIFrameSequence_Ps(f, low, high, &h.position, &h.time);
  return h;
}

inline Hit reverse(_FILE_HANDLE* f, uint64_t low, uint64_t high) {
  Hit h;
  h.rc = FindIFrameReverse_Ps(f, low, high, &h.position, &h.time);
  return h;
}

}  // namespace ps_model

// The model of PreciseFileByTime_Ps: the same results and the same result written.
inline int model_position(const char* path, uint64_t low, uint64_t high, unsigned t, int mode,
                          uint64_t* result) {
  using namespace ps_model;
  HdPtr file(HD_OpenFile(path, 1, 0));
  if (!file) return -1;
  _FILE_HANDLE* f = file.get();
  Hit answer;
  for (uint64_t a = low, b = high; a < b && answer.rc != 0;) {
    const Hit first = forward(f, a, b);
    if (first.rc != 0) return -1;
    if (t <= first.time) {
      answer = first;
      break;
    }
    const Hit last = reverse(f, first.position, b);
    if (last.rc != 0) return -1;
    if (last.time <= t) {
      answer = last;
      break;
    }
    const Hit mid = forward(f, first.position + (last.position - first.position) / 2, last.position);
    if (mid.rc != 0) {
      a = first.position, b = last.position;
    } else if (mid.time == t) {
      answer = mid;
    } else if (mid.time < t) {
      a = mid.position, b = last.position;
    } else {
      a = first.position, b = mid.position;
    }
  }
  if (answer.rc != 0) return -1;
  if (mode == 1) {
    // From a key frame of the time itself, back over every one before it not earlier than it.
    if (answer.time == t) {
      for (Hit before; (before = reverse(f, low, answer.position)).rc == 0 && before.time >= t;)
        answer = before;
    }
  } else {
    for (uint64_t from = answer.position;;) {
      const Hit next = forward(f, from, high);
      if (next.rc != 0) {
        *result = high;
        return 0;
      }
      if (next.time > t) {
        answer = next;
        break;
      }
      from = next.position + 10;
    }
  }
  uint64_t pack = 0;
  const bool aligned = FindPSHReverse_Ps(f, low, answer.position, &pack) == 0;
  *result = aligned ? pack : answer.position;
  return aligned ? 0 : -1;
}

}  // namespace volrec::test
