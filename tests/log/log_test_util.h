// Shared pieces of the log-search tests: times, running one search object, taking its results.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/last_error.h"
#include "core/time.h"
#include "log/find_log.h"
#include "volrec/volrec.h"

namespace volrec::test {

inline TIME_PARA tp(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return TIME_PARA{y, mo, d, h, mi, s};
}
// The seconds count the recorder stores for a UTC clock reading.
inline uint32_t secs(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  const TIME_PARA t = tp(y, mo, d, h, mi, s);
  return static_cast<uint32_t>(g_TimeparaToTimet(&t));
}

// The user name of the n-th made-up entry, "e0", "e1", ... Appended rather than written
// `"e" + std::to_string(n)`, which GCC 12 at -O3 takes for an overlapping copy.
inline std::string entry_name(const char* prefix, uint64_t n) {
  return std::string(prefix).append(std::to_string(n));
}

// A day in the middle of the recorder's range, and a window around it.
inline const uint32_t kDay = secs(2012, 3, 4, 10, 0, 0);

struct SearchRun {
  int rc = 0;
  uint32_t error = 0;  // the last error after the search (0 before it)
  std::vector<DVRLOG> logs;
};

// Runs one search on a fresh object and drains its results.
template <class Search>
SearchRun run_search(const std::string& path, char mode, unsigned major = 0, unsigned minor = 0,
                     TIME_PARA start = tp(2000, 1, 1), TIME_PARA end = tp(2037, 12, 31, 23, 59, 59)) {
  Search search;
  SearchRun r;
  set_last_error(0);
  r.rc = search.FindVideoLog(path.c_str(), mode, major, minor, &start, &end);
  r.error = last_error();
  DVRLOG log;
  while (search.FindNextLog(&log) == 0) r.logs.push_back(log);
  return r;
}

inline std::string name_of(const DVRLOG& l) {
  const char* n = l.local_name[0] ? l.local_name : l.remote_name;
  return std::string(n, strnlen(n, 16));
}

inline std::vector<std::string> names(const SearchRun& r) {
  std::vector<std::string> out;
  for (const auto& l : r.logs) out.push_back(name_of(l));
  return out;
}

}  // namespace volrec::test
