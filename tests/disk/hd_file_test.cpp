/*
 * Exercises the HD_ file layer over plain files, a simulated raw device and a registered in-memory
 * source, checking bytes, positions and error returns. The device tests share a fixture that maps
 * a device name to a 200000-byte image and records each read the hooks see. The sequential calls
 * move a position kept in the handle, so those tests seek first and then read on; the positioned
 * calls take their own offset. Installing hooks starts the fault and call counters again and drops
 * open files, so a test that changes hooks opens its handle afterwards.
 */
#include "disk/hd_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/hooks.h"
#include "runtime/source.h"
#include "support/fs.h"

namespace volrec {
namespace {

using writers::Bytes;

// A raw device backed by an image file through the path map, in strict mode: the device
// refuses any read or seek that is not sector-aligned.
class RawDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    image = dir.file("disk.img");
    content = writers::pattern(7, 200000);
    writers::write_file(image, content);
    runtime::Hooks h;
    h.path_map["//dev//sdz"] = image;
    h.strict_sectors = true;
    // The lambda holds this fixture's address, so TearDown has to clear the hooks before the
    // fixture is destroyed.
    h.on_read = [this](const std::string&, uint64_t off, uint64_t len) {
      requests.push_back({off, len});
    };
    runtime::install_hooks(h);
  }
  void TearDown() override { runtime::clear_hooks(); }

  // Reads sequentially from the handle's position and trims the buffer to the reported count, so a
  // comparison with expect() checks length and bytes together. A short read still counts as
  // success here.
  Bytes read(_FILE_HANDLE* h, unsigned n, unsigned* got = nullptr) {
    Bytes b(n);
    unsigned count = 0;
    EXPECT_EQ(HD_ReadFile(h, b.data(), n, &count), 0);
    if (got) *got = count;
    b.resize(count);
    return b;
  }
  // There is no bounds check: from + n must not exceed the 200000 bytes of content.
  Bytes expect(uint64_t from, uint64_t n) {
    return Bytes(content.begin() + from, content.begin() + from + n);
  }

  test::TempDir dir;
  std::string image;
  Bytes content;
  // (offset, length) of each read as it reaches the device, after widening to whole sectors, not
  // as the caller asked for it.
  std::vector<std::pair<uint64_t, uint64_t>> requests;
};

TEST(DevicePath, RecognisesOnlyDoubleSlashSdNames) {
  EXPECT_EQ(IsPhysicalHardDisk("//dev//sdb"), 1);
  // The prefix alone is not enough; at least one character has to follow "sd".
  EXPECT_EQ(IsPhysicalHardDisk("//dev//sd"), 0);
  EXPECT_EQ(IsPhysicalHardDisk("/dev/sdb"), 0);
  EXPECT_EQ(IsPhysicalHardDisk("//dev//hda"), 0);
  EXPECT_EQ(IsPhysicalHardDisk(nullptr), 0);
}

TEST(DiskFile, NullsAndPlaceholders) {
  EXPECT_EQ(HD_OpenFile(nullptr, 1, 0), nullptr);
  EXPECT_EQ(HD_CloseFile(nullptr), -1);
  EXPECT_EQ(HD_FileSeek(nullptr, 0, 0, nullptr), -1);
  EXPECT_EQ(HD_ReadFile(nullptr, nullptr, 0, nullptr), -1);
  EXPECT_EQ(AdjustPosition("x", nullptr), -1);
  EXPECT_EQ(IsSaba12Part("x", nullptr), -1);
  EXPECT_EQ(HD_OpenFile("/nonexistent/volrec", 1, 0), nullptr);
}

TEST(DiskFile, OrdinaryFileReadsSeeksAndLength) {
  test::TempDir dir;
  const Bytes content = writers::pattern(1, 3000);
  writers::write_file(dir.file("f"), content);
  _FILE_HANDLE* h = HD_OpenFile(dir.file("f").c_str(), 1, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->kind, HD_KIND_FILE);
  long long len = 0;
  // Origin 2 counts from the end, so a zero offset yields the file's length through the last
  // argument. Origin 0 counts from the start, and the result pointer may be null.
  EXPECT_EQ(HD_FileSeek(h, 0, 2, &len), 0);
  EXPECT_EQ(len, 3000);
  EXPECT_EQ(HD_FileSeek(h, 2990, 0, nullptr), 0);
  Bytes b(100);
  unsigned got = 0;
  EXPECT_EQ(HD_ReadFile(h, b.data(), 100, &got), 0);
  // Only 3000 - 2990 = 10 bytes remain. The call still returns 0, so callers learn of a short read
  // from the count alone.
  EXPECT_EQ(got, 10u);
  EXPECT_EQ(HD_CloseFile(h), 0);
}

