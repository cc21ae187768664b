// The report's timeline: one inline SVG across the report's window, a lane per channel of
// each disk with a bar per recording coloured by its record type, the gaps shaded, the
// recording in progress marked, recovered footage hatched, and the event log as ticks
// coloured by major type on the same axis.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace volrec::cli {

struct AxisTick {
  long long at;       // seconds
  std::string label;  // as wide as the step needs: "12:00:05", "12:00", "06-15", "2010-06", "2010"
};

// Ticks at a calendar step chosen so that about `wanted` of them fall inside [from, to]:
// seconds and minutes up to months and years.
std::vector<AxisTick> axis_ticks(long long from, long long to, int wanted);

// The SVG element for a report record (collect_report's form).
std::string timeline_svg(const nlohmann::json& report);

// Fill colours, by record type byte and by log major type, for the drawing and its legend.
std::string record_type_colour(int type);
std::string log_major_colour(int major);

}  // namespace volrec::cli
