// Runs a search to completion and takes every result off its list.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search/find_file.h"

namespace volrec::test {

inline std::vector<_FileList> run_search(CFindFile& s, const std::string& folder, int channel,
                                         int type, const TIME_PARA* start = nullptr,
                                         const TIME_PARA* stop = nullptr, int* rc = nullptr) {
  const int r = s.FindVideoFile(folder.c_str(), channel, type, start, stop);
  if (rc) *rc = r;
  std::vector<_FileList> out;
  _FileList n;
  while (s.FindNextFileInfo(&n) == 0) out.push_back(n);
  EXPECT_EQ(out.size(), s.result_count());
  return out;
}

}  // namespace volrec::test
