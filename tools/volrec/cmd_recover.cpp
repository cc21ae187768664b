// volrec recover DISK: what the disk holds beyond its live index, each item with the
// evidence it was admitted on. Never mixed into find, logs or export's own results.
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "iso_time.h"
#include "library.h"
#include "report.h"

namespace volrec::cli {

// Runs two searches, for recordings and then for log entries, and gathers each as flat JSON rows.
// The rows and the notes on what was scanned without its check are then written in one of three
// formats. The two searches differ on failure: one in the recordings search ends the command, one
// in the log search is kept as a message.
Command add_recover(CLI::App& parent, Context& ctx) {
  struct Opts {
    std::string disk, from, to;
    // Lies outside the 0 to 64 that the option accepts, so it can stand for every channel; it is
    // handed to the search as it is.
    int channel = -1;
  };
  auto o = std::make_shared<Opts>();
  auto* app = parent.add_subcommand(
      "recover", "recordings and log entries the disk's live index no longer reaches");
  app->add_option("DISK", o->disk, "disk folder, raw disk or image")->required();
  app->add_option("-c,--channel", o->channel, "channel number (default: every channel, "
                  "unknown ones included)")->check(CLI::Range(0, 64));
  add_time_option(app, "--from", o->from, "earliest time (default: the beginning)");
  add_time_option(app, "--to", o->to, "latest time (default: the end)");
  add_common_flags(app, ctx.common);
  app->footer(
      "Every item is marked recovered and carries its evidence: where it was found, the "
      "checks it passed and how far its stream parses, graded low, medium or high. Recording "
      "names (rcCC_...; CC 99 when the channel is unknown; rb99_... for footage found with no "
      "record, named by its byte range) work with `volrec extract`. Where the index fails its "
      "check (no sound copy, or a v2.0 index database that cannot be opened), or a log header "
      "does, the scan runs without it: every recording file, block or log block present is "
      "read with nothing taken as live, and the output says so (a Note line; "
      "\"scanned_without\" in --json; rows of kind \"note\" in --csv). Items from an index "
      "copy that fails its check are named by their byte range (rb99_...).");
  return {app, [&ctx, o]() {
            // Comes before the disk is opened, so a bad time window is refused without touching
            // the disk.
            auto [from, to] = window_value(o->from, o->to);
            Disk d = ctx.disks.open(o->disk);
            // Made as arrays from the start, because a default JSON value is null and an empty
            // result would then be written as null instead of [].
            nlohmann::json recs = nlohmann::json::array(), logs = nlohmann::json::array();
            std::vector<ScannedWithout> unchecked;
            // Filled by the search and turned into notes after the loop. The log search has its
            // own flags, so each scan's notes are worked out separately.
            int file_flags = 0;
            for (const Recording& r :
                 find_recovered_recordings(ctx.disks, d, o->channel, from, to, &file_flags)) {
              nlohmann::json row = recording_json(r);
              row["kind"] = "recording";
              // An unknown channel is negative in the Recording; null keeps programs from reading
              // -1 as a channel number.
              if (r.channel < 0) row["channel"] = nullptr;
              // The evidence is spread over the row itself because the tables below pick columns
              // such as found, confidence and intact_end by top-level key. On a shared key the
              // evidence replaces what the row had.
              for (const auto& [k, v] : r.evidence.items()) row[k] = v;
              // The structured "checks" value stays in the row for JSON; this readable form is
              // what the CSV and text tables show.
              row["checks_text"] = checks_text(r.evidence["checks"]);
              recs.push_back(row);
            }
            add_scanned_without(file_flags, &unchecked);

            // A disk without a readable log still lists its recordings; the reason is said.
            std::string log_problem;
            try {
              // The log search is finished before the loop starts, so a Failure it throws leaves
              // logs empty and the recordings gathered above untouched.
              int log_flags = 0;
              for (const RecoveredLog& l : find_recovered_logs(d, from, to, &log_flags)) {
                const std::string time = iso_from_digits(l.entry.time, sizeof l.entry.time);
                // The time is stored twice because the CSV table has a start column shared with
                // recordings, while the text table reads "time". The offset likewise gets the name
                // record_offset for the CSV, and "offset" from the evidence serves the text table.
                nlohmann::json row = {{"kind", "log"},
                                      {"recovered", true},
                                      {"time", time},
                                      {"start", time},
                                      {"major", l.entry.major_type},
                                      {"minor", l.entry.minor_type},
                                      {"record_offset", l.evidence["offset"]},
                                      {"checks_text", checks_text(l.evidence["checks"])}};
                // As update overwrites, an evidence field with the same key as one set above takes
                // its place.
                row.update(l.evidence);
                logs.push_back(row);
              }
              // Adds to the same list as the recordings scan, so the notes from that scan come
              // first in the output.
              add_scanned_without(log_flags, &unchecked);
            } catch (const Failure& f) {
              log_problem = std::string("no log entries scanned (") + f.what() + ")";
            }

            const Format f = ctx.common.format();
            if (f == Format::Json) {
              nlohmann::json out = {{"recordings", recs}, {"logs", logs}};
              // This key and "scanned_without" appear just when there is something to say, so a
              // reader of the JSON must test for them. "recordings" and "logs" are present even
              // when empty.
              if (!log_problem.empty()) out["log_problem"] = log_problem;
              if (!unchecked.empty()) {
                nlohmann::json u = nlohmann::json::array();
                for (const ScannedWithout& x : unchecked) u.push_back({{"code", x.code}, {"text", x.text}});
                out["scanned_without"] = u;
              }
              Output::write(out.dump(2) + "\n");
            } else if (f == Format::Csv) {
              // One table for programs: a kind column tells recordings from log entries.
              // What was scanned without its check comes first, as rows of kind "note".
              nlohmann::json all = nlohmann::json::array();
              // A note has no columns of its own: its code goes under found and its text under
              // name.
              for (const ScannedWithout& x : unchecked)
                all.push_back({{"kind", "note"}, {"found", x.code}, {"name", x.text}});
              for (const auto& r : recs) all.push_back(r);
              for (const auto& l : logs) all.push_back(l);
              // The column order is what scripts see; recordings and log entries share it, so a
              // column for either kind has to be added here for both.
              Output::write(render_rows(f,
                                        {{"kind", ""}, {"name", ""}, {"start", ""}, {"end", ""},
                                         {"channel", ""}, {"major", ""}, {"minor", ""},
                                         {"found", ""}, {"record_file", ""}, {"record_offset", ""},
                                         {"data_start", ""}, {"data_end", ""}, {"intact_end", ""},
                                         {"checks_text", ""}, {"confidence", ""}},
                                        all));
            } else {
              // Notes go to standard output ahead of the tables, so a saved listing keeps the
              // warning with the items it concerns.
              for (const ScannedWithout& x : unchecked) Output::write(std::string("Note: ") + x.text + ".\n");
              if (!recs.empty())
                Output::write(render_rows(f,
                                          {{"name", "RECOVERED RECORDING"}, {"start", "START"},
                                           {"end", "END"}, {"found", "FOUND"},
                                           {"confidence", "CONFIDENCE"}, {"checks_text", "CHECKS"},
                                           {"intact_end", "PARSES TO"}},
                                          recs));
              // Log entries get a table of their own with different columns, and either table is
              // left out when its list is empty.
              if (!logs.empty())
                Output::write(render_rows(f,
                                          {{"time", "RECOVERED LOG ENTRY"}, {"major", "MAJOR"},
                                           {"minor", "MINOR"}, {"found", "FOUND"},
                                           {"record_file", "FILE"}, {"offset", "OFFSET"},
                                           {"confidence", "CONFIDENCE"}},
                                          logs));
            }
            // Said on stderr in every format, as neither the CSV nor the text output has a place
            // for it.
            if (!log_problem.empty()) std::fprintf(stderr, "volrec recover: %s\n", log_problem.c_str());
            // Tested after the output is written, so JSON and CSV readers still get an empty
            // document along with the status. Notes do not count as something recovered.
            if (recs.empty() && logs.empty()) throw Failure(kNothing, "nothing recovered");
            return kOk;
          }};
}

}  // namespace volrec::cli
