// Text that goes into the report page: escaped for HTML (disk names and log fields come from
// the disk and may hold anything) and numbers written for people.
#pragma once

#include <cstdint>
#include <string>

namespace volrec::cli {

// &, <, >, " and ' as entities; bytes below 0x20 as U+FFFD so the page stays well formed.
std::string html_escape(const std::string& s);
// A coordinate with one decimal, as the timeline's drawing takes it.
std::string svg_number(double v);
// "1,048,576" for people.
std::string grouped(uint64_t n);

}  // namespace volrec::cli
