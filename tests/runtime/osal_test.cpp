/*
 * Runs the OSAL_ calls on real files, events, threads and mutexes, and checks how installed hooks
 * change their results. The file tests share a fixture that writes a patterned file and keeps the
 * same bytes in memory, so what a read delivers can be compared with a slice of that copy. Tests
 * that need faults or observers fill a Hooks value first and then install it through ScopedHooks;
 * installing also restarts the call counts, which lets the tests expect absolute numbers. Threads
 * and events are tested together, since a detached thread can report its end only through
 * something shared.
 */
#include "runtime/osal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "runtime/hooks.h"
#include "support/fs.h"

namespace volrec {
namespace {

using writers::Bytes;

// A 4 KiB file of a known pattern, and helpers that read it through the runtime.
class RuntimeFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.file("data.bin");
    content = writers::pattern(3, 4096);
    writers::write_file(path, content);
  }
  // Hooks set with install_hooks are not tied to a scope, so they are dropped here, which also
  // happens when an ASSERT leaves the test early.
  void TearDown() override { runtime::clear_hooks(); }

  // Reads n bytes at the current position: {result, bytes}.
  std::pair<int, Bytes> read(OSAL_FILE f, unsigned n) {
    Bytes b(n);
    // A start value that no read here can deliver: if a successful call left the count unwritten,
    // the result would have 12345 bytes and the comparison would fail.
    unsigned got = 12345;
    const int r = OSAL_ReadFile(f, b.data(), n, &got);
    // After a failure the count is ignored and the bytes come back empty. After a success the
    // buffer is cut to what was delivered, so a short read equals a shorter slice.
    b.resize(r == -1 ? 0 : got);
    return {r, b};
  }
  // There is no bounds check: from + n must not exceed 4096.
  Bytes slice(size_t from, size_t n) const {
    return Bytes(content.begin() + from, content.begin() + from + n);
  }

  test::TempDir dir;
  std::string path;
  Bytes content;
};

TEST_F(RuntimeFiles, PlainFilesOpenSeekReadClose) {
  OSAL_FILE f = OSAL_OpenFile(path.c_str(), OSAL_OPEN_READ, 0);
  ASSERT_NE(f, OSAL_INVALID_FILE);
  EXPECT_EQ(read(f, 100).second, slice(0, 100));
  long long pos = -1;
  // Seeking 0 bytes from the end and asking for the position is how a caller learns the file's
  // length.
  ASSERT_EQ(OSAL_FileSeek(f, 0, OSAL_SEEK_END, &pos), 0);
  EXPECT_EQ(pos, 4096);
  EXPECT_EQ(read(f, 10), std::make_pair(0, Bytes{}));  // at the end: success, nothing read
  // The position pointer may be null. From 4000 only 4096 - 4000 = 96 bytes are left for the 200
  // asked for next.
  ASSERT_EQ(OSAL_FileSeek(f, 4000, OSAL_SEEK_SET, nullptr), 0);
  EXPECT_EQ(read(f, 200).second, slice(4000, 96));  // a short count only at the end
  EXPECT_EQ(OSAL_FileSeek(f, 0, 7, &pos), -1);      // no such origin
  EXPECT_EQ(OSAL_FileSeek(f, -1, OSAL_SEEK_SET, &pos), -1);
  EXPECT_EQ(OSAL_ReadFile(f, nullptr, 10, nullptr), -1);
  EXPECT_EQ(OSAL_CloseFile(f), 0);

  EXPECT_EQ(OSAL_OpenFile(dir.file("missing").c_str(), OSAL_OPEN_READ, 0), OSAL_INVALID_FILE);
  EXPECT_EQ(OSAL_OpenFile(nullptr, OSAL_OPEN_READ, 0), OSAL_INVALID_FILE);
  // Only reading is ever granted.
  EXPECT_EQ(OSAL_OpenFile(path.c_str(), 2, 0), OSAL_INVALID_FILE);
  // The invalid handle gives -1 from each of the three calls, even for a read of zero bytes.
  EXPECT_EQ(OSAL_ReadFile(OSAL_INVALID_FILE, nullptr, 0, nullptr), -1);
  EXPECT_EQ(OSAL_FileSeek(OSAL_INVALID_FILE, 0, 0, nullptr), -1);
  EXPECT_EQ(OSAL_CloseFile(OSAL_INVALID_FILE), -1);
}

