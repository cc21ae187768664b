// volrec find DISK --channel N: the recordings of a channel, one a line.
#include <memory>

#include <algorithm>
#include <sstream>

#include "commands.h"
#include "coverage.h"
#include "disk_extent.h"
#include "disk_probe.h"
#include "iso_time.h"
#include "library.h"
#include "report.h"

namespace volrec::cli {

Command add_find(CLI::App& parent, Context& ctx) {
  struct Opts {
    std::string disk, from, to;
    int channel = -1;
    int type = 0;
  };
  auto o = std::make_shared<Opts>();
  auto* app = parent.add_subcommand("find", "the recordings of a channel: name, start, end, size");
  app->add_option("DISK", o->disk, "disk folder, raw disk or image")->required();
  app->add_option("-c,--channel", o->channel, "channel number")->required()->check(CLI::Range(0, 64));
  app->add_option("-t,--type", o->type, "record type 1..11 (0, the default, takes every type)")
      ->check(CLI::Range(0, 11));
  add_time_option(app, "--from", o->from, "earliest time (default: the beginning)");
  add_time_option(app, "--to", o->to, "latest time (default: the end)");
  add_common_flags(app, ctx.common);
  app->footer(
      "Each line: name (for `volrec extract`), start, end, size in bytes, the type byte; then "
      "every gap of the channel's coverage inside the window (--from and --to, or from the "
      "first recording to the last). What the disk's index names but could not be read "
      "(a missing block, records that cannot be read), and each recording whose file ends before "
      "its last byte (STATE CUT SHORT), is named on stderr and the exit status is 3. --type asks for a "
      "kind of recording; the type a listing shows is the byte the disk stores with each "
      "recording, and the two are numbered apart: on Saba and v2.0 disks --type 1, 2, 3, 4, 5, "
      "6, 7, 8, 9, 10, 11 select type bytes 1, 2, 6, 0, 3, 4, 5, 7, 8, 3, 4.");
  return {app, [&ctx, o]() {
            auto [from, to] = window_value(o->from, o->to);
            Disk d = ctx.disks.open(o->disk);
            SearchLacks lacks;
            auto found = find_recordings(ctx.disks, d, o->channel, o->type, from, to, &lacks);
            // A listing promises the recording's bytes: one whose file ends before them says so.
            const std::vector<bool> cut_short = unreadable_to_end(found, probe_disk(d.library).layout);
            const size_t cut_count = static_cast<size_t>(std::count(cut_short.begin(), cut_short.end(), true));
            nlohmann::json rows = nlohmann::json::array();
            std::vector<Span> covered;
            for (size_t i = 0; i < found.size(); ++i) {
              const Recording& r = found[i];
              rows.push_back(recording_json(r));
              rows.back()["cut_short"] = static_cast<bool>(cut_short[i]);
              if (ctx.common.format() == Format::Text) {
                std::string state = r.being_recorded ? "being recorded" : "";
                if (cut_short[i]) state += state.empty() ? "CUT SHORT" : ", CUT SHORT";
                rows.back()["state"] = state;
              }
              covered.push_back({r.start_seconds, r.end_seconds});
            }
            // A window end left open stops at the recordings' own extent: the years before
            // the first recording are no gap in its coverage.
            Span window{seconds_of(from), seconds_of(to)};
            if (!found.empty()) {
              if (o->from.empty()) {
                window.from = covered.front().from;
                for (const auto& c : covered) window.from = std::min(window.from, c.from);
              }
              if (o->to.empty()) {
                window.to = covered.front().to;
                for (const auto& c : covered) window.to = std::max(window.to, c.to);
              }
            }
            const std::vector<Span> gaps =
                found.empty() && (o->from.empty() || o->to.empty()) ? std::vector<Span>{}
                                                                    : coverage_gaps(covered, window);
            const Format format = ctx.common.format();
            if (format == Format::Json) {
              nlohmann::json j = {{"disk", d.given},
                                  {"channel", o->channel},
                                  {"type", o->type},
                                  {"window", {{"from", iso_of_seconds(window.from)}, {"to", iso_of_seconds(window.to)}}},
                                  {"recordings", rows},
                                  {"gaps", gaps_json(gaps)},
                                  {"complete", lacks.empty() && cut_count == 0},
                                  {"search_lacks", lacks.json()}};
              Output::write(j.dump(2) + "\n");
            } else if (format == Format::Csv) {
              Output::write(render_rows(format, {{"name", ""}, {"start", ""}, {"end", ""}, {"size", ""},
                                                 {"channel", ""}, {"file", ""}, {"segment", ""}, {"type", ""},
                                                 {"being_recorded", ""}, {"cut_short", ""}},
                                        rows));
              // The list stays one table for programs; the gaps go beside it.
              std::istringstream lines(gaps_text(gaps));
              for (std::string line; std::getline(lines, line);)
                std::fprintf(stderr, "volrec find: %s\n", line.c_str());
            } else if (!found.empty()) {
              // An empty list is still a list for programs; people get the reason alone.
              Output::write(render_rows(format, {{"name", "NAME"}, {"start", "START"}, {"end", "END"},
                                                 {"size", "SIZE"}, {"type", "TYPE"}, {"state", "STATE"}},
                                        rows) +
                            gaps_text(gaps));
            }
            // What the index names but could not be read: the list lacks its recordings. On a
            // disk cut short, the line that says so names what lies past its end.
            const std::string cut = cut_short_areas(d);
            if (cut.empty()) print_lacks("find", lacks);
            for (size_t i = 0; i < found.size(); ++i)
              if (cut_short[i])
                std::fprintf(stderr, "volrec find: %s\n", cut_short_line(found[i]).c_str());
            if (!cut.empty())
              throw Failure(kDisk, d.given + " is cut short, the list may lack recordings: " + cut);
            if (lacks.empty() && cut_count > 0)
              throw Failure(kDisk, std::to_string(cut_count) +
                                       (cut_count == 1 ? " recording listed cannot be read whole: the disk ends "
                                                         "before its last bytes or cannot be read there"
                                                       : " recordings listed cannot be read whole: the disk ends "
                                                         "before their last bytes or cannot be read there"));
            if (!lacks.empty())
              throw Failure(kDisk, (found.empty() ? "no recordings of channel " + std::to_string(o->channel) +
                                                        " could be read in the window: the index names "
                                                  : "the list is incomplete: the index names ") +
                                       lacks.counted() + " that could not be read");
            if (found.empty())
              throw Failure(kNothing, "no recordings of channel " + std::to_string(o->channel) +
                                          " in the window");
            return kOk;
          }};
}

}  // namespace volrec::cli
