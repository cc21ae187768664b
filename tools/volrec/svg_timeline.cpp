/*
 * Turns a report record into one SVG string, built front to back by appending text. timeline_svg
 * first collects a lane per channel and the event logs as pointers into the report, then derives
 * the vertical layout from the number of lanes. It then writes the grid and labels, the lanes with
 * their gaps and recordings, and last the log lane. Later elements paint over earlier ones, so
 * this order decides what stays visible. Horizontal places come from x_of, over the same window in
 * seconds, so the axis, bars and log ticks line up.
 */
#include "svg_timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "coverage.h"
#include "html_text.h"
#include "iso_time.h"

namespace volrec::cli {
namespace {

using nlohmann::json;

// Sizes are in viewBox units, not pixels. The left margin holds the lane labels, and the plot
// between the margins is 1000 - 110 - 12 = 878 units wide.
constexpr double kWidth = 1000, kLeft = 110, kRight = 12, kTop = 26;
constexpr double kLane = 22, kLaneGap = 6, kLogLane = 20;
constexpr double kPlot = kWidth - kLeft - kRight;

// Colour-blind-safe hues (Okabe and Ito), one per record type byte; others are grey.
const std::map<int, const char*> kTypeColours = {
    {0, "#999999"}, {1, "#0072B2"}, {2, "#E69F00"}, {3, "#009E73"}, {4, "#CC79A7"},
    {5, "#56B4E9"}, {6, "#D55E00"}, {7, "#F0E442"}, {8, "#000000"}};
const std::map<int, const char*> kMajorColours = {
    {1, "#D55E00"}, {2, "#CC79A7"}, {3, "#0072B2"}, {4, "#009E73"}};

constexpr long long kMinute = 60, kHour = 3600, kDay = 86400;
// Steps below a month are fixed lengths; months and years follow the calendar.
struct Step {
  // Calendar steps use this length only to choose a step; their ticks are placed by months.
  long long seconds;  // length, or the typical length for calendar steps
  int months;         // 0 for fixed steps
};
// Must stay in ascending order: axis_ticks takes the first step that is long enough, and falls
// back to the last one.
const Step kSteps[] = {{1, 0},          {2, 0},          {5, 0},          {10, 0},
                       {15, 0},         {30, 0},         {kMinute, 0},    {2 * kMinute, 0},
                       {5 * kMinute, 0}, {10 * kMinute, 0}, {15 * kMinute, 0}, {30 * kMinute, 0},
                       {kHour, 0},      {2 * kHour, 0},  {3 * kHour, 0},  {6 * kHour, 0},
                       {12 * kHour, 0}, {kDay, 0},       {2 * kDay, 0},   {7 * kDay, 0},
                       {14 * kDay, 0},  {30 * kDay, 1},  {61 * kDay, 2},  {91 * kDay, 3},
                       {182 * kDay, 6}, {365 * kDay, 12}, {730 * kDay, 24}, {1826 * kDay, 60}};

// Lets callers count months on without carrying the year: month 14 of 2010 becomes February 2011.
// The month must be at least 1.
long long month_start(int year, int month) {  // month may run past 12
  year += (month - 1) / 12;
  month = (month - 1) % 12 + 1;
  TIME_PARA t{year, month, 1, 0, 0, 0};
  return seconds_of(t);
}

// Cuts the label out of the fixed-width ISO text by position. The month tests come first because
// calendar steps are also longer than a day and would otherwise get a month-and-day label.
std::string label_for(long long at, const Step& s) {
  const std::string iso = iso_of_seconds(at);  // YYYY-MM-DDThh:mm:ss
  if (s.months >= 12) return iso.substr(0, 4);
  if (s.months > 0) return iso.substr(0, 7);
  if (s.seconds >= kDay) return iso.substr(5, 5);
  if (s.seconds >= kMinute) return iso.substr(11, 5);
  return iso.substr(11, 8);
}

// Maps a time linearly onto the plot; the middle of the window lands at 110 + 439 = 549. The span
// is at least 1, so an empty window cannot divide by zero. Nothing is clamped here: a time outside
// the window gives a place outside the plot.
double x_of(long long t, long long from, long long to) {
  const double span = static_cast<double>(std::max<long long>(1, to - from));
  return kLeft + (static_cast<double>(t - from) / span) * kPlot;
}

// Starts with a space so that calls can be chained. Only the value is escaped, so the name must be
// a plain literal.
std::string attr(const std::string& name, const std::string& value) {
  return " " + name + "=\"" + html_escape(value) + "\"";
}

// Leaves the tag open: the caller ends it with "/>" or with ">", a title and "</rect>".
std::string rect(double x, double y, double w, double h, const std::string& cls,
                 const std::string& fill = "") {
  std::string s = "<rect" + attr("class", cls) + attr("x", svg_number(x)) + attr("y", svg_number(y)) +
                  attr("width", svg_number(w)) + attr("height", svg_number(h));
  if (!fill.empty()) s += attr("fill", fill);
  return s;
}

}  // namespace

std::string record_type_colour(int type) {
  auto it = kTypeColours.find(type);
  return it != kTypeColours.end() ? it->second : "#777777";
}

std::string log_major_colour(int major) {
  auto it = kMajorColours.find(major);
  return it != kMajorColours.end() ? it->second : "#777777";
}

// The division drops the remainder, so up to wanted + 1 ticks can appear. For one day and 10
// wanted, 2 hours would give 12 intervals, so 3 hours with 8 is chosen, which makes 9 ticks when
// both ends are aligned.
std::vector<AxisTick> axis_ticks(long long from, long long to, int wanted) {
  std::vector<AxisTick> ticks;
  if (to <= from || wanted < 1) return ticks;
  const long long span = to - from;
  const Step* step = &kSteps[std::size(kSteps) - 1];
  for (const Step& s : kSteps)
    if (span / s.seconds <= wanted) {
      step = &s;
      break;
    }
  if (step->months == 0) {
    // Fixed steps are aligned on whole multiples counted from midnight (from a Monday for
    // weeks would not matter here: the label carries the date).
    long long first = (from / step->seconds) * step->seconds;
    // The division above rounds a positive time down, which can fall before the window: with a
    // 15-minute step, 10:07 gives 10:00, and this moves it to 10:15.
    if (first < from) first += step->seconds;
    // The cap bounds the output if the window is so long that even the last step yields too many
    // ticks.
    for (long long t = first; t <= to && ticks.size() < 1000; t += step->seconds)
      ticks.push_back({t, label_for(t, *step)});
    return ticks;
  }
  const std::string iso = iso_of_seconds(from);
  const int year = std::stoi(iso.substr(0, 4));
  const int month = std::stoi(iso.substr(5, 2));
  // The first month boundary at or after from that the step divides.
  int m = month;
  while (month_start(year, m) < from || (m - 1) % step->months != 0) ++m;
  // The year stays fixed while m runs on past 12, and month_start carries the excess. From 10
  // February 2010 with 3-month steps, the search above passes February and March and stops at m =
  // 4, then come 7, 10 and 13, which is January 2011. Steps of several years are therefore counted
  // from January of the starting year.
  for (long long t = month_start(year, m); t <= to && ticks.size() < 1000; m += step->months, t = month_start(year, m))
    ticks.push_back({t, label_for(t, *step)});
  return ticks;
}

std::string timeline_svg(const json& report) {
  const long long from = report["window"]["from_seconds"];
  long long to = report["window"]["to_seconds"];
  // An empty or reversed window is widened to one second, so that axis_ticks still returns ticks.
  if (to <= from) to = from + 1;
  struct Lane {
    std::string label, disk;
    int channel;
    // These point into the report, which must stay unchanged while the lanes are in use.
    const json* recordings;
    const json* gaps;
  };
  std::vector<Lane> lanes;
  std::vector<const json*> logs;
  const size_t disks = report["disks"].size();
  for (size_t d = 0; d < disks; ++d) {
    const json& disk = report["disks"][d];
    // Keys read with [] from the constant report must be present; only those tested with contains
    // or read with value may be missing.
    for (const json& ch : disk["channels"]) {
      const bool known = ch["channel"].is_number();
      // A channel without a number is shown as "?" and carries -1 in data-channel.
      const std::string n = known ? std::to_string(ch["channel"].get<int>()) : "?";
      const std::string label = disks > 1 ? "disk " + std::to_string(d + 1) + " ch " + n : "channel " + n;
      lanes.push_back({label, disk["disk"], known ? ch["channel"].get<int>() : -1, &ch["recordings"], &ch["gaps"]});
    }
    if (disk.contains("log")) logs.push_back(&disk["log"]["entries"]);
  }
  // Everything below the lanes hangs on this value. With two lanes it is 26 + 2 * 28 = 82, which
  // puts the log lane at 86, the axis at 112 and the total height at 146.
  const double lanes_bottom = kTop + lanes.size() * (kLane + kLaneGap);
  const double log_top = lanes_bottom + 4;
  const double axis_y = log_top + kLogLane + 6;
  const double height = axis_y + 34;

  std::string s;
  s.reserve(4096 + lanes.size() * 256);
  s += "<svg class=\"timeline\" viewBox=\"0 0 " + svg_number(kWidth) + " " + svg_number(height) +
       "\" role=\"img\" aria-label=\"timeline of the recordings and the event log\">\n";
  // Recovered recordings refer to this pattern by its id, so the id and the url(#hatch) fill below
  // must change together.
  s += "<defs><pattern id=\"hatch\" width=\"5\" height=\"5\" patternUnits=\"userSpaceOnUse\" "
       "patternTransform=\"rotate(45)\"><rect width=\"5\" height=\"5\" fill=\"#ffffff\"/>"
       "<line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"5\" stroke=\"#333\" stroke-width=\"2.5\"/></pattern></defs>\n";

  // The axis: the grid lines under everything, labels below the log lane, the full date of
  // the window's ends at the top so that short labels never leave the day in doubt.
  const auto ticks = axis_ticks(from, to, 10);
  for (const auto& t : ticks) {
    const std::string x = svg_number(x_of(t.at, from, to));
    s += "<line class=\"grid\" x1=\"" + x + "\" x2=\"" + x + "\" y1=\"" + svg_number(kTop - 4) +
         "\" y2=\"" + svg_number(axis_y) + "\"/>";
    s += "<text class=\"tick-label\" x=\"" + x + "\" y=\"" + svg_number(axis_y + 14) +
         "\" text-anchor=\"middle\">" + html_escape(t.label) + "</text>\n";
  }
  s += "<text class=\"axis-end\" x=\"" + svg_number(kLeft) + "\" y=\"12\">" +
       html_escape(iso_of_seconds(from)) + "</text>";
  s += "<text class=\"axis-end\" x=\"" + svg_number(kWidth - kRight) + "\" y=\"12\" text-anchor=\"end\">" +
       html_escape(iso_of_seconds(to)) + "</text>\n";

  for (size_t i = 0; i < lanes.size(); ++i) {
    const Lane& lane = lanes[i];
    const double y = kTop + i * (kLane + kLaneGap);
    s += "<g class=\"lane\"" + attr("data-disk", lane.disk) +
         attr("data-channel", std::to_string(lane.channel)) + ">";
    s += "<text class=\"lane-label\" x=\"" + svg_number(kLeft - 6) + "\" y=\"" +
         svg_number(y + kLane / 2 + 4) + "\" text-anchor=\"end\">" + html_escape(lane.label) + "</text>";
    s += rect(kLeft, y, kPlot, kLane, "lane-bg") + "/>";
    // Gaps go in before the recordings, so a bar that touches one is painted on top. Their ends
    // are not clipped, so they are expected to lie inside the window.
    for (const json& g : *lane.gaps) {
      const double x0 = x_of(g["from_seconds"], from, to), x1 = x_of(g["to_seconds"], from, to);
      s += rect(x0, y, std::max(0.5, x1 - x0), kLane, "gap") + "><title>gap " +
           html_escape(g["from"].get<std::string>() + " .. " + g["to"].get<std::string>()) + "</title></rect>";
    }
    for (const json& r : *lane.recordings) {
      const long long a = r["start_seconds"], b = r["end_seconds"];
      const double x0 = x_of(std::max(a, from), from, to);
      // Clips the bar to the window: a recording from 07:50 to 08:20 in a window that opens at
      // 08:00 is drawn from 08:00. An end before the start counts as no length and still gets the
      // minimum width.
      const double x1 = x_of(std::min(std::max(a, b), to), from, to);
      // A missing type becomes -1, which has no entry in the colour table and so is drawn grey.
      const int type = r.value("type", -1);
      std::string cls = "rec type-" + std::to_string(type);
      if (r.value("being_recorded", false)) cls += " in-progress";
      if (r.value("recovered", false)) cls += " recovered";
      // A read result that does not mention completeness counts as complete.
      if (!r["read"].value("complete", true)) cls += " damaged";
      // Never narrower than a line: 5,000 recordings a day stay visible, and the lane
      // still reads as covered where they follow one another.
      const std::string fill = r.value("recovered", false) ? "url(#hatch)" : record_type_colour(type);
      s += rect(x0, y + 2, std::max(0.6, x1 - x0), kLane - 4, cls, fill) + "><title>" +
           html_escape(r["name"].get<std::string>() + "  " + r["start"].get<std::string>() + " .. " +
                       r["end"].get<std::string>()) +
           "</title></rect>";
      if (r.value("being_recorded", false)) {
        const std::string xe = svg_number(x1);
        // A triangle pointing right from the bar's end, as high as the lane. It reaches 6 units
        // further, which the right margin of 12 can hold even at the window's end.
        s += "<path class=\"in-progress-mark\" d=\"M" + xe + " " + svg_number(y) + " l6 " +
             svg_number(kLane / 2) + " l-6 " + svg_number(kLane / 2) + "z\"><title>still being recorded</title></path>";
      }
    }
    s += "</g>\n";
  }

  s += "<g class=\"log-lane\"><text class=\"lane-label\" x=\"" + svg_number(kLeft - 6) + "\" y=\"" +
       svg_number(log_top + kLogLane / 2 + 4) + "\" text-anchor=\"end\">event log</text>";
  s += rect(kLeft, log_top, kPlot, kLogLane, "lane-bg") + "/>";
  // Entries of all disks share this one lane.
  for (const json* entries : logs) {
    for (const json& e : *entries) {
      std::string why;
      auto t = parse_iso_time(e["time"], &why);
      // An entry whose time cannot be parsed has no place on the axis and is left out; the reason
      // is not kept.
      if (!t) continue;
      const long long at = seconds_of(*t);
      // x_of would place such an entry outside the plot. Both ends of the window are included.
      if (at < from || at > to) continue;
      const std::string x = svg_number(x_of(at, from, to));
      const int major = e["major"];
      s += "<line class=\"tick major-" + std::to_string(major) + "\" x1=\"" + x + "\" x2=\"" + x +
           "\" y1=\"" + svg_number(log_top + 1) + "\" y2=\"" + svg_number(log_top + kLogLane - 1) +
           "\" stroke=\"" + log_major_colour(major) + "\"><title>" +
           html_escape(e["time"].get<std::string>() + " " + e["major_name"].get<std::string>()) +
           "</title></line>";
    }
  }
  s += "</g>\n</svg>\n";
  return s;
}

}  // namespace volrec::cli