// Each case installs one fault and then makes three opens, three seeks and three reads. Calls are
// counted per kind, so a fault on opens leaves seeks and reads alone. The fail_..._at fields hit a
// single call, while fail_reads_from keeps failing: with 2 the reads give 0, -1, -1.
TEST_F(RuntimeFiles, FaultsHitTheNthCallOfTheirKind) {
  struct Case {
    const char* what;
    runtime::Hooks hooks;
    std::vector<int> open, seek, read;  // results of three calls of each kind
  };
  // Builds a Hooks value inside an initializer, so that a row of the table states just the field
  // that differs from the defaults.
  auto with = [](auto set) {
    runtime::Hooks h;
    set(h);
    return h;
  };
  const Case cases[] = {
      {"open 2",
       with([](runtime::Hooks& h) { h.fail_open_at = 2; }),
       {0, -1, 0},
       {0, 0, 0},
       {0, 0, 0}},
      {"seek 3",
       with([](runtime::Hooks& h) { h.fail_seek_at = 3; }),
       {0, 0, 0},
       {0, 0, -1},
       {0, 0, 0}},
      {"read 1",
       with([](runtime::Hooks& h) { h.fail_read_at = 1; }),
       {0, 0, 0},
       {0, 0, 0},
       {-1, 0, 0}},
      {"reads from 2",
       with([](runtime::Hooks& h) { h.fail_reads_from = 2; }),
       {0, 0, 0},
       {0, 0, 0},
       {0, -1, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Installed anew for each case so the counts start at zero; with the three opens of the case
    // before still counted, the second open here would be the fifth.
    runtime::ScopedHooks scoped(c.hooks);
    std::vector<int> open, seek, rd;
    std::vector<OSAL_FILE> files;
    for (int i = 0; i < 3; ++i) {
      OSAL_FILE f = OSAL_OpenFile(path.c_str(), OSAL_OPEN_READ, 0);
      open.push_back(f == OSAL_INVALID_FILE ? -1 : 0);
      // Only files that opened are kept. The first open succeeds in each row of the table, which
      // the use of files[0] below depends on.
      if (f != OSAL_INVALID_FILE) files.push_back(f);
    }
    for (int i = 0; i < 3; ++i) seek.push_back(OSAL_FileSeek(files[0], i, OSAL_SEEK_SET, nullptr));
    for (int i = 0; i < 3; ++i) rd.push_back(read(files[0], 8).first);
    for (OSAL_FILE f : files) OSAL_CloseFile(f);
    EXPECT_EQ(open, c.open);
    EXPECT_EQ(seek, c.seek);
    EXPECT_EQ(rd, c.read);
  }
}

TEST_F(RuntimeFiles, ShortReadsDeliverAtMostTheLimit) {
  runtime::Hooks h;
  // Caps a single read at 10 bytes: 100 asked gives 10, the next read starts at offset 10, and 5
  // asked stays under the cap.
  h.max_read = 10;
  runtime::ScopedHooks scoped(h);
  OSAL_FILE f = OSAL_OpenFile(path.c_str(), OSAL_OPEN_READ, 0);
  EXPECT_EQ(read(f, 100).second, slice(0, 10));
  EXPECT_EQ(read(f, 5).second, slice(10, 5));  // the position moved only by what was read
  OSAL_CloseFile(f);
}

TEST_F(RuntimeFiles, PathMapAndAudit) {
  // The hooks below hold references to these vectors, so the vectors are declared before the
  // ScopedHooks object and outlive it.
  std::vector<std::pair<std::string, unsigned>> opened;
  std::vector<std::tuple<std::string, uint64_t, uint64_t>> reads;
  runtime::Hooks h;
  // The map redirects the open to the data file, but both observers are still told the name the
  // caller used.
  h.path_map["//dev//sdz"] = path;
  h.on_open = [&](const char* p, unsigned flags) { opened.emplace_back(p, flags); };
  h.on_read = [&](const std::string& p, uint64_t off, uint64_t len) {
    reads.emplace_back(p, off, len);
  };
  runtime::ScopedHooks scoped(h);

  OSAL_FILE f = OSAL_OpenFile("//dev//sdz", OSAL_OPEN_READ, 0);
  ASSERT_NE(f, OSAL_INVALID_FILE);
  ASSERT_EQ(OSAL_FileSeek(f, 1024, OSAL_SEEK_SET, nullptr), 0);
  EXPECT_EQ(read(f, 512).second, slice(1024, 512));
  OSAL_CloseFile(f);
  EXPECT_EQ(opened, (std::vector<std::pair<std::string, unsigned>>{{"//dev//sdz", 1u}}));
  // The offset reported is the file position at the time of the read, here 1024 from the seek
  // before it.
  EXPECT_EQ(reads,
            (std::vector<std::tuple<std::string, uint64_t, uint64_t>>{{"//dev//sdz", 1024, 512}}));
}

// With strict_sectors on, a handle opened by a device name accepts lengths and positions that are
// multiples of 512 and refuses 100 for either.
TEST_F(RuntimeFiles, StrictModeRefusesUnalignedDeviceAccessOnly) {
  runtime::Hooks h;
  h.path_map["//dev//sdz"] = path;
  h.path_map["/image.bin"] = path;  // mapped, but not a device name
  h.strict_sectors = true;
  std::vector<uint64_t> offsets;
  h.on_read = [&offsets](const std::string&, uint64_t at, uint64_t) { offsets.push_back(at); };
  runtime::ScopedHooks scoped(h);

  OSAL_FILE dev = OSAL_OpenFile("//dev//sdz", OSAL_OPEN_READ, 0);
  EXPECT_EQ(read(dev, 512).first, 0);
  EXPECT_EQ(read(dev, 100).first, -1);                             // length
  EXPECT_EQ(OSAL_FileSeek(dev, 100, OSAL_SEEK_SET, nullptr), -1);  // offset
  EXPECT_EQ(OSAL_FileSeek(dev, 1536, OSAL_SEEK_SET, nullptr), 0);
  EXPECT_EQ(read(dev, 1024).second, slice(1536, 1024));
  long long end = 0;
  EXPECT_EQ(OSAL_FileSeek(dev, 0, OSAL_SEEK_END, &end), 0);  // the length may be asked for
  EXPECT_EQ(end, 4096);
  // Positions reached from the end and through a short read at the end are followed too.
  EXPECT_EQ(OSAL_FileSeek(dev, -1024, OSAL_SEEK_END, nullptr), 0);
  EXPECT_EQ(read(dev, 512).second, slice(3072, 512));
  // The request of 1024 bytes is aligned, so it is accepted although only 4096 - 3584 = 512 bytes
  // are left.
  EXPECT_EQ(read(dev, 1024).second, slice(3584, 512));
  EXPECT_EQ(read(dev, 512).first, 0);
  // One entry for each read that passed the sector rule: the 100-byte read is absent, while the
  // last one is present though it found nothing. 3072 is 4096 - 1024, 3584 follows after 512
  // bytes, and 4096 after the short read.
  EXPECT_EQ(offsets, (std::vector<uint64_t>{0, 1536, 3072, 3584, 4096}));
  OSAL_CloseFile(dev);

  // Neither the plain path nor the mapped name counts as a device, so offset 100 and length 7 pass
  // with strict mode still on.
  for (const std::string& name : {path, std::string("/image.bin")}) {
    SCOPED_TRACE(name);
    OSAL_FILE f = OSAL_OpenFile(name.c_str(), OSAL_OPEN_READ, 0);
    ASSERT_EQ(OSAL_FileSeek(f, 100, OSAL_SEEK_SET, nullptr), 0);
    EXPECT_EQ(read(f, 7).second, slice(100, 7));
    OSAL_CloseFile(f);
  }
}

TEST_F(RuntimeFiles, CountersFollowTheCalls) {
  runtime::ScopedHooks scoped(runtime::Hooks{});
  // Open files are compared with this starting value, so a file held open elsewhere does not
  // disturb the test. The call counts need no such base because the hooks were just installed.
  const uint64_t open_before = runtime::counts().open_files;
  OSAL_FILE a = OSAL_OpenFile(path.c_str(), OSAL_OPEN_READ, 0);
  OSAL_FILE b = OSAL_OpenFile(path.c_str(), OSAL_OPEN_READ, 0);
  EXPECT_EQ(runtime::counts().open_files, open_before + 2);
  read(a, 1);
  read(a, 1);
  OSAL_FileSeek(b, 0, OSAL_SEEK_SET, nullptr);
  OSAL_CloseFile(a);
  // Copied once, so that the figures below belong to the same moment, with a closed and b still
  // open.
  const runtime::Counts c = runtime::counts();
  EXPECT_EQ(c.opens, 2u);
  EXPECT_EQ(c.reads, 2u);
  EXPECT_EQ(c.seeks, 1u);
  EXPECT_EQ(c.closes, 1u);
  EXPECT_EQ(c.open_files, open_before + 1);
  OSAL_CloseFile(b);
  EXPECT_EQ(runtime::counts().open_files, open_before);
  // Installing hooks again starts the call counts afresh.
  runtime::install_hooks(runtime::Hooks{});
  EXPECT_EQ(runtime::counts().opens, 0u);
}

TEST(RuntimeEvents, ManualResetEvents) {
  OSAL_EVENT ev = OSAL_CreateEvent(0);
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(OSAL_WaitForSingleObject(ev, 0), OSAL_WAIT_TIMEOUT);
  EXPECT_EQ(OSAL_WaitForSingleObject(ev, 5), OSAL_WAIT_TIMEOUT);
  OSAL_SetEvent(ev);
  EXPECT_EQ(OSAL_WaitForSingleObject(ev, 0), 0u);
  EXPECT_EQ(OSAL_WaitForSingleObject(ev, OSAL_INFINITE), 0u);  // stays set
  OSAL_ResetEvent(ev);
  EXPECT_EQ(OSAL_WaitForSingleObject(ev, 0), OSAL_WAIT_TIMEOUT);
  OSAL_CloseEvent(ev);

  OSAL_EVENT set = OSAL_CreateEvent(1);
  // Created already set, so the unlimited wait returns at once; on an unset event it would hang
  // the test.
  EXPECT_EQ(OSAL_WaitForSingleObject(set, OSAL_INFINITE), 0u);
  OSAL_CloseEvent(set);
  EXPECT_EQ(OSAL_SetEvent(nullptr), -1);
  EXPECT_EQ(OSAL_ResetEvent(nullptr), -1);
  // Closing null counts as success, unlike setting or resetting it.
  EXPECT_EQ(OSAL_CloseEvent(nullptr), 0);
}

TEST(RuntimeEvents, WaitingForEitherOfTwo) {
  OSAL_EVENT evs[2] = {OSAL_CreateEvent(0), OSAL_CreateEvent(0)};
  EXPECT_EQ(OSAL_WaitForMultipleObjects(2, evs, 0, 0), OSAL_WAIT_TIMEOUT);
  EXPECT_EQ(OSAL_WaitForMultipleObjects(2, evs, 0, 10), OSAL_WAIT_TIMEOUT);
  OSAL_SetEvent(evs[1]);
  // The result is the index of the set event within the array, not a mere success value.
  EXPECT_EQ(OSAL_WaitForMultipleObjects(2, evs, 0, 100), 1u);
  OSAL_SetEvent(evs[0]);
  EXPECT_EQ(OSAL_WaitForMultipleObjects(2, evs, 0, 100), 0u);               // the first wins
  // Both events are set at this point, so the time-out comes from the wait-all argument alone.
  EXPECT_EQ(OSAL_WaitForMultipleObjects(2, evs, 1, 0), OSAL_WAIT_TIMEOUT);  // no wait-all
  EXPECT_EQ(OSAL_WaitForMultipleObjects(2, nullptr, 0, 0), OSAL_WAIT_TIMEOUT);
  // Both must be cleared first, or the unlimited wait below would return at once without needing
  // the other thread.
  OSAL_ResetEvent(evs[0]);
  OSAL_ResetEvent(evs[1]);

  // A waiter without a time limit wakes when another thread sets the event.
  std::thread setter([&] {
    // Gives the main thread time to enter the wait. If it is late the result is the same, since
    // the event stays set.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    OSAL_SetEvent(evs[1]);
  });
  EXPECT_EQ(OSAL_WaitForMultipleObjects(2, evs, 0, OSAL_INFINITE), 1u);
  // The setter may still be inside OSAL_SetEvent when the waiter wakes, so it has to end before
  // the events are closed.
  setter.join();
  OSAL_CloseEvent(evs[0]);
  OSAL_CloseEvent(evs[1]);
}

// Shared between a test's stack and a detached thread. Nobody can join that thread, so the test
// waits for done before it reads the other fields.
struct ThreadArg {
  std::atomic<int> value{0};
  void* seen = nullptr;
  OSAL_EVENT done = nullptr;
};

void* thread_body(void* p) {
  auto* a = static_cast<ThreadArg*>(p);
  a->seen = p;
  a->value = 42;
  // Set last: if it came earlier, the test could wake and check the fields before they are
  // written.
  OSAL_SetEvent(a->done);
  return nullptr;
}

TEST(RuntimeThreads, DetachedThreadsRunAndCreationCanBeMadeToFail) {
  ThreadArg arg;
  arg.done = OSAL_CreateEvent(0);
  {
    runtime::ScopedHooks scoped(runtime::Hooks{});
    ASSERT_NE(OSAL_ThreadDetached_Create(thread_body, &arg, 0), 0u);
    EXPECT_EQ(OSAL_WaitForSingleObject(arg.done, OSAL_INFINITE), 0u);
    EXPECT_EQ(arg.value.load(), 42);
    EXPECT_EQ(arg.seen, &arg);
    EXPECT_EQ(runtime::counts().threads, 1u);
  }
  // Clears what the first run left, so a thread started in spite of the hook would show up as a
  // set event or as the value 42.
  OSAL_ResetEvent(arg.done);
  arg.value = 0;
  {
    int asked = 0;
    runtime::Hooks h;
    // Returning true makes the creation fail. The first request raises asked to 1 and is refused.
    h.fail_thread_create = [&] { return ++asked == 1; };
    runtime::ScopedHooks scoped(h);
    EXPECT_EQ(OSAL_ThreadDetached_Create(thread_body, &arg, 0), 0u);
    EXPECT_EQ(OSAL_WaitForSingleObject(arg.done, 20), OSAL_WAIT_TIMEOUT);  // never ran
    EXPECT_EQ(arg.value.load(), 0);
    EXPECT_EQ(runtime::counts().threads, 0u);
  }
  // The hook's scope has ended, so this refusal is due to the null function.
  EXPECT_EQ(OSAL_ThreadDetached_Create(nullptr, &arg, 0), 0u);
  OSAL_CloseEvent(arg.done);
}

TEST(RuntimeMutex, ExcludesOtherThreads) {
  OSAL_MUTEX m;
  ASSERT_EQ(OSAL_MutexCreate(&m, 0), 0);
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      OSAL_MutexLock(&m);
      // Read and write are separate steps, so without the lock two threads could read the same
      // value and lose an update, leaving less than 2 * 20000.
      long v = counter;
      counter = v + 1;
      OSAL_MutexUnlock(&m);
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 40000);
  EXPECT_EQ(OSAL_MutexDestroy(&m), 0);
  EXPECT_EQ(OSAL_MutexLock(nullptr), -1);
  EXPECT_EQ(OSAL_MutexUnlock(nullptr), -1);
}

TEST(RuntimeSleep, TheHookReplacesTheSleep) {
  std::vector<unsigned> slept;
  runtime::Hooks h;
  h.sleep = [&](unsigned ms) { slept.push_back(ms); };
  runtime::ScopedHooks scoped(h);
  OSAL_Sleep(500);
  OSAL_Sleep(1000);
  EXPECT_EQ(slept, (std::vector<unsigned>{500, 1000}));
}

TEST(RuntimeDebug, LinesGoToTheSinkOrNowhere) {
  std::vector<std::string> out;
  // Captures nothing, so it can serve as a plain function; the vector reaches it through the user
  // pointer.
  auto collect = [](const char* line, void* user) {
    static_cast<std::vector<std::string>*>(user)->emplace_back(line);
  };
  OSAL_OutputDebug("[Debug]%s", "unseen");  // no sink, no output: discarded
  runtime::set_debug_output(collect, &out);
  OSAL_OutputDebug("[Debug]%s", "abc");
  {
    std::vector<std::string> sunk;
    runtime::Hooks h;
    h.debug_sink = [&](const char* line) { sunk.emplace_back(line); };
    runtime::ScopedHooks scoped(h);
    // With both a hook sink and a debug output set, the line goes to both: it is the only entry of
    // sunk and the second of out.
    OSAL_OutputDebug("[Error]%s", "x");
    EXPECT_EQ(sunk, std::vector<std::string>{"[Error]x"});
  }
  // The runtime was given a pointer to out, so the output is removed before that vector goes away.
  runtime::set_debug_output(nullptr, nullptr);
  OSAL_OutputDebug("[Debug]%s", "gone");
  EXPECT_EQ(out, (std::vector<std::string>{"[Debug]abc", "[Error]x"}));
}

TEST(RuntimeMisc, SmallRoutines) {
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  OSAL_ZeroMemory(buf, 4);
  EXPECT_EQ(buf[3], 0);
  EXPECT_EQ(buf[4], 'x');
  // A null pointer is tolerated even with a length; getting past this call is the whole check.
  OSAL_ZeroMemory(nullptr, 4);
  EXPECT_STREQ(OSAL_Strcpy(buf, "abc"), "abc");
  // Leading zeros do not mean octal, which would give 34.
  EXPECT_EQ(OSAL_Atoi32("0042"), 42);
  EXPECT_EQ(OSAL_Atoi32(nullptr), 0);
  // The expected value has its bytes reversed, as on a little-endian host.
  EXPECT_EQ(OSAL_Ntohl(0x01020304u), 0x04030201u);
}

}  // namespace
}  // namespace volrec
