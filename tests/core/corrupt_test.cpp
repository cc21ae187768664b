#include "core/corrupt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/last_error.h"
#include "runtime/hooks.h"
#include "volrec/volrec.h"

namespace volrec {
namespace {

struct InfoLines {
  std::vector<std::string> lines;
  runtime::Hooks hooks(bool info) {
    runtime::Hooks h;
    h.info_lines = info;
    h.debug_sink = [this](const char* line) { lines.emplace_back(line); };
    return h;
  }
};

TEST(CorruptionReport, SetsTheCodeAndNamesTheSiteOnTheInfoLevelOnly) {
  InfoLines seen;
  {
    runtime::ScopedHooks scoped(seen.hooks(true));
    set_last_error(0);
    report_corrupt(VOLREC_ERR_CHECK, "ring beyond its count");
    const unsigned line = __LINE__ - 1;
    EXPECT_EQ(last_error(), VOLREC_ERR_CHECK);
    note_corrupt("key before the area");  // keeps the code as it was
    EXPECT_EQ(last_error(), VOLREC_ERR_CHECK);
    ASSERT_EQ(seen.lines.size(), 2u);
    const std::string site = "corrupt_test.cpp:" + std::to_string(line);
    EXPECT_EQ(seen.lines[0].rfind("[Info]corrupt: ring beyond its count at ", 0), 0u);
    EXPECT_EQ(seen.lines[0].substr(seen.lines[0].size() - site.size()), site);
    EXPECT_EQ(seen.lines[1].rfind("[Info]corrupt: key before the area at ", 0), 0u);
  }
  // A sink that asked for no info lines, as a host's, sees nothing.
  seen.lines.clear();
  {
    runtime::ScopedHooks scoped(seen.hooks(false));
    report_corrupt(VOLREC_ERR_READ, "short");
    EXPECT_EQ(last_error(), VOLREC_ERR_READ);
  }
  EXPECT_TRUE(seen.lines.empty());
  set_last_error(0);  // the process-wide code is left as this binary's other suites expect
}

}  // namespace
}  // namespace volrec
