// What stretches of a window a channel's recordings cover, and the gaps between them. Times
// are the recorder's readings counted in seconds (seconds_of), so no zone is involved.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace volrec::cli {

struct Span {
  long long from = 0, to = 0;  // seconds, from <= to
};

// The parts of window that no span covers, in time order. Spans may overlap, touch, lie
// partly outside the window or come in any order; a span that ends at second t and one that
// starts at t leave no gap. A window that no span touches is one gap, the whole window.
std::vector<Span> coverage_gaps(std::vector<Span> covered, const Span& window);

// {"from": ISO, "to": ISO, "seconds": n} per gap.
nlohmann::json gaps_json(const std::vector<Span>& gaps);
// "gap 2010-06-15T12:00:30 .. 2010-06-15T12:10:00 (570 s, nothing recorded)" per gap, one a line.
std::string gaps_text(const std::vector<Span>& gaps);

// The reading of a seconds count (the inverse of seconds_of), ISO 8601 without a zone.
std::string iso_of_seconds(long long seconds);

}  // namespace volrec::cli