TEST_F(RawDevice, UnalignedReadsReturnTheRightBytesAndPositions) {
  _FILE_HANDLE* h = HD_OpenFile("//dev//sdz", 1, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->kind, HD_KIND_DEVICE);
  ASSERT_EQ(HD_FileSeek(h, 1000, 0, nullptr), 0);
  EXPECT_EQ(read(h, 100), expect(1000, 100));
  EXPECT_EQ(h->sector->logical_pos, 1100u);
  // aligned_pos is the logical position rounded down to its sector: 1100 lies in 1024..1535, hence
  // 1024.
  EXPECT_EQ(h->sector->aligned_pos, 1024u);
  EXPECT_EQ(read(h, 24), expect(1100, 24));
  // Ended exactly on a sector boundary: positions agree.
  EXPECT_EQ(h->sector->logical_pos, 1124u);
  EXPECT_EQ(read(h, 412), expect(1124, 412));
  EXPECT_EQ(h->sector->logical_pos, 1536u);
  EXPECT_EQ(h->sector->aligned_pos, 1536u);
  EXPECT_EQ(HD_CloseFile(h), 0);
}

TEST_F(RawDevice, LargeReadsAreOneRequestForTheAlignedSpan) {
  _FILE_HANDLE* h = HD_OpenFile("//dev//sdz", 1, 0);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(HD_FileSeek(h, 0, 0, nullptr), 0);
  // Cleared after the open and the seek, so that only the read under test is counted.
  requests.clear();
  EXPECT_EQ(read(h, 64000), expect(0, 64000));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].second, 64000u);
  ASSERT_EQ(HD_FileSeek(h, 100, 0, nullptr), 0);
  requests.clear();
  EXPECT_EQ(read(h, 64000), expect(100, 64000));
  ASSERT_EQ(requests.size(), 1u);
  // Bytes 100 to 64100 touch sectors 0 to 125, so the span is 126 * 512 = 64512 bytes, fetched at
  // once.
  EXPECT_EQ(requests[0].second, 64512u);
  // The next read must go on from 64100, the end of what the caller got, not from 64512, where the
  // device read ended.
  EXPECT_EQ(read(h, 10), expect(64100, 10));
  // Offset 777 is 265 bytes into its sector with 247 left, so a length of 1 stays inside that
  // sector while 511 and 513 run into the next one.
  for (unsigned n : {63999u, 64001u, 1u, 511u, 513u}) {
    ASSERT_EQ(HD_FileSeek(h, 777, 0, nullptr), 0);
    EXPECT_EQ(read(h, n), expect(777, n)) << n;
  }
  HD_CloseFile(h);
}

TEST_F(RawDevice, EndOfDeviceReportsOnlyTheBytesReallyRead) {
  _FILE_HANDLE* h = HD_OpenFile("//dev//sdz", 1, 0);
  ASSERT_NE(h, nullptr);
  const uint64_t size = content.size();  // 200000, not a sector multiple
  // The image ends 320 bytes into its last sector, which starts at 199680. The read starts 270
  // bytes into that sector, so 50 bytes are left to report.
  ASSERT_EQ(HD_FileSeek(h, static_cast<long long>(size - 50), 0, nullptr), 0);
  unsigned got = 0;
  Bytes b = read(h, 1000, &got);
  EXPECT_EQ(got, 50u);
  EXPECT_EQ(b, expect(size - 50, 50));
  // Seeking past the end succeeds; the read there then succeeds too, with a count of 0.
  ASSERT_EQ(HD_FileSeek(h, static_cast<long long>(size + 4096), 0, nullptr), 0);
  read(h, 100, &got);
  EXPECT_EQ(got, 0u);
  HD_CloseFile(h);
}

