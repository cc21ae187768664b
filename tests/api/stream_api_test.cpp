// The exported stream functions: argument checks in order, and their answers on handles
// that are not open.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/last_error.h"
#include "support/stream_recorder.h"
#include "volrec/volrec.h"

namespace volrec {
namespace {

constexpr uint32_t kUntouched = 99;  // a code no stream function sets

struct Case {
  const char* what;
  std::function<int()> call;
  int result;
  uint32_t error;  // kUntouched: the last error must stay as it was
};

void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    set_last_error(kUntouched);
    EXPECT_EQ(c.call(), c.result) << c.what;
    EXPECT_EQ(last_error(), c.error) << c.what;
  }
}

void cb(long, unsigned long, unsigned char*, unsigned long, unsigned long) {}
void cb_ex(long, unsigned long, unsigned char*, unsigned long, void*) {}

TEST(StreamApi, OpenArgumentChecks) {
  const std::string path100 = "/nonexistent//" + std::string(86, 'x');
  const std::string path101 = path100 + "x";
  ASSERT_EQ(path100.size(), 100u);
  const TIME_PARA t0{2010, 1, 1, 0, 0, 0}, t1{2010, 1, 2, 0, 0, 0};
  const char* const one[4] = {"/nonexistent", nullptr, nullptr, nullptr};
  const char* const none[4] = {nullptr, nullptr, nullptr, nullptr};
  const char* p100 = path100.c_str();
  const char* p101 = path101.c_str();
  run_cases({
      {"by file, null path", [] { return VOLREC_GetStreamByFile(nullptr, 1, 0, cb, 0); }, -1, 14},
      {"by file, 101 characters", [&] { return VOLREC_GetStreamByFile(p101, 1, 0, cb, 0); }, -1, 14},
      {"by file, path before block size", [&] { return VOLREC_GetStreamByFile(p101, 0, 0, cb, 0); }, -1, 14},
      {"by file, block 0", [&] { return VOLREC_GetStreamByFile(p100, 0, 0, cb, 0); }, -1, 1},
      {"by file, block 101", [&] { return VOLREC_GetStreamByFile(p100, 101, 0, cb, 0); }, -1, 1},
      {"by file, block -1", [&] { return VOLREC_GetStreamByFile(p100, ~0u, 0, cb, 0); }, -1, 1},
      // 100 characters and block 100 pass the checks; the disk is then not recognised.
      {"by file, limits accepted", [&] { return VOLREC_GetStreamByFile(p100, 100, 0, cb, 0); }, -1, 4},
      {"by file ex, null path", [] { return VOLREC_GetStreamByFileEx(nullptr, 1, 0, cb_ex, nullptr); }, -1, 14},
      {"by file ex, 101 characters", [&] { return VOLREC_GetStreamByFileEx(p101, 1, 0, cb_ex, nullptr); }, -1, 14},
      {"by file ex, block 0", [&] { return VOLREC_GetStreamByFileEx(p100, 0, 0, cb_ex, nullptr); }, -1, 1},
      {"by file ex, block 101", [&] { return VOLREC_GetStreamByFileEx(p100, 101, 0, cb_ex, nullptr); }, -1, 1},
      {"by time, no array", [&] { return VOLREC_GetStreamByTime(nullptr, &t0, &t1, 1, 1, cb, 0); }, -1, 14},
      {"by time, four nulls", [&] { return VOLREC_GetStreamByTime(none, &t0, &t1, 1, 1, cb, 0); }, -1, 14},
      {"by time, channel 65", [&] { return VOLREC_GetStreamByTime(one, &t0, &t1, 65, 1, cb, 0); }, -1, 1},
      {"by time, channel -1", [&] { return VOLREC_GetStreamByTime(one, &t0, &t1, -1, 1, cb, 0); }, -1, 1},
      {"by time, block 0", [&] { return VOLREC_GetStreamByTime(one, &t0, &t1, 1, 0, cb, 0); }, -1, 1},
      {"by time, block 101", [&] { return VOLREC_GetStreamByTime(one, &t0, &t1, 1, 101, cb, 0); }, -1, 1},
      {"by time, start after stop", [&] { return VOLREC_GetStreamByTime(one, &t1, &t0, 1, 1, cb, 0); }, -1, 1},
      {"by time, no stop (2063)", [&] { return VOLREC_GetStreamByTime(one, &t0, nullptr, 1, 1, cb, 0); }, -1, 1},
      {"by time ex, no array", [&] { return VOLREC_GetStreamByTimeEx(nullptr, &t0, &t1, 1, 1, cb_ex, nullptr); }, -1, 14},
      {"by time ex, channel 65", [&] { return VOLREC_GetStreamByTimeEx(one, &t0, &t1, 65, 1, cb_ex, nullptr); }, -1, 1},
      {"by time ex, block 0", [&] { return VOLREC_GetStreamByTimeEx(one, &t0, &t1, 1, 0, cb_ex, nullptr); }, -1, 1},
      {"by time ex, block 101", [&] { return VOLREC_GetStreamByTimeEx(one, &t0, &t1, 1, 101, cb_ex, nullptr); }, -1, 1},
      {"by time ex, start after stop", [&] { return VOLREC_GetStreamByTimeEx(one, &t1, &t0, 1, 1, cb_ex, nullptr); }, -1, 1},
  });
}

TEST(StreamApi, HandleChecksAndHandlesThatAreNotOpen) {
  const TIME_PARA t{2010, 1, 1, 0, 0, 0};
  const int empty = 77;  // no stream is open in this test program's slot 77
  run_cases({
      {"callback, handle 128", [] { return VOLREC_SetGetStreamCallBack(128, cb); }, 0, 1},
      {"callback, empty slot", [&] { return VOLREC_SetGetStreamCallBack(empty, cb); }, 0, 1},
      {"callback ex, handle -1", [] { return VOLREC_SetStreamCallBackEx(-1, cb_ex); }, 0, 1},
      {"callback ex, empty slot", [&] { return VOLREC_SetStreamCallBackEx(empty, cb_ex); }, 0, kUntouched},
      {"pos by time, handle 128", [&] { return VOLREC_SetPosByTime(128, &t); }, 0, 1},
      {"pos by time, no time", [&] { return VOLREC_SetPosByTime(empty, nullptr); }, 0, 1},
      {"pos by time, empty slot", [&] { return VOLREC_SetPosByTime(empty, &t); }, 0, kUntouched},
      {"set pos, handle 128", [] { return VOLREC_SetPos(128, 0); }, 0, 1},
      {"set pos, percent 101", [&] { return VOLREC_SetPos(empty, 101); }, 0, 1},
      {"set pos, empty slot", [&] { return VOLREC_SetPos(empty, 100); }, 0, kUntouched},
      {"get pos, handle 128", [] { return VOLREC_GetPos(128); }, -1, 1},
      {"get pos, handle -1", [] { return VOLREC_GetPos(-1); }, -1, 1},
      {"get pos, empty slot", [&] { return VOLREC_GetPos(empty); }, -1, kUntouched},
      {"pause, handle 128", [] { return VOLREC_GetStreamPause(128, 1); }, 0, 1},
      {"pause, value 2", [&] { return VOLREC_GetStreamPause(empty, 2); }, 0, 1},
      {"pause, empty slot", [&] { return VOLREC_GetStreamPause(empty, 1); }, 0, kUntouched},
      {"stop, handle 128", [] { return VOLREC_Stop(128); }, 0, 1},
      {"stop, empty slot", [&] { return VOLREC_Stop(empty); }, 0, 1},
  });
}

}  // namespace
}  // namespace volrec
