// The report's timeline drawing, in-process: axis labels that stay readable from a minute to
// years of footage, and a drawing of thousands of recordings that keeps one bar each.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "iso_time.h"
#include "svg_timeline.h"
#include "tools/busy_day.h"

namespace volrec::cli {
namespace {

using nlohmann::json;

long long at(const char* iso) {
  std::string why;
  return seconds_of(*parse_iso_time(iso, &why));
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST(AxisTicks, ReadableFromAMinuteToYears) {
  struct Case {
    const char* from;
    const char* to;
    const char* first_label;  // the first tick's label shows what the step needs
  } cases[] = {
      {"2010-06-15T12:00:00", "2010-06-15T12:01:00", "12:00:00"},
      {"2010-06-15T12:00:07", "2010-06-15T12:20:00", "12:02"},
      {"2010-06-15T12:00:00", "2010-06-16T12:00:00", "12:00"},
      {"2010-06-15T12:00:00", "2010-07-15T00:00:00", "06-17"},  // every second day
      {"2010-06-15T12:00:00", "2011-06-15T00:00:00", "2010-07"},
      {"2010-06-15T12:00:00", "2019-06-15T00:00:00", "2011"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " .. " + c.to);
    const auto ticks = axis_ticks(at(c.from), at(c.to), 10);
    ASSERT_GE(ticks.size(), 3u);
    EXPECT_LE(ticks.size(), 11u);
    EXPECT_EQ(ticks.front().label, c.first_label);
    for (size_t i = 1; i < ticks.size(); ++i) {
      EXPECT_GT(ticks[i].at, ticks[i - 1].at);
      EXPECT_NE(ticks[i].label, ticks[i - 1].label);  // no two ticks read alike
    }
    EXPECT_GE(ticks.front().at, at(c.from));
    EXPECT_LE(ticks.back().at, at(c.to));
  }
  // Month and year ticks fall on the first of the month, whatever the months' lengths.
  for (const auto& t : axis_ticks(at("2011-01-20T00:00:00"), at("2011-12-01T00:00:00"), 10))
    EXPECT_EQ(t.label.size(), 7u) << t.label;
  EXPECT_TRUE(axis_ticks(5, 5, 10).empty());
}

// A day of one channel recorded in 5,000 pieces, a log entry every minute, and a recording in
// progress: one bar per recording, every bar inside the lane (the time it takes is
// bench_report's).
TEST(TimelineSvg, FiveThousandRecordings) {
  const json report = test::busy_day_report(5000);
  const std::string svg = timeline_svg(report);
  EXPECT_EQ(count(svg, "<g class=\"lane\""), 1u);
  EXPECT_EQ(count(svg, "<rect class=\"rec "), 5000u);
  EXPECT_EQ(count(svg, "<line class=\"tick "), 1440u);
  EXPECT_EQ(count(svg, "in-progress-mark"), 1u);
  EXPECT_EQ(count(svg, "fill=\"url(#hatch)\""), 1u);
  EXPECT_EQ(count(svg, " damaged\""), 1u);
  EXPECT_NE(svg.find("data-disk=\"d&lt;&amp;&gt;\""), std::string::npos);  // disk names escaped
  EXPECT_LT(svg.size(), 2u << 20);  // a page a browser opens at once
}

}  // namespace
}  // namespace volrec::cli
