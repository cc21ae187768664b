/*
 * Checks the result and last error of VOLREC_CheckIndex on disk folders that the writers build in
 * a temporary directory. All tests but the last go through check_index, which clears the last
 * error before the call, so that a code left by an earlier one cannot pass for its own. The cases
 * cover how the path names the folder, which states of the two index copies still pass, and a disk
 * whose index files must not be opened.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/last_error.h"
#include "runtime/hooks.h"
#include "writers/disk_info_builder.h"
#include "support/fs.h"
#include "writers/moro_index_builder.h"
#include "writers/saba_index_builder.h"
#include "volrec/volrec.h"

namespace volrec {
namespace {

// File 0 goes into the ring and file 2 into channel 1's entry, so a written index has a recording
// in both places.
writers::IndexPlan one_file_index() {
  writers::IndexPlan spec;
  spec.file_count = 4;
  spec.place_ring(0, {writers::file(0, 1, {writers::seg(1, 100, 200)})});
  spec.entries[1] = writers::file(2, 1, {writers::seg(1, 300, 400)});
  return spec;
}

// Calls VOLREC_CheckIndex with a cleared last error and returns {result, last error}.
std::pair<int, uint32_t> check_index(const char* path) {
  set_last_error(0);
  const int r = VOLREC_CheckIndex(path);
  return {r, VOLREC_GetLastError()};
}

TEST(CheckIndexApi, AnyPathInsideTheFolderChecksTheFolder) {
  test::TempDir d;
  writers::write_saba_disk(d.path(), one_file_index());
  // Only the part before the last slash has to exist: /x is never created, yet the check succeeds.
  for (const std::string tail : {"//index00.bin", "/", "//ch01_00000000002000001.mp4", "/x"}) {
    SCOPED_TRACE(tail);
    EXPECT_EQ(check_index((d.path() + tail).c_str()), std::make_pair(1, 0u));
  }
  // The folder itself, without a slash after it, names its parent.
  EXPECT_EQ(check_index(d.path().c_str()).second, uint32_t{VOLREC_ERR_PATH});
}

TEST(CheckIndexApi, ArgumentErrors) {
  EXPECT_EQ(check_index(nullptr), std::make_pair(0, uint32_t{VOLREC_ERR_PATH}));
  EXPECT_EQ(check_index("index00.bin"), std::make_pair(0, uint32_t{VOLREC_ERR_ARGUMENT}));
  EXPECT_EQ(check_index("/index00.bin"), std::make_pair(0, uint32_t{VOLREC_ERR_PATH}));

  // 100 characters are accepted, 101 are not.
  test::TempDir d;
  writers::write_saba_disk(d.path(), one_file_index());
  std::string path = d.path() + "//";
  ASSERT_LT(path.size(), 100u);
  // Fills up to exactly 100: a 30-character start gets 70 letters. The assertion above keeps the
  // unsigned subtraction from wrapping. The file named need not exist, so only the length tells
  // the two calls apart.
  path += std::string(100 - path.size(), 'f');
  EXPECT_EQ(check_index(path.c_str()), std::make_pair(1, 0u));
  path += "f";
  EXPECT_EQ(check_index(path.c_str()), std::make_pair(0, uint32_t{VOLREC_ERR_PATH}));
}

TEST(CheckIndexApi, LayoutsAndTheirFailures) {
  struct Case {
    const char* what;
    void (*make)(const std::string& folder);
    int result;
    uint32_t error;
  } cases[] = {
      {"saba, both sound", [](const std::string& f) { writers::write_saba_disk(f, one_file_index()); },
       1, 0},
      {"moro, both sound", [](const std::string& f) { writers::write_moro_disk(f, one_file_index()); },
       1, 0},
      {"saba, only index01.bin sound",
       [](const std::string& f) {
         writers::write_saba_disk(f, one_file_index());
         // Spoils one byte of the first copy; the second alone is enough for result 1.
         test::set_byte(f + "/index00.bin", 1279, 9);
       },
       1, 0},
      {"saba, neither sound",
       [](const std::string& f) {
         writers::write_saba_disk(f, one_file_index());
         // The extra byte spoils this copy by its length, the changed byte below spoils the other
         // by its content.
         writers::append_file(f + "/index00.bin", {0});
         test::set_byte(f + "/index01.bin", 1279, 9);
       },
       0, VOLREC_ERR_CHECK},
      {"moro disk holding Saba files",
       [](const std::string& f) {
         writers::IndexPlan spec = one_file_index();
         // Version 1 with files in the Saba form is a failed check, while the number 7 in the next
         // case is refused as a version.
         spec.version = 1;
         writers::write_saba_disk(f, spec);
       },
       0, VOLREC_ERR_CHECK},
      {"version 7",
       [](const std::string& f) {
         writers::IndexPlan spec = one_file_index();
         spec.version = 7;
         writers::write_saba_disk(f, spec);
       },
       0, VOLREC_ERR_VERSION},
      // A missing index00.bin cannot give the layout; the sound index01.bin gives it.
      {"marker without index00.bin",
       [](const std::string& f) { writers::write_saba_disk(f, one_file_index(), false, true); }, 1,
       0},
      {"marker without index files", [](const std::string& f) { writers::write_marker(f); }, 0,
       VOLREC_ERR_OPEN},
      {"index00.bin of 11 bytes",
       [](const std::string& f) {
         writers::write_marker(f);
         writers::write_file(f + "/index00.bin", writers::Bytes(11, 0));
       },
       0, VOLREC_ERR_READ},
      {"not a recorder disk", [](const std::string&) {}, 0, VOLREC_ERR_PATH},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir d;
    // A fresh folder for each case keeps the files of one layout from deciding the next.
    c.make(d.path());
    EXPECT_EQ(check_index((d.path() + "//index00.bin").c_str()), std::make_pair(c.result, c.error));
  }
}

TEST(CheckIndexApi, V20DiskIsNotChecked) {
  test::TempDir d;
  writers::write_disk_info_folder(d.path(), writers::DiskInfoFields{});
  std::vector<std::string> opened;
  runtime::Hooks h;
  // Collects the paths handed to the hook; opened is declared before the hooks, so it outlives
  // them.
  h.on_open = [&](const char* p, unsigned) { opened.emplace_back(p); };
  runtime::ScopedHooks scoped(h);
  EXPECT_EQ(check_index((d.path() + "/").c_str()), std::make_pair(1, 0u));
  for (const auto& p : opened) EXPECT_EQ(p.find("index"), std::string::npos) << p;
}

TEST(CheckIndexApi, SuccessLeavesAnEarlierCodeInPlace) {
  test::TempDir d;
  writers::write_saba_disk(d.path(), one_file_index());
  // Calls the API directly, as check_index would clear the code between the two calls whose joint
  // effect is tested.
  set_last_error(0);
  EXPECT_EQ(VOLREC_CheckIndex("no-slash"), 0);
  EXPECT_EQ(VOLREC_CheckIndex((d.path() + "/").c_str()), 1);
  EXPECT_EQ(VOLREC_GetLastError(), uint32_t{VOLREC_ERR_ARGUMENT});
}

}  // namespace
}  // namespace volrec