TEST_F(RawDevice, FailedSeekKeepsThePositions) {
  _FILE_HANDLE* h = HD_OpenFile("//dev//sdz", 1, 0);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(HD_FileSeek(h, 1000, 0, nullptr), 0);
  runtime::Hooks fail;
  fail.path_map["//dev//sdz"] = image;
  // The fault hits the first seek only, so the same seek repeated below succeeds and shows that
  // the handle is still usable.
  fail.fail_seek_at = 1;
  // Re-installing drops the open-file table, so open again under the new hooks.
  HD_CloseFile(h);
  runtime::install_hooks(fail);
  h = HD_OpenFile("//dev//sdz", 1, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(HD_FileSeek(h, 3000, 0, nullptr), -1);
  EXPECT_EQ(h->sector->logical_pos, 0u);
  EXPECT_EQ(h->sector->aligned_pos, 0u);
  EXPECT_EQ(HD_FileSeek(h, 3000, 0, nullptr), 0);
  EXPECT_EQ(read(h, 10), expect(3000, 10));
  HD_CloseFile(h);
}

TEST_F(RawDevice, FailedReadFails) {
  runtime::Hooks fail;
  fail.path_map["//dev//sdz"] = image;
  fail.fail_read_at = 1;
  runtime::install_hooks(fail);
  _FILE_HANDLE* h = HD_OpenFile("//dev//sdz", 1, 0);
  ASSERT_NE(h, nullptr);
  Bytes b(100);
  // The count pointer may be null, also when the read fails.
  EXPECT_EQ(HD_ReadFile(h, b.data(), 100, nullptr), -1);
  EXPECT_EQ(HD_ReadFile(h, b.data(), 0, nullptr), 0);
  HD_CloseFile(h);
}

// The one positioned read on both kinds of path: what hd_read_at counts, and that
// hd_read_exact takes only the whole request.
TEST_F(RawDevice, PositionedReadsCountShortReadsAndExactReadsRefuseThem) {
  writers::write_file(dir.file("plain.bin"), content);
  const uint64_t size = content.size();
  struct Case {
    uint64_t at, n;
    int64_t count;
  } cases[] = {
      {0, 512, 512}, {777, 1000, 1000}, {size - 50, 1000, 50}, {size, 10, 0}, {size + 4096, 10, 0},
  };
  for (const char* path : {"//dev//sdz", "plain"}) {
    const std::string real = path[0] == '/' ? path : dir.file("plain.bin");
    HdPtr h(HD_OpenFile(real.c_str(), 1, 0));
    ASSERT_TRUE(h);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(path) + " at " + std::to_string(c.at));
      Bytes b(c.n);
      ASSERT_EQ(hd_read_at(h.get(), c.at, b.data(), c.n), c.count);
      b.resize(static_cast<size_t>(c.count));
      // expect() must not be called for the case at size + 4096: even with a count of 0 it would
      // form iterators beyond the end of content.
      if (c.count > 0) {
        EXPECT_EQ(b, expect(c.at, static_cast<uint64_t>(c.count)));
      }
      Bytes e(c.n);
      // A short count is a refusal: 50 of 1000 bytes gives false, 512 of 512 gives true.
      EXPECT_EQ(hd_read_exact(h.get(), c.at, e.data(), c.n), c.count == static_cast<int64_t>(c.n));
    }
    unsigned char one = 0;
    EXPECT_EQ(hd_read_at(h.get(), uint64_t{1} << 63, &one, 1), -1);  // past any seek
    EXPECT_EQ(hd_read_at(nullptr, 0, &one, 1), -1);
  }
  // A failed read is -1 (and no exact read), never a count, on both kinds of path.
  for (const char* path : {"//dev//sdz", "plain"}) {
    SCOPED_TRACE(path);
    runtime::Hooks fail;
    fail.path_map["//dev//sdz"] = image;
    fail.fail_read_at = 1;
    // Installed anew in each pass, so the first read fails for the second path as well.
    runtime::install_hooks(fail);
    // The temporary string behind c_str() lives until the end of this full expression, which is
    // long enough for the open.
    HdPtr h(HD_OpenFile(path[0] == '/' ? path : dir.file("plain.bin").c_str(), 1, 0));
    ASSERT_TRUE(h);
    Bytes b(100);
    EXPECT_EQ(hd_read_at(h.get(), 1000, b.data(), 100), -1);
    EXPECT_TRUE(hd_read_exact(h.get(), 1000, b.data(), 100));  // the next call is not failed
  }
}

