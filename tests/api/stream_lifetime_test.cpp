// Streams and handles at the edges of their lives, as a careless host drives them: the
// library unloaded right after its streams were stopped, callbacks that steer each other's
// streams, exit() from a callback, Stop racing other calls on the same handle.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/last_error.h"
#include "support/fs.h"
#include "writers/stream_disk_builder.h"
#include "support/stream_recorder.h"
#include "volrec/volrec.h"

namespace volrec {
namespace {

using test::StreamRecorder;
using Clock = std::chrono::steady_clock;

// Bounded waits for what another thread does: a deadlock fails the test instead of hanging it.
constexpr auto kLimit = std::chrono::seconds(20);

template <class F>
bool wait_for(F done) {
  const auto until = Clock::now() + kLimit;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

class StreamLifetime : public ::testing::Test {
 protected:
  void SetUp() override {
    writers::StreamSegmentPlan spec;
    spec.segment = writers::pattern(9, 4 << 20);  // long enough to be playing throughout
    disk = writers::write_saba_stream_disk(dir.path(), spec);
  }
  test::TempDir dir;
  writers::StreamDisk disk;
};

// ---- unloading ---------------------------------------------------------------------------

std::atomic<uint64_t> g_unload_bytes{0};
void count_bytes(long, unsigned long type, unsigned char*, unsigned long length, unsigned long) {
  if (type == STREAM_TYPE_DATA) g_unload_bytes += length;
}

bool library_mapped(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  const std::string name = path.substr(path.rfind('/') + 1);
  for (std::string line; std::getline(maps, line);)
    if (line.find(name) != std::string::npos) return true;
  return false;
}

TEST_F(StreamLifetime, UnloadRightAfterStopRunsNoCodeOfOurs) {
  const std::string lib = VOLREC_SHARED_LIBRARY;
  ASSERT_FALSE(library_mapped(lib));
  for (int round = 0; round < 40; ++round) {
    void* so = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(so, nullptr) << dlerror();
    auto open = reinterpret_cast<decltype(&VOLREC_GetStreamByFile)>(dlsym(so, "VOLREC_GetStreamByFile"));
    auto stop = reinterpret_cast<decltype(&VOLREC_Stop)>(dlsym(so, "VOLREC_Stop"));
    ASSERT_TRUE(open && stop);
    const uint64_t before = g_unload_bytes.load();
    int handles[16];
    for (int& h : handles) {
      h = open(disk.name.c_str(), 4, 0, &count_bytes, 0);
      ASSERT_GE(h, 0);
    }
    ASSERT_TRUE(wait_for([&] { return g_unload_bytes.load() > before + 64 * 1024; }));
    for (int h : handles) EXPECT_EQ(stop(h), 1);
    ASSERT_EQ(dlclose(so), 0);
    // Really gone: a worker still returning through the library's code would now crash.
    ASSERT_FALSE(library_mapped(lib));
  }
}

// ---- callbacks that steer each other's streams ------------------------------------------

// Two streams whose callbacks, once armed, meet (both inside a callback at the same time)
// and then each make one call on the other stream (or on itself).
struct Pair;
struct Side {
  Pair* pair = nullptr;
  int index = 0;
  std::atomic<int> handle{-1};
  std::atomic<bool> inside{false};
  std::atomic<bool> returned{false};
  std::atomic<int> calls_after{0};  // data calls after this side's call returned
};
struct Pair {
  Side side[2];
  std::atomic<bool> armed{false};
  std::function<void(Side& self, Side& other)> act;
};

void pair_callback(long, unsigned long type, unsigned char*, unsigned long, void* user) {
  auto& self = *static_cast<Side*>(user);
  Pair& pair = *self.pair;
  if (type != STREAM_TYPE_DATA) return;
  // Held at its first block until both streams are open, so that neither is at its end.
  if (!wait_for([&] { return pair.armed.load(); })) return;
  if (self.returned.load()) {
    self.calls_after++;
    return;
  }
  if (self.inside.exchange(true)) return;
  Side& other = pair.side[1 - self.index];
  wait_for([&] { return other.inside.load(); });  // both workers are in a callback now
  pair.act(self, other);
  self.returned = true;
}

void noop_ex(long, unsigned long, unsigned char*, unsigned long, void*) {}

class StreamCrossCalls : public StreamLifetime {
 protected:
  void open_pair(Pair& pair) {
    for (int i = 0; i < 2; ++i) {
      Side& s = pair.side[i];
      s.pair = &pair;
      s.index = i;
      s.handle = VOLREC_GetStreamByFileEx(disk.name.c_str(), 1, 0, &pair_callback, &s);
      ASSERT_GE(s.handle.load(), 0);
    }
  }
  // Arms the pair and waits until both calls have returned: a deadlock fails here.
  void run_pair(Pair& pair) {
    pair.armed = true;
    if (!wait_for([&] { return pair.side[0].returned && pair.side[1].returned; })) {
      std::fprintf(stderr, "the two callbacks deadlocked\n");
      std::abort();  // nothing could stop the streams now
    }
  }
};

TEST_F(StreamCrossCalls, PausesOfEachOtherTakeEffectBeforeTheNextDelivery) {
  for (const bool self : {false, true}) {
    Pair pair;
    pair.act = [self](Side& me, Side& other) {
      EXPECT_EQ(VOLREC_GetStreamPause((self ? me : other).handle, 1), 1);
    };
    open_pair(pair);
    run_pair(pair);
    for (Side& s : pair.side) {
      // Waits for the park; the stream must have parked before it delivered again.
      EXPECT_EQ(VOLREC_GetStreamPause(s.handle, 1), 1);
      EXPECT_EQ(s.calls_after.load(), 0) << (self ? "self" : "cross") << " pause, stream " << s.index;
    }
    for (Side& s : pair.side) EXPECT_EQ(VOLREC_GetStreamPause(s.handle, 0), 1);
    EXPECT_TRUE(wait_for([&] { return pair.side[0].calls_after > 0 && pair.side[1].calls_after > 0; }));
    for (Side& s : pair.side) EXPECT_EQ(VOLREC_Stop(s.handle), 1);
  }
}

TEST_F(StreamCrossCalls, StopsAndCallbackSwapsOfEachOtherReturn) {
  struct Case {
    const char* what;
    std::function<void(Side&, Side&)> act;
    bool stopped;  // the handles are closed afterwards
  };
  const std::vector<Case> cases = {
      {"stop each other", [](Side&, Side& o) { EXPECT_EQ(VOLREC_Stop(o.handle), 1); }, true},
      {"stop itself", [](Side& m, Side&) { EXPECT_EQ(VOLREC_Stop(m.handle), 1); }, true},
      {"swap each other's callback",
       [](Side&, Side& o) { EXPECT_EQ(VOLREC_SetStreamCallBackEx(o.handle, &noop_ex), 1); }, false},
      {"pause one, stop the other",
       [](Side& m, Side& o) {
         if (m.index == 0) EXPECT_EQ(VOLREC_GetStreamPause(o.handle, 1), 1);
         else EXPECT_EQ(VOLREC_Stop(o.handle), 1);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pair pair;
    pair.act = c.act;
    open_pair(pair);
    run_pair(pair);
    for (Side& s : pair.side) {
      set_last_error(0);
      const int r = VOLREC_Stop(s.handle);
      if (c.stopped && (c.what != std::string("pause one, stop the other") || s.index == 0)) {
        EXPECT_EQ(r, 0);
        EXPECT_EQ(last_error(), 1u);
      } else {
        EXPECT_EQ(r, 1);
      }
    }
  }
}

// ---- exit() inside a callback ------------------------------------------------------------

std::atomic<bool> g_exit_armed{false};
void exit_from_callback(long, unsigned long type, unsigned char*, unsigned long, unsigned long) {
  if (type == STREAM_TYPE_DATA && g_exit_armed.exchange(false)) std::exit(0);
}

using StreamLifetimeDeathTest = StreamLifetime;

TEST_F(StreamLifetimeDeathTest, ExitFromACallbackEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(20);  // a teardown that waits for itself ends here, by the signal
        StreamRecorder other;
        ASSERT_GE(VOLREC_GetStreamByFile(disk.name.c_str(), 1, 0, &StreamRecorder::callback, other.user()), 0);
        g_exit_armed = true;
        ASSERT_GE(VOLREC_GetStreamByFile(disk.name.c_str(), 1, 0, &exit_from_callback, 0), 0);
        for (;;) pause();
      },
      ::testing::ExitedWithCode(0), "");
}

// ---- Stop racing other calls on the same handle -----------------------------------------

void record_ex(long h, unsigned long type, unsigned char* data, unsigned long len, void* user) {
  StreamRecorder::callback_ex(h, type, data, len, user);
}

TEST_F(StreamLifetime, StopRacingCallsOnTheSameHandle) {
  struct Racer {
    const char* what;
    std::function<bool(int handle)> call;  // false once the handle is no longer open
  };
  const std::vector<Racer> racers = {
      {"SetPos", [](int h) { return VOLREC_SetPos(h, 50) == 1; }},
      {"GetPos", [](int h) { const int p = VOLREC_GetPos(h); EXPECT_TRUE(p == -1 || (p >= 0 && p <= 100)) << p; return p != -1; }},
      {"callback swap", [&](int h) { return VOLREC_SetStreamCallBackEx(h, &record_ex) == 1; }},
      {"pause", [](int h) { return VOLREC_GetStreamPause(h, 1) == 1 && VOLREC_GetStreamPause(h, 0) == 1; }},
  };
  for (const Racer& r : racers) {
    SCOPED_TRACE(r.what);
    for (int round = 0; round < 20; ++round) {
      StreamRecorder rec;
      const int h = VOLREC_GetStreamByFileEx(disk.name.c_str(), 1, 0, &StreamRecorder::callback_ex, &rec);
      ASSERT_GE(h, 0);
      std::atomic<int> calls{0};
      std::thread racer([&] {
        while (r.call(h)) calls++;
      });
      ASSERT_TRUE(wait_for([&] { return calls.load() >= 3; }));
      EXPECT_EQ(VOLREC_Stop(h), 1);
      racer.join();  // it saw the handle closed: a call that lost the race failed cleanly
    }
  }
}

}  // namespace
}  // namespace volrec
