// The report's page: one self-contained HTML file (inline CSS and SVG, thumbnails beside it,
// nothing from the network, no script) that prints on A4.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace volrec::cli {

std::string report_html(const nlohmann::json& report);

}  // namespace volrec::cli