// The positioned read makes no seek (a seek fault cannot reach it) and leaves the handle
// where it stood: the sequential reads that follow go on from there, on both kinds of path.
TEST_F(RawDevice, PositionedReadsLeaveTheHandleWhereItStood) {
  writers::write_file(dir.file("plain.bin"), content);
  for (const char* path : {"//dev//sdz", "plain"}) {
    SCOPED_TRACE(path);
    runtime::Hooks h;
    h.path_map["//dev//sdz"] = image;
    h.strict_sectors = true;
    h.fail_seek_at = 2;  // the one seek below is the first
    runtime::install_hooks(h);
    HdPtr f(HD_OpenFile(path[0] == '/' ? path : dir.file("plain.bin").c_str(), 1, 0));
    ASSERT_TRUE(f);
    ASSERT_EQ(HD_FileSeek(f.get(), 1536, 0, nullptr), 0);
    EXPECT_EQ(read(f.get(), 512), expect(1536, 512));
    for (uint64_t at : {0ull, 777ull, 100000ull}) {
      Bytes b(1000);
      ASSERT_EQ(hd_read_at(f.get(), at, b.data(), b.size()), 1000);
      EXPECT_EQ(b, expect(at, 1000));
    }
    // The sector state is checked only where the handle has one; the read that follows checks the
    // position for both kinds.
    if (f->sector) {
      EXPECT_EQ(f->sector->logical_pos, 2048u);
      EXPECT_EQ(f->sector->aligned_pos, 2048u);
    }
    EXPECT_EQ(read(f.get(), 512), expect(2048, 512));
    // Together with the fault set on a second seek, this shows that the three positioned reads did
    // not seek and restore behind the caller's back.
    EXPECT_EQ(runtime::counts().seeks, 1u);
    EXPECT_EQ(runtime::counts().misaligned, 0u);
  }
}

// The bytes of one in-memory source, as an image's disk is served.
class MemorySource : public runtime::Source {
 public:
  explicit MemorySource(const Bytes& b) : bytes_(b) {}
  uint64_t size() const override { return bytes_.size(); }
  long long read_at(uint64_t off, void* buf, size_t n) override {
    // This test has to come first: past the end, the unsigned subtraction below would wrap to a
    // huge length.
    if (off >= bytes_.size()) return 0;
    n = std::min<size_t>(n, bytes_.size() - off);
    std::memcpy(buf, bytes_.data() + off, n);
    return static_cast<long long>(n);
  }

 private:
  // A copy that nothing changes after construction, so several threads can read it without a lock.
  Bytes bytes_;
};

// Threads sharing one handle for positioned reads each get their own bytes: a plain file,
// a raw device (unaligned reads included) and a disk inside an image.
TEST_F(RawDevice, ThreadsShareOneHandleForPositionedReads) {
  writers::write_file(dir.file("plain.bin"), content);
  const std::string source_disk = std::string(runtime::kSourcePrefix) + "shared/1";
  // Only the bare name, with nothing after it, yields a source; a longer path gets null.
  runtime::register_source(source_disk, [this](std::string_view rest) -> std::shared_ptr<runtime::Source> {
    return rest.empty() ? std::make_shared<MemorySource>(content) : nullptr;
  });
  for (const std::string& path : {std::string("//dev//sdz"), dir.file("plain.bin"), source_disk}) {
    SCOPED_TRACE(path);
    HdPtr h(HD_OpenFile(path.c_str(), 1, 0));
    ASSERT_TRUE(h);
    // One int per thread, so no two threads write the same element and no lock is needed. The
    // counts are compared after the joins.
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        Bytes b(5000);
        for (uint64_t k = 0; k < 200; ++k) {
          // The modulus of 200000 - 5000 = 195000 and a length of at most 5000 keep each read
          // inside the content. Thread 3 at k = 199 gets 348466 % 195000 = 153466 and n = 1073.
          const uint64_t at = (k * 997 + static_cast<uint64_t>(t) * 50021) % (content.size() - b.size());
          const uint64_t n = 1 + (k * 131 + static_cast<uint64_t>(t)) % b.size();
          if (!hd_read_exact(h.get(), at, b.data(), n) ||
              !std::equal(b.begin(), b.begin() + static_cast<long>(n), content.begin() + static_cast<long>(at)))
            ++wrong[static_cast<size_t>(t)];
        }
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
  }
  // The registered lambda refers to this fixture, so it must not outlive the test.
  runtime::unregister_source(source_disk);
  EXPECT_EQ(runtime::counts().misaligned, 0u);
}

}  // namespace
}  // namespace volrec
