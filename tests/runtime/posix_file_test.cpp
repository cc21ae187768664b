// The positioned file calls meet the same hooks as the OSAL_ file calls: one count of opens
// and reads for the faults, one path map with its sector rule, one audit of opens, one
// count of open files; and the write and sync faults, and the info-level debug lines that
// only a test sink asking for them sees.
#include "runtime/posix_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/hooks.h"
#include "runtime/osal.h"
#include "support/fs.h"

namespace volrec {
namespace {

using test::Bytes;

// Gives each test a new 4096-byte file. No copy of the contents is kept, so the test that checks
// bytes fills the file itself first.
class PositionedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.file("data.bin");
    test::write_file(path, test::pattern(5, 4096));
  }
  // Hooks set with install_hooks stay in force past the end of a test body, and some hold
  // references to its locals, so they must go before another test makes a call.
  void TearDown() override { runtime::clear_hooks(); }
  test::TempDir dir;
  std::string path;
};

TEST_F(PositionedFiles, OpensAndReadsCountWithTheOsalCalls) {
  // The second open of the run fails, whichever kind of call makes it; so does the third read.
  runtime::Hooks h;
  h.fail_open_at = 2;
  h.fail_read_at = 3;
  std::vector<unsigned> flags;
  h.on_open = [&](const char*, unsigned f) { flags.push_back(f); };
  runtime::install_hooks(h);
  const OSAL_FILE f = OSAL_OpenFile(path.c_str(), OSAL_OPEN_READ, 0);
  ASSERT_NE(f, OSAL_INVALID_FILE);
  EXPECT_EQ(runtime::file_open(path.c_str(), O_RDONLY, 0), -1);
  const int fd = runtime::file_open(path.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // The observer is told of the refused open as well, hence three entries. The O_ flags arrive
  // translated: O_RDWR | O_CREAT becomes read, write and create.
  EXPECT_EQ(flags, (std::vector<unsigned>{OSAL_OPEN_READ, OSAL_OPEN_READ, OSAL_OPEN_READ | OSAL_OPEN_WRITE | OSAL_OPEN_CREATE}));
  unsigned char buf[512] = {};
  unsigned got = 0;
  // The four reads alternate between the two interfaces but share one count, so the fault set for
  // read 3 lands on the second file_pread.
  EXPECT_EQ(OSAL_ReadFile(f, buf, 512, &got), 0);
  EXPECT_EQ(runtime::file_pread(fd, buf, 512, 0), 512);
  EXPECT_EQ(runtime::file_pread(fd, buf, 512, 0), -1);
  EXPECT_EQ(OSAL_ReadFile(f, buf, 512, &got), 0);
  // The two counts differ in kind: opens leaves out the refused attempt (3 - 1 = 2), while reads
  // includes the failed one.
  EXPECT_EQ(runtime::counts().opens, 2u);
  EXPECT_EQ(runtime::counts().reads, 4u);
  EXPECT_EQ(runtime::counts().open_files, 2u);
  runtime::file_close(fd);
  OSAL_CloseFile(f);
  EXPECT_EQ(runtime::counts().open_files, 0u);
}

TEST_F(PositionedFiles, PathMapShortReadsAndWholeSectors) {
  runtime::Hooks h;
  h.path_map["//dev//sdz"] = path;
  h.strict_sectors = true;
  h.max_read = 100;
  runtime::install_hooks(h);
  const int fd = runtime::file_open("//dev//sdz", O_RDWR, 0);
  ASSERT_GE(fd, 0);
  unsigned char buf[1024] = {};
  // The sector rule looks at the request, 1024 bytes at 512, which is aligned; max_read then cuts
  // the delivery to 100.
  EXPECT_EQ(runtime::file_pread(fd, buf, 1024, 512), 100);
  EXPECT_EQ(runtime::file_pread(fd, buf, 1024, 100), -1);
  EXPECT_EQ(runtime::file_pwrite(fd, buf, 1000, 0), -1);
  // One refusal for the offset 100 and one for the length 1000. The short delivery of 100 bytes is
  // not counted.
  EXPECT_EQ(runtime::counts().misaligned, 2u);
  // max_read does not limit writes, so all 512 bytes go out.
  EXPECT_EQ(runtime::file_pwrite(fd, buf, 512, 0), 512);
  runtime::file_close(fd);
}

TEST_F(PositionedFiles, WriteAndSyncFaults) {
  // Written over a file of zeros, these bytes show by a simple count how much of a write arrived.
  const Bytes ones(1024, 0xFF);
  struct Case {
    const char* name;
    runtime::Hooks hooks;
    std::vector<int> results;  // of four writes of 1024 bytes at 0
  };
  runtime::Hooks at2, lost2, torn2, seen;
  at2.fail_write_at = 2;
  lost2.fail_writes_from = 2;
  torn2.fail_writes_from = 2;
  torn2.torn_write = true;
  int calls = 0;
  // Gets the offset and length the caller asked for. Returning 0 lets the write proceed, while the
  // negative error makes it fail with -1.
  seen.on_write = [&](const std::string& p, uint64_t off, uint64_t len) {
    EXPECT_EQ(p, path);
    EXPECT_EQ(off, 0u);
    EXPECT_EQ(len, 1024u);
    return ++calls == 1 ? -EIO : 0;  // the first is torn
  };
  // fail_write_at hits one call, fail_writes_from each call from that number on. Tearing does not
  // alter the results, so the second and third rows agree; the difference is in the file, checked
  // after the loop.
  const Case cases[] = {
      {"n-th write", at2, {1024, -1, 1024, 1024}},
      {"power lost", lost2, {1024, -1, -1, -1}},
      {"power lost, torn", torn2, {1024, -1, -1, -1}},
      {"observer tears", seen, {-1, 1024, 1024, 1024}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(path, Bytes(4096, 0));
    runtime::ScopedHooks scoped(c.hooks);
    const int fd = runtime::file_open(path.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    std::vector<int> results;
    for (int i = 0; i < 4; ++i) results.push_back(static_cast<int>(runtime::file_pwrite(fd, ones.data(), 1024, 0)));
    EXPECT_EQ(results, c.results);
    runtime::file_close(fd);
    // Failed writes count too, so each case ends at 4.
    EXPECT_EQ(runtime::counts().writes, 4u);
  }
  // A torn write alone leaves half the block.
  test::write_file(path, Bytes(4096, 0));
  // Installing restarts the write count, so the 512-byte write below is number 1 and succeeds, and
  // the 1024-byte one is number 2 and is torn.
  runtime::ScopedHooks scoped(torn2);
  const int fd = runtime::file_open(path.c_str(), O_RDWR, 0);
  EXPECT_EQ(runtime::file_pwrite(fd, ones.data(), 512, 1024), 512);
  EXPECT_EQ(runtime::file_pwrite(fd, ones.data(), 1024, 2048), -1);
  runtime::file_close(fd);
  const Bytes b = test::read_file(path);
  // Half of 1024 is 512. The first write covered 1024 to 1536, outside this range, so these bytes
  // can come only from the torn one.
  EXPECT_EQ(std::count(b.begin() + 2048, b.begin() + 3072, 0xFF), 512);
}

TEST_F(PositionedFiles, SyncsCanBeSkippedOrFailed) {
  runtime::Hooks h;
  // Even with syncs skipped, the observer is asked and the calls are counted.
  h.skip_syncs = true;
  int seen = 0;
  h.on_sync = [&](const std::string& p) {
    EXPECT_EQ(p, path);
    // The error is returned as a positive number here, unlike in on_write; file_sync turns it into
    // -1.
    return ++seen == 2 ? EIO : 0;
  };
  runtime::install_hooks(h);
  const int fd = runtime::file_open(path.c_str(), O_RDWR, 0);
  EXPECT_EQ(runtime::file_sync(fd), 0);
  EXPECT_EQ(runtime::file_sync(fd), -1);
  EXPECT_EQ(runtime::counts().syncs, 2u);
  runtime::file_close(fd);
}

// host_output finds its vector here instead of through the user pointer. It must point to a live
// vector for as long as that output is installed.
std::vector<std::string>* g_host = nullptr;
void host_output(const char* line, void*) { g_host->emplace_back(line); }

TEST_F(PositionedFiles, InfoLinesReachOnlyASinkThatAsksForThem) {
  std::vector<std::string> host, sunk;
  g_host = &host;
  runtime::set_debug_output(host_output, nullptr);
  // A host output alone does not make info lines active: that takes a sink in the hooks and
  // info_lines set as well.
  EXPECT_FALSE(runtime::info_active());
  runtime::output_info("[Info]nobody\n");
  runtime::Hooks h;
  h.debug_sink = [&](const char* line) { sunk.emplace_back(line); };
  runtime::install_hooks(h);
  EXPECT_FALSE(runtime::info_active());
  runtime::output_info("[Info]not asked\n");
  h.info_lines = true;
  runtime::install_hooks(h);
  EXPECT_TRUE(runtime::info_active());
  runtime::output_info("[Info]asked\n");
  OSAL_OutputDebug("[Debug]%s", "an ordinary line\n");
  runtime::set_debug_output(nullptr, nullptr);
  EXPECT_EQ(sunk, (std::vector<std::string>{"[Info]asked\n", "[Debug]an ordinary line\n"}));
  // The host gets the ordinary line but no info line, not even the one the sink received.
  EXPECT_EQ(host, (std::vector<std::string>{"[Debug]an ordinary line\n"}));
}

}  // namespace
}  // namespace volrec
