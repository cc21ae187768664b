/*
 * Sorts recorded spans by start and sweeps them once across a window, collecting the stretches
 * left bare. The gaps are then rendered as JSON or text, both through one conversion from seconds
 * to a calendar date.
 */
#include "coverage.h"

#include <algorithm>
#include <cstdio>

namespace volrec::cli {

std::vector<Span> coverage_gaps(std::vector<Span> covered, const Span& window) {
  std::sort(covered.begin(), covered.end(),
            [](const Span& a, const Span& b) { return a.from < b.from; });
  std::vector<Span> gaps;
  long long reached = window.from;  // everything before this is covered (or outside)
  // Window 0..100 with spans 10..30 and 20..50: the first yields gap 0..10 and moves reached to
  // 30, the second overlaps and moves it to 50, and the check after the loop adds 50..100.
  for (const Span& s : covered) {
    if (s.to < reached) continue;
    // Spans are sorted by start, so no later one can begin inside the window either.
    if (s.from > window.to) break;
    if (s.from > reached) gaps.push_back({reached, s.from});
    reached = std::max(reached, s.to);
    if (reached >= window.to) break;
  }
  if (reached < window.to) gaps.push_back({reached, window.to});
  return gaps;
}

std::string iso_of_seconds(long long seconds) {
  // Civil date from a day count (proleptic Gregorian), the inverse of seconds_of.
  long long days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  // The day count is rounded down, so rest stays within 0..86399 for negative input too: -1 gives
  // day -1 and rest 86399, which is 23:59:59.
  long long rest = seconds - days * 86400;
  // Days now count from 0000-03-01, which puts a leap day last in its year. Day 0 becomes 719468
  // and comes out as 1970-01-01.
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long doe = days - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char buf[128];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld", year, month, day,
                rest / 3600, rest / 60 % 60, rest % 60);
  return buf;
}

nlohmann::json gaps_json(const std::vector<Span>& gaps) {
  nlohmann::json out = nlohmann::json::array();
  for (const Span& g : gaps)
    out.push_back({{"from", iso_of_seconds(g.from)}, {"to", iso_of_seconds(g.to)}, {"seconds", g.to - g.from}});
  return out;
}

std::string gaps_text(const std::vector<Span>& gaps) {
  std::string out;
  for (const Span& g : gaps) {
    out += "gap " + iso_of_seconds(g.from) + " .. " + iso_of_seconds(g.to) + " (" +
           std::to_string(g.to - g.from) + " s, nothing recorded)\n";
  }
  return out;
}

}  // namespace volrec::cli
