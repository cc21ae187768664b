/*
 * Turns JSON rows or a single record into the text the user sees. Lists go through render_rows(),
 * which picks each column's member out of a row; records go through render_record(). Both CSV
 * forms pass values through text_of() and then csv_field(), so quoting is done in one place.
 */
#include "report.h"

#include <algorithm>

namespace volrec::cli {

std::string text_of(const nlohmann::json& v) {
  if (v.is_null()) return "";
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

// Quotes only where needed and doubles inner quotes: a,b becomes "a,b" and a"b becomes "a""b".
std::string csv_field(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

std::string render_rows(Format format, const std::vector<Column>& columns,
                        const nlohmann::json& rows) {
  if (format == Format::Json) return rows.dump(2) + "\n";
  std::string out;
  if (format == Format::Csv) {
    for (size_t c = 0; c < columns.size(); ++c) {
      if (c) out += ',';
      out += csv_field(columns[c].key);
    }
    out += "\n";
    for (const auto& row : rows) {
      for (size_t c = 0; c < columns.size(); ++c) {
        if (c) out += ',';
        // A member the row lacks counts as null and so gives an empty field, which keeps the
        // columns in step.
        out += csv_field(text_of(row.value(columns[c].key, nlohmann::json())));
      }
      out += "\n";
    }
    return out;
  }
  const bool heading = std::any_of(columns.begin(), columns.end(),
                                   [](const Column& c) { return !c.title.empty(); });
  std::vector<std::vector<std::string>> cells;
  if (heading) {
    cells.emplace_back();
    for (const auto& c : columns) cells.back().push_back(c.title);
  }
  for (const auto& row : rows) {
    cells.emplace_back();
    for (const auto& c : columns) cells.back().push_back(text_of(row.value(c.key, nlohmann::json())));
  }
  // Widths count bytes and include the heading. In a column 6 wide, "ab" is followed by 6 - 2 + 2
  // = 6 spaces.
  std::vector<size_t> width(columns.size(), 0);
  for (const auto& line : cells)
    for (size_t c = 0; c < line.size(); ++c) width[c] = std::max(width[c], line[c].size());
  for (const auto& line : cells) {
    std::string l;
    for (size_t c = 0; c < line.size(); ++c) {
      l += line[c];
      if (c + 1 < line.size()) l += std::string(width[c] - line[c].size() + 2, ' ');
    }
    while (!l.empty() && l.back() == ' ') l.pop_back();
    out += l + "\n";
  }
  return out;
}

namespace {

// Joins the path to each leaf with dots: {"a":{"b":[5,7]}} gives a.b.0,5 and a.b.1,7. An empty
// object or array gives no line.
void flatten(const nlohmann::json& v, const std::string& prefix, std::string& out) {
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it)
      flatten(it.value(), prefix.empty() ? it.key() : prefix + "." + it.key(), out);
  } else if (v.is_array()) {
    for (size_t i = 0; i < v.size(); ++i) flatten(v[i], prefix + "." + std::to_string(i), out);
  } else {
    out += csv_field(prefix) + "," + csv_field(text_of(v)) + "\n";
  }
}

}  // namespace

std::string render_record(Format format, const nlohmann::json& record, const std::string& text) {
  if (format == Format::Json) return record.dump(2) + "\n";
  if (format == Format::Csv) {
    std::string out = "key,value\n";
    flatten(record, "", out);
    return out;
  }
  return text;
}

}  // namespace volrec::cli
