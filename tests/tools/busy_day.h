// A report record of one busy day for the timeline drawing: one channel recorded in
// `recordings` pieces of 15 s every 17 s from midnight (the last still being recorded, the
// eleventh recovered, the twenty-first damaged) and a log entry of each major type in turn
// every minute. For the drawing's test and its benchmark.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "iso_time.h"

namespace volrec::test {

inline nlohmann::json busy_day_report(int recordings) {
  using nlohmann::json;
  const long long t0 = cli::seconds_of(TIME_PARA{2010, 6, 15, 0, 0, 0});
  json recs = json::array();
  for (int i = 0; i < recordings; ++i) {
    const long long a = t0 + i * 17LL, b = a + 15;
    recs.push_back({{"name", "d//ch01_" + std::to_string(i)},
                    {"start", "s"},
                    {"end", "e"},
                    {"start_seconds", a},
                    {"end_seconds", b},
                    {"type", i % 3},
                    {"being_recorded", i == recordings - 1},
                    {"recovered", i == 10},
                    {"read", {{"complete", i != 20}}}});
  }
  json entries = json::array();
  for (int m = 0; m < 1440; ++m) {
    const TIME_PARA t{2010, 6, 15, m / 60, m % 60, 0};
    entries.push_back({{"time", cli::format_iso_time(t)}, {"major", 1 + m % 4}, {"major_name", "x"}});
  }
  return {{"window", {{"from_seconds", t0}, {"to_seconds", t0 + 86400}}},
          {"disks",
           {{{"disk", "d<&>"},
             {"channels", {{{"channel", 1}, {"recordings", recs}, {"gaps", json::array()}}}},
             {"log", {{"entries", entries}}}}}}};
}

}  // namespace volrec::test
