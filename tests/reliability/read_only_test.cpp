// The read-only promise: every exported read operation, on a disk of each layout and form,
// leaves every byte, size and change time of every disk file as it was, creates no file,
// and opens nothing for writing, neither through the OSAL_ file calls nor through the index
// database's positioned ones (both in the runtime layer).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "reliability/audit.h"
#include "reliability/operations.h"
#include "runtime/hooks.h"
#include "runtime/osal.h"
#include "support/fs.h"

namespace volrec {
namespace {

using test::DiskKind;
using test::Operation;

class ReadOnly : public ::testing::TestWithParam<std::tuple<DiskKind, Operation>> {};

TEST_P(ReadOnly, LeavesTheDiskAsItWasAndOpensNothingForWriting) {
  const auto& [kind, op] = GetParam();
  test::TempDir dir;
  const test::FixtureDisk disk = kind.make(dir.path());
  const test::DiskSnapshot before = test::snapshot(disk.root);
  ASSERT_FALSE(before.empty());

  std::mutex mu;
  std::vector<std::pair<std::string, unsigned>> opens;  // guarded by mu (workers open too)
  runtime::Hooks hooks;
  hooks.on_open = [&](const char* path, unsigned flags) {
    std::lock_guard<std::mutex> lk(mu);
    opens.emplace_back(path, flags);
  };
  test::Outcome outcome;
  runtime::Counts calls;
  {
    test::DiskSession session(disk, hooks);
    outcome = op.run(disk);
    calls = runtime::counts();
  }
  EXPECT_TRUE(outcome.ok) << "error " << outcome.error;

  EXPECT_EQ(test::snapshot(disk.root), before) << "a disk file changed, appeared or went";
  EXPECT_FALSE(opens.empty());
  // The index database opens its copies through the same runtime: its opens are among these.
  for (const auto& [path, flags] : opens) EXPECT_EQ(flags, OSAL_OPEN_READ) << path;
  if (disk.layout == 3 && !disk.raw && std::string(op.name) == "find_file") {
    for (const char* copy : {"INDEX00.bin", "INDEX01.bin"})
      EXPECT_TRUE(std::any_of(opens.begin(), opens.end(),
                              [&](const auto& o) { return o.first.find(copy) != std::string::npos; }))
          << copy << " was not opened through the runtime";
  }
  EXPECT_EQ(calls.writes, 0u);
  EXPECT_EQ(calls.syncs, 0u);
  EXPECT_EQ(calls.open_files, 0u);
}

// The snapshot is what the promise is checked with: it must see a file rewritten with its
// own bytes, a byte written into a hole of a sparse image, and a new file.
TEST(DiskSnapshot, SeesEveryKindOfWrite) {
  test::TempDir dir;
  writers::write_file(dir.file("a.bin"), writers::pattern(1, 5000));
  writers::write_at(dir.file("img"), 1 << 20, writers::Bytes(512, 7));
  const test::DiskSnapshot before = test::snapshot(dir.path());
  struct timespec pause = {0, 2000000};
  nanosleep(&pause, nullptr);
  writers::write_file(dir.file("a.bin"), writers::pattern(1, 5000));
  EXPECT_NE(test::snapshot(dir.path()), before);

  const test::DiskSnapshot rewritten = test::snapshot(dir.path());
  const int fd = ::open(dir.file("img").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const unsigned char zero = 0;
  ASSERT_EQ(::pwrite(fd, &zero, 1, 4096), 1);  // same content as the hole, but written
  ::close(fd);
  EXPECT_NE(test::snapshot(dir.path()), rewritten);

  const test::DiskSnapshot grown = test::snapshot(dir.path());
  writers::write_file(dir.file("new.bin"), std::string());
  EXPECT_NE(test::snapshot(dir.path()), grown);
}

INSTANTIATE_TEST_SUITE_P(AllDisks, ReadOnly, test::every_disk_and_operation(), test::disk_and_operation_name);

}  // namespace
}  // namespace volrec
