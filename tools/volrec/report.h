// Lists and records in the three output forms: aligned text for people, and --json or --csv
// for programs. The rows are JSON objects; the text and CSV forms show the chosen columns.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli.h"

namespace volrec::cli {

struct Column {
  std::string key;    // member of each row; also the CSV heading
  std::string title;  // heading of the text form (empty: no heading line)
};

// JSON: the array itself. CSV: a heading line of keys, then one line per row. Text: one
// aligned line per row, preceded by a heading line when the columns have titles.
std::string render_rows(Format format, const std::vector<Column>& columns,
                        const nlohmann::json& rows);

// A single record: JSON as is; CSV as key,value lines of its flattened members; text as
// given by the caller.
std::string render_record(Format format, const nlohmann::json& record, const std::string& text);

std::string csv_field(const std::string& s);
std::string text_of(const nlohmann::json& v);

}  // namespace volrec::cli
