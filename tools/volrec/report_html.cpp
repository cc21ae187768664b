/*
 * Turns one finished report record into a complete HTML page, by string concatenation and without
 * touching the disks. report_html writes the frame and calls the section builders in page order;
 * these build tables from head, row and verdict, and each section returns its own closed markup.
 * Text from the record is escaped on its way in by esc or verdict, because row and head paste what
 * they get as raw HTML. The record is const, so a key read with [] must exist, while optional keys
 * go through contains or value with a default.
 */
#include "report_html.h"

#include <set>

#include "html_text.h"
#include "report.h"
#include "svg_timeline.h"

namespace volrec::cli {
namespace {

using nlohmann::json;

// The class names are shared with the markup built below (num, hash, ok, bad, thumb, placeholder,
// key), so rename them in both places. On paper, table-header-group repeats a table's headings on
// each page it runs over, and break-inside keeps a row whole. The raw string ends at the first
// closing parenthesis followed by a double quote, so the CSS must not contain that pair.
const char* const kStyle = R"(
@page { size: A4; margin: 12mm; }
body { font: 10pt/1.35 sans-serif; color: #111; margin: 1.5em; max-width: 190mm; }
h1 { font-size: 16pt; margin: 0 0 .3em; }
h2 { font-size: 13pt; margin: 1.2em 0 .4em; border-bottom: 1px solid #999; }
h3 { font-size: 11pt; margin: 1em 0 .3em; }
table { border-collapse: collapse; width: 100%; margin: .3em 0 .8em; }
th, td { border: 1px solid #bbb; padding: 2px 4px; text-align: left; vertical-align: top; }
table.recordings { font-size: 8.5pt; }
table.recordings td:first-child { word-break: break-all; }
th { background: #eee; }
thead { display: table-header-group; }
tr { break-inside: avoid; page-break-inside: avoid; }
td.num { text-align: right; font-variant-numeric: tabular-nums; }
.hash { font-family: monospace; font-size: 7.5pt; word-break: break-all; }
.problems li { color: #9b1c1c; }
.ok { color: #1d6b2f; }
.bad { color: #9b1c1c; font-weight: bold; }
svg.timeline { width: 100%; height: auto; display: block; }
svg.timeline text { font: 12px sans-serif; fill: #222; }
svg.timeline .axis-end { font-size: 11px; fill: #555; }
svg.timeline .lane-bg { fill: #f1f1f1; }
svg.timeline .gap { fill: #f6d5d5; }
svg.timeline .grid { stroke: #ccc; stroke-width: .5; }
svg.timeline .tick { stroke-width: 1.2; }
svg.timeline .in-progress { stroke: #000; stroke-width: 1; stroke-dasharray: 2 1; }
svg.timeline .in-progress-mark { fill: #000; }
svg.timeline .damaged { stroke: #9b1c1c; stroke-width: 1.5; }
.legend span.key { display: inline-block; width: 1em; height: .8em; margin: 0 .2em 0 .8em; vertical-align: middle; }
img.thumb { width: 96px; height: auto; display: inline-block; margin: 1px; border: 1px solid #888; }
.placeholder { display: inline-block; width: 96px; height: 54px; border: 1px dashed #9b1c1c; color: #9b1c1c; font-size: 7pt; text-align: center; overflow: hidden; }
.section { break-before: auto; }
@media print { body { margin: 0; max-width: none; } h2 { break-after: avoid; } }
)";

// Callers pass a null json for absent optional keys, so text_of has to accept null as well as
// strings and numbers.
std::string esc(const json& v) { return html_escape(text_of(v)); }

// Cells must already be HTML, since they hold spans, line breaks and images; plain text has to
// pass through esc first. The numeric set holds zero-based column positions, so adding or moving a
// column means changing the set at the call too.
std::string row(const std::vector<std::string>& cells, const std::set<size_t>& numeric = {}) {
  std::string s = "<tr>";
  for (size_t i = 0; i < cells.size(); ++i)
    s += std::string(numeric.count(i) ? "<td class=\"num\">" : "<td>") + cells[i] + "</td>";
  return s + "</tr>\n";
}

// Leaves the table and its tbody open: the caller appends its rows and must then close both.
// Titles and the class go in unescaped, so pass only fixed text.
std::string head(const std::vector<std::string>& titles, const std::string& cls = "") {
  std::string s = cls.empty() ? "<table><thead><tr>" : "<table class=\"" + cls + "\"><thead><tr>";
  for (const auto& t : titles) s += "<th>" + t + "</th>";
  return s + "</tr></thead><tbody>\n";
}

// Escapes the text itself, so give it plain text; markup or text already through esc would show up
// as literal entities.
std::string verdict(bool ok, const std::string& text) {
  return std::string("<span class=\"") + (ok ? "ok" : "bad") + "\">" + html_escape(text) + "</span>";
}

// Builds the fact table first and the table of sources after it. A fact whose key is absent gets
// no row, except the index check, which then shows as failed with an empty verdict.
std::string disk_section(const json& d, size_t n) {
  std::string s = "<h3>Disk " + std::to_string(n) + ": " + esc(d["disk"]) + "</h3>\n";
  s += head({"fact", "value"});
  s += row({"path", esc(d["path"])});
  s += row({"layout", esc(d["layout"]["name"]) + " (" + esc(d["layout"]["number"]) + "), " + esc(d["form"])});
  // A ready-made size text wins over the plain byte count.
  s += row({"size", d.contains("size_of") ? esc(d["size_of"]) : grouped(d.value("size", uint64_t{0})) + " bytes"});
  if (d.contains("image")) {
    const json& im = d["image"];
    std::string text = esc(im.value("image", json())) + " (" + esc(im.value("format", json())) + ", disk " +
                       esc(im.value("disk_number", json())) + ")";
    if (im.value("partition", json()).is_string()) text += "<br>partition " + esc(im["partition"]);
    // A named copy is needed here: items() only refers to its object, so calling it on the
    // temporary from value() would leave the loop reading a destroyed json.
    const json hashes = im.value("stored_hashes", json::object());
    for (const auto& [alg, value] : hashes.items())
      text += "<br>stored " + html_escape(alg) + " <span class=\"hash\">" + esc(value) + "</span>";
    // The files read; a long set by its first and last.
    const json segments = im.value("segments", json::array());
    // Up to four segments are listed one by one; five become "first .. last (5)". An empty list
    // takes this branch too, which keeps front() and back() below from being called on an empty
    // array.
    if (segments.size() <= 4) {
      for (const auto& seg : segments) text += "<br>file " + esc(seg);
    } else {
      text += "<br>files " + esc(segments.front()) + " .. " + esc(segments.back()) + " (" +
              std::to_string(segments.size()) + ")";
    }
    s += row({"image", text});
    for (const auto& problem : im.value("problems", json::array()))
      s += row({"image problem", verdict(false, problem.get<std::string>())});
  }
  // A missing flag counts as unreadable. The early return closes the table and skips the remaining
  // keys, so a record for an unreadable disk need not carry sources or an extent.
  if (!d.value("readable", false)) {
    s += row({"readable", verdict(false, "no: " + d.value("error", std::string()))});
    return s + "</tbody></table>\n";
  }
  // Only the exact state "sound" is shown as good; any other state is printed as it stands, in the
  // bad style.
  if (d.contains("index")) {
    std::string copies;
    for (const auto& c : d["index"]["copies"])
      copies += esc(c["file"]) + " " + verdict(c["state"] == "sound", c["state"]) + "<br>";
    s += row({"index copies", copies});
  }
  if (d.contains("disk_info")) {
    // Both copies are read by position, so the array must hold two entries.
    const auto& c = d["disk_info"]["copies"];
    s += row({"disk information", "copy 1 " + verdict(c[0] == "sound", c[0]) + ", copy 2 " + verdict(c[1] == "sound", c[1])});
  }
  if (d.contains("index_database")) {
    std::string copies;
    int k = 1;
    for (const auto& c : d["index_database"]["copies"])
      copies += "copy " + std::to_string(k++) + " " + verdict(c["usable"], c["usable"].get<bool>() ? "usable" : "unusable") + "<br>";
    s += row({"index database copies", copies});
  }
  s += row({"index check", verdict(d.value("sound", false), d.value("verdict", std::string()))});
  if (d.contains("extent")) {
    std::string extent = grouped(d["extent"].value("size", uint64_t{0})) + " bytes";
    for (const auto& p : d["extent"]["past_end"]) extent += "<br>" + verdict(false, p);
    // The good verdict appears only when nothing lies past the end; otherwise the size is followed
    // by one bad line for each such item.
    if (d["extent"]["past_end"].empty()) extent += ": " + verdict(true, "everything the records place is there");
    s += row({"extent", extent});
  }
  if (d.contains("recordings_error")) s += row({"recordings", verdict(false, d["recordings_error"])});
  s += "</tbody></table>\n";
  if (d.contains("sources_note")) s += "<p>" + esc(d["sources_note"]) + ".</p>\n";
  if (!d["sources"].empty()) {
    s += "<p>What was read to compute this report, hashed as it was read:</p>" +
         head({"source", "file", "offset", "bytes", "SHA-256"});
    for (const auto& src : d["sources"]) {
      // The hash may be something other than a string, and the cell then starts empty; a note, if
      // present, fills it or goes on a line below the hash.
      std::string hash = src["sha256"].is_string() ? "<span class=\"hash\">" + esc(src["sha256"]) + "</span>" : "";
      if (src.contains("note")) hash += (hash.empty() ? "" : "<br>") + verdict(false, src["note"]);
      s += row({esc(src["role"]), esc(src["path"]), esc(src.value("offset", json())), grouped(src.value("bytes", uint64_t{0})), hash},
               {2, 3});
    }
    s += "</tbody></table>\n";
  }
  return s;
}

// One picture per thumbnail, labelled with its rounded distance into the recording: an offset_s of
// 12.4 gives "+12 s". An error adds a placeholder after whatever pictures there are, so a cell can
// hold both.
std::string thumbnails_cell(const json& r) {
  std::string s;
  for (const auto& t : r["thumbnails"]) {
    char alt[64];
    std::snprintf(alt, sizeof alt, "+%.0f s", t["offset_s"].get<double>());
    s += "<img class=\"thumb\" src=\"" + esc(t["file"]) + "\" alt=\"" + alt + "\" title=\"" + alt +
         "\" width=\"" + esc(t["width"]) + "\" height=\"" + esc(t["height"]) + "\">";
  }
  if (r.contains("thumbnail_error"))
    s += "<span class=\"placeholder\">no picture<br>" + esc(r["thumbnail_error"]) + "</span>";
  return s;
}

// A null channel number stands for recovered footage that could not be tied to a channel. The
// number n is the disk's place in the report, the same one used in the other sections.
std::string channel_section(const json& d, const json& ch, size_t n) {
  std::string s = "<h3>Disk " + std::to_string(n) + ", channel " +
                  (ch["channel"].is_null() ? std::string("unknown (recovered footage)") : esc(ch["channel"])) + "</h3>\n";
  s += head({"name", "start", "end", "type", "bytes", "read", "SHA-256", "thumbnail"}, "recordings");
  for (const auto& r : ch["recordings"]) {
    std::string name = esc(r["name"]);
    if (r.value("being_recorded", false)) name += " <b>(being recorded)</b>";
    if (r.value("recovered", false)) {
      const json& ev = r["evidence"];
      name += " <b>(recovered: " + esc(ev.value("found", json())) + ", confidence " + esc(ev.value("confidence", json())) + ")</b>";
    }
    // The cell normally shows the bytes delivered; a read problem replaces that count, while a
    // video mismatch is added beneath either of them.
    std::string read = grouped(r["read"]["delivered"]);
    if (r["read"].contains("problem")) read = verdict(false, r["read"]["problem"]);
    std::string video = r["video"].contains("mismatch") ? "<br>" + verdict(false, r["video"]["mismatch"]) : "";
    s += row({name, esc(r["start"]), esc(r["end"]), esc(r.value("type", json())),
              grouped(r["size"]), read + video, "<span class=\"hash\">" + esc(r["read"]["sha256"]) + "</span>",
              thumbnails_cell(r)},
             {3, 4});
  }
  s += "</tbody></table>\n";
  // The recordings table is already closed at this point, so returning here leaves the markup
  // balanced.
  if (ch["gaps"].empty()) return s + "<p>No gaps in the window.</p>\n";
  s += head({"gap from", "to", "seconds"});
  for (const auto& g : ch["gaps"]) s += row({esc(g["from"]), esc(g["to"]), grouped(g["seconds"])}, {2});
  (void)d;
  return s + "</tbody></table>\n";
}

// The rows of a log table; recovered entries end with where they were found and their grade.
std::string log_rows(const json& entries, bool recovered) {
  // Yields rows only; the caller opens and closes the table. Rows have seven cells, or nine when
  // recovered is set, and must match the titles passed to head in log_section.
  std::string s;
  for (const auto& e : entries) {
    // A non-empty remote name takes the place of the local one; the two are not shown together.
    std::string user = esc(e["local_name"]);
    if (!e["remote_name"].get<std::string>().empty()) user = esc(e["remote_name"]);
    std::string details;
    // Zero details are left out: detail1=3, detail3=0 and detail4=7 give "detail1=3 detail4=7".
    for (const char* k : {"detail1", "detail3", "detail4"})
      if (e[k] != 0) details += std::string(details.empty() ? "" : " ") + k + "=" + esc(e[k]);
    std::string minor = esc(e["minor"]) + " (" + esc(e["minor_hex"]) + ")";
    if (e.contains("minor_name")) minor = esc(e["minor_name"]) + " " + minor;
    std::vector<std::string> cells{esc(e["time"]),
                                   "<span style=\"color:" + log_major_colour(e["major"]) + "\">&#9632;</span> " +
                                       esc(e["major_name"]),
                                   minor, user, esc(e["remote_address"]), esc(e["parameter"]), details};
    if (recovered) {
      const json& ev = e["evidence"];
      cells.push_back(esc(ev.value("found", "")) + " in " + esc(ev.value("record_file", "")) + " at " +
                      esc(ev.value("offset", json(0))));
      cells.push_back(esc(ev.value("confidence", "")));
    }
    s += row(cells, {5});
  }
  return s;
}

// Recovered entries get a table of their own and are shown even when the live log has an error or
// no entries.
std::string log_section(const json& d, size_t n) {
  std::string s = "<h3>Disk " + std::to_string(n) + "</h3>\n";
  const json& log = d["log"];
  const json recovered = log.value("recovered_entries", json::array());
  if (log.contains("error")) {
    s += "<p>" + verdict(false, log["error"]) + "</p>\n";
  } else if (log["entries"].empty()) {
    s += "<p>No entries.</p>\n";
  } else {
    s += head({"time", "type", "minor", "user", "address", "parameter", "details"}) + log_rows(log["entries"], false);
    // The table is closed before the notice, since a paragraph may not stand inside tbody. The
    // 2000 is fixed text, not taken from the record, so it must follow the limit the log search
    // really uses.
    if (log.value("capped", false)) s += "</tbody></table><p class=\"bad\">The log search stops at 2000 entries.</p>\n";
    else s += "</tbody></table>\n";
  }
  if (!recovered.empty())
    s += "<p>Recovered entries: what the live log no longer reaches, as <code>volrec recover</code> lists them.</p>\n" +
         head({"time", "type", "minor", "user", "address", "parameter", "details", "found", "confidence"}) +
         log_rows(recovered, true) + "</tbody></table>\n";
  return s;
}

// The sets keep each type and major once, in ascending order, so only values that occur get a key.
// This loop reads channels from every disk and entries from every log, so those arrays must be
// present, even if empty, for unreadable disks and logs with an error.
std::string legend(const json& report) {
  std::set<int> types, majors;
  for (const auto& d : report["disks"]) {
    for (const auto& ch : d["channels"])
      for (const auto& r : ch["recordings"]) types.insert(r.value("type", -1));
    if (d.contains("log"))
      for (const auto& e : d["log"]["entries"]) majors.insert(e["major"].get<int>());
  }
  std::string s = "<p class=\"legend\">record type";
  for (int t : types)
    s += "<span class=\"key\" style=\"background:" + record_type_colour(t) + "\"></span>" + std::to_string(t);
  // The same colour as the .gap rule in kStyle; change both together.
  s += "<span class=\"key\" style=\"background:#f6d5d5\"></span>gap";
  s += "<span class=\"key\" style=\"background:#000\"></span>being recorded";
  s += "<span class=\"key\" style=\"background:repeating-linear-gradient(45deg,#333 0 2px,#fff 2px 4px)\"></span>recovered";
  s += " &nbsp; log";
  for (int m : majors)
    s += "<span class=\"key\" style=\"background:" + log_major_colour(m) + "\"></span>" + std::to_string(m);
  return s + " (1 alarm, 2 exception, 3 operation, 4 information)</p>\n";
}

}  // namespace

// Expects the whole record: tool, times, problems, disks and exports are read without a default,
// while written_at and command may be absent.
std::string report_html(const json& report) {
  std::string s = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
                  "<title>volrec report</title>\n<style>";
  s += kStyle;
  s += "</style></head><body>\n<h1>Recorder disk report</h1>\n";
  s += "<p>" + esc(report["tool"]) + ", written " + esc(report.value("written_at", json())) +
       ". Times are " + esc(report["times"]) + ".<br>Command: <code>" + esc(report.value("command", json())) +
       "</code></p>\n";
  const auto& problems = report["problems"];
  s += "<h2>Findings</h2>\n";
  // This list alone decides between the all-clear sentence and the findings. Bad verdicts in the
  // sections below do not feed into it, so a fault must also be entered in problems to appear
  // here.
  if (problems.empty()) {
    s += "<p class=\"ok\">Nothing found damaged or missing.</p>\n";
  } else {
    s += "<ul class=\"problems\">";
    // An empty disk name marks a finding tied to no single disk, and the prefix is dropped.
    for (const auto& p : problems)
      s += "<li>" + (p["disk"].get<std::string>().empty() ? "" : esc(p["disk"]) + ": ") + esc(p["what"]) + "</li>";
    s += "</ul>\n";
  }
  s += "<h2>Disks</h2>\n";
  // Disks are numbered by position from 1. The later loops use the same i + 1, even where disks
  // are skipped, so "Disk 2" means the same disk throughout the page.
  for (size_t i = 0; i < report["disks"].size(); ++i) s += disk_section(report["disks"][i], i + 1);
  s += "<h2>Timeline</h2>\n" + timeline_svg(report) + legend(report);
  s += "<h2>Recordings and gaps</h2>\n";
  for (size_t i = 0; i < report["disks"].size(); ++i)
    for (const auto& ch : report["disks"][i]["channels"]) s += channel_section(report["disks"][i], ch, i + 1);
  s += "<h2>Event log</h2>\n";
  for (size_t i = 0; i < report["disks"].size(); ++i)
    if (report["disks"][i].contains("log")) s += log_section(report["disks"][i], i + 1);
  s += "<h2>Exports</h2>\n";
  if (report["exports"].empty()) {
    s += "<p>No manifests were named.</p>\n";
  } else {
    s += head({"manifest", "output", "channel", "window", "bytes", "SHA-256", "check"});
    for (const auto& e : report["exports"]) {
      std::string window;
      // The window cell stays empty unless the record holds an object with its bounds.
      if (e.value("window", json()).is_object()) window = esc(e["window"].value("from", "")) + " .. " + esc(e["window"].value("to", ""));
      // Only the manifest's name and hash are required. The other fields have defaults, and a
      // missing verified flag counts as a failed check.
      s += row({esc(e["manifest"]) + "<br><span class=\"hash\">" + esc(e["manifest_sha256"]) + "</span>",
                esc(e.value("output", json())), esc(e.value("channel", json())), window,
                esc(e.value("bytes", json())), "<span class=\"hash\">" + esc(e.value("sha256", json())) + "</span>",
                verdict(e.value("verified", false), e.value("check", std::string()))},
               {4});
    }
    s += "</tbody></table>\n";
  }
  return s + "</body></html>\n";
}

}  // namespace volrec::cli
