/*
 * Checks how an engine hands out, looks up and frees numbered search handles, using small disks
 * written into temporary folders. CreateFindFileHandle picks the search object that fits the
 * disk's layout and returns its slot number, GetFindFileObject turns that number back into the
 * object or null, and DeleteFindFileHandle makes the slot free again. Refusals return -1 and may
 * leave a last error or a debug line, so the last error is cleared ahead of the calls whose error
 * is compared.
 */
#include "search/find_file_engine.h"

#include <gtest/gtest.h>

#include <string>

#include "core/last_error.h"
#include "support/debug_capture.h"
#include "support/fs.h"
#include "writers/moro_index_builder.h"
#include "writers/saba_index_builder.h"

namespace volrec {
namespace {

// Creating a handle needs a disk that can be recognised, not recordings, so no files are placed in
// the plan.
writers::IndexPlan tiny_index() {
  writers::IndexPlan spec;
  spec.file_count = 2;
  return spec;
}

TEST(FindFileEngine, BuildsTheSearchOfTheDisksLayout) {
  test::TempDir saba, moro;
  writers::write_saba_disk(saba.path(), tiny_index());
  writers::write_moro_disk(moro.path(), tiny_index());
  CFindFileEngine engine;
  const int a = engine.CreateFindFileHandle(saba.path().c_str());
  const int b = engine.CreateFindFileHandle(moro.path().c_str());
  ASSERT_EQ(a, 0);
  ASSERT_EQ(b, 1);
  EXPECT_EQ(engine.GetFindFileObject(a)->layout(), 2);
  EXPECT_EQ(engine.GetFindFileObject(b)->layout(), 1);
  // Slot 2 is in range but empty, while -1 and 128 lie just outside 0 to 127; all three give null.
  EXPECT_EQ(engine.GetFindFileObject(2), nullptr);
  EXPECT_EQ(engine.GetFindFileObject(-1), nullptr);
  EXPECT_EQ(engine.GetFindFileObject(128), nullptr);
}

TEST(FindFileEngine, RefusesWhatIsNotASearchableDisk) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*make)(const std::string& folder);
    uint32_t error;  // 0: none set
    const char* line;
  } cases[] = {
      {"not a recorder disk", [](const std::string&) {}, 14, "is error! when checking dir name\n"},
      {"marker without index00.bin", [](const std::string& f) { writers::write_marker(f); }, 4,
       nullptr},
      {"unknown layout 7",
       [](const std::string& f) {
         writers::IndexPlan spec = tiny_index();
         spec.version = 7;
         writers::write_saba_disk(f, spec);
       },
       0, "mox---The version is error!"},
      {"layout 0",
       [](const std::string& f) {
         writers::IndexPlan spec = tiny_index();
         spec.version = 0;
         writers::write_saba_disk(f, spec);
       },
       0, "mox---The version is error!"},
  };
  CFindFileEngine engine;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir d;
    c.make(d.path());
    // Starts after the disk is written, so only lines from the creation itself are captured.
    test::DebugCapture cap;
    set_last_error(0);
    EXPECT_EQ(engine.CreateFindFileHandle(d.path().c_str()), -1);
    EXPECT_EQ(last_error(), c.error);
    if (c.line) {
      EXPECT_TRUE(cap.contains(c.line));
    }
  }
  // One engine served all the cases, so a slot kept by a failed creation would show here.
  EXPECT_EQ(engine.GetFindFileObject(0), nullptr);
}

TEST(FindFileEngine, HandsOutTheLowestFreeOf128Slots) {
  test::TempDir d;
  writers::write_saba_disk(d.path(), tiny_index());
  CFindFileEngine engine;
  for (int i = 0; i < CFindFileEngine::kMaxHandles; ++i)
    ASSERT_EQ(engine.CreateFindFileHandle(d.path().c_str()), i);
  set_last_error(0);
  EXPECT_EQ(engine.CreateFindFileHandle(d.path().c_str()), -1);
  EXPECT_EQ(last_error(), 7u);

  // Freed in the order 90, 7 but handed out again as 7, 90: the lowest number wins, not the one
  // freed last.
  EXPECT_EQ(engine.DeleteFindFileHandle(90), 0);
  EXPECT_EQ(engine.DeleteFindFileHandle(7), 0);
  EXPECT_EQ(engine.CreateFindFileHandle(d.path().c_str()), 7);
  EXPECT_EQ(engine.CreateFindFileHandle(d.path().c_str()), 90);

  set_last_error(0);
  EXPECT_EQ(engine.DeleteFindFileHandle(7), 0);
  // The slot is already empty, so a repeated deletion is reported instead of ignored.
  EXPECT_EQ(engine.DeleteFindFileHandle(7), -1);
  EXPECT_EQ(last_error(), 1u);
  EXPECT_EQ(engine.DeleteFindFileHandle(-3), -1);
  EXPECT_EQ(engine.DeleteFindFileHandle(128), -1);
  // The engine's destructor frees the 127 searches still open (the sanitizers see a leak).
}

TEST(FindFileEngine, EveryEngineHasItsOwnSlots) {
  test::TempDir d;
  writers::write_saba_disk(d.path(), tiny_index());
  CFindFileEngine one, two;
  EXPECT_EQ(one.CreateFindFileHandle(d.path().c_str()), 0);
  EXPECT_EQ(two.CreateFindFileHandle(d.path().c_str()), 0);
  // Both searches have the number 0, so this shows that deleting one leaves the other engine's
  // alone.
  EXPECT_EQ(one.DeleteFindFileHandle(0), 0);
  EXPECT_NE(two.GetFindFileObject(0), nullptr);
}

}  // namespace
}  // namespace volrec
