// volrec timeline DISK... --format csv|jsonl|bodyfile: recordings and log entries on one
// time axis, for timeline tools.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "commands.h"
#include "disk_probe.h"
#include "disk_extent.h"
#include "index_state.h"
#include "iso_time.h"
#include "library.h"
#include "log_windows.h"
#include "sources.h"
#include "timeline_events.h"

namespace volrec::cli {
namespace {

constexpr int kMaxChannel = 64;

// What the recovery search admitted an item on, in its own fields beside the live ones: a
// script tells the two apart by "recovered" and weighs an item by where it was found and its
// grade.
void add_evidence(nlohmann::json& f, const nlohmann::json& evidence) {
  for (const auto& [k, v] : evidence.items()) f[k] = v;
  f["checks"] = checks_text(evidence["checks"]);
  f["recovered"] = true;
}

// "found log-block-outside-ring in logCurFile.bin at offset 2048, confidence high": said in
// each recovered event's own words, so a reader of the message alone sees what vouches for it.
std::string evidence_words(const nlohmann::json& f, const char* offset_key) {
  std::string s = "found " + f["found"].get<std::string>();
  if (!f.value("record_file", std::string()).empty()) s += " in " + f["record_file"].get<std::string>();
  if (offset_key) s += " at offset " + f[offset_key].dump();
  return s + ", confidence " + f["confidence"].get<std::string>();
}

// A recording's start and end (channel -1: unknown); recovered footage (r.evidence set) says
// so in every field a reader or a script looks at.
void add_recording(const Disk& d, const Recording& r, int channel, std::vector<TimelineEvent>& events,
                   bool cut_short = false) {
  const bool recovered = !r.evidence.is_null();
  std::string why;
  auto end = parse_iso_time(r.end, &why);
  const long long end_s = end ? r.end_seconds : r.start_seconds;
  nlohmann::json f = recording_json(r);
  f.erase("evidence");
  f["disk"] = d.given;
  f["channel"] = channel >= 0 ? nlohmann::json(channel) : nlohmann::json();
  f["recovered"] = false;
  if (!recovered) f["cut_short"] = cut_short;
  if (recovered) add_evidence(f, r.evidence);
  std::string subject = (channel >= 0 ? "channel " + std::to_string(channel) : "unknown channel") +
                        " recording " + r.name + " (";
  if (f.contains("type")) subject += "type " + std::to_string(r.type) + ", ";
  subject += std::to_string(r.size) + " bytes, " + r.start + " .. " + r.end;
  if (recovered) subject = "recovered " + subject + "; " + evidence_words(f, nullptr);
  if (cut_short) subject += "; CUT SHORT: its last byte cannot be read";
  subject += ")";
  for (int at_end = 0; at_end < 2; ++at_end) {
    TimelineEvent e;
    e.at = at_end ? end_s : r.start_seconds;
    e.time = at_end ? r.end : r.start;
    e.kind = at_end ? "recording end" : "recording start";
    e.recovered = recovered;
    e.subject = subject;
    e.message = std::string(at_end ? "end of " : "start of ") + e.subject;
    e.fields = f;
    e.start = r.start_seconds;
    e.end = end_s;
    e.size = r.size;
    events.push_back(std::move(e));
  }
}

bool known_layout(const Probe& probe) { return probe.layout >= 1 && probe.layout <= 3; }

void add_recordings(Context& ctx, const Disk& d, const Probe& probe, const std::vector<int>& channels,
                    const Window& w, std::vector<TimelineEvent>& events, SearchLacks* lacks,
                    std::vector<std::string>& lacking) {
  if (!known_layout(probe)) refuse_unknown_disk(d, probe, "read");
  std::vector<int> candidates = channels;
  std::optional<IndexDatabase> db;  // read once, for the channels it holds and the disk's extent
  if (candidates.empty()) {
    // Every search of a v2.0 disk reads the whole database: ask only the channels it holds.
    if (probe.layout == 3) {
      db = index_database(d, probe);
      if (db->opened) candidates = db->channels;
    }
    if (candidates.empty())
      for (int ch = 0; ch <= kMaxChannel; ++ch) candidates.push_back(ch);
  }
  for (size_t k = 0; k < candidates.size(); ++k) {
    const int ch = candidates[k];
    std::vector<Recording> found;
    try {
      found = find_recordings(ctx.disks, d, ch, 0, w.from, w.to, lacks);
    } catch (const Failure& f) {
      // What the searches give is a disk's; a failure is the disk's too: the channels after it
      // are not asked again.
      throw Failure(kDisk, std::string(f.what()) + "; the timeline has no recordings of that disk" +
                               (k ? " from channel " + std::to_string(ch) + " on" : ""));
    }
    // A recording whose file ends before its last byte is on the axis as the index has it,
    // and said to be cut short.
    const std::vector<bool> cut = unreadable_to_end(found, probe.layout);
    for (size_t i = 0; i < found.size(); ++i) {
      add_recording(d, found[i], ch, events, cut[i]);
      if (cut[i])
        lacking.push_back(cut_short_line(found[i]));
    }
  }
  // A raw disk whose own records point past its end: its searches find less.
  const std::string cut = cut_short_areas(d, probe, db ? &*db : nullptr);
  if (!cut.empty()) lacking.push_back(d.given + " is cut short, the timeline may lack recordings: " + cut);
}

TimelineEvent log_event(const Disk& d, const DVRLOG& entry) {
  nlohmann::json j = entry_json(entry);
  TimelineEvent e;
  e.time = j["time"];
  std::string why;
  auto t = parse_iso_time(e.time, &why);
  e.at = t ? seconds_of(*t) : 0;
  e.kind = "log entry";
  std::string user = j["remote_name"].get<std::string>().empty() ? j["local_name"] : j["remote_name"];
  e.message = "log: " + j["major_name"].get<std::string>() + " " + j["minor_hex"].get<std::string>();
  if (!user.empty()) e.message += " by " + user;
  if (!j["remote_address"].get<std::string>().empty()) e.message += " from " + j["remote_address"].get<std::string>();
  if (j["parameter"] != 0) e.message += ", parameter " + j["parameter"].dump();
  j["disk"] = d.given;
  j["user"] = user;
  j["recovered"] = false;
  e.fields = j;
  return e;
}

// Every entry of the window, past the most one search hands out; what could not be reached
// goes to *lacking.
void add_logs(const Disk& d, const Window& w, bool windowed, std::vector<TimelineEvent>& events,
              LogLacks* lacks, std::vector<std::string>& lacking) {
  const WholeLog whole =
      read_whole_log(d, windowed ? LOG_SEARCH_BY_TIME : LOG_SEARCH_ALL, 0, 0, w.from, w.to, lacks);
  for (const DVRLOG& entry : whole.entries) events.push_back(log_event(d, entry));
  for (const CrowdedSecond& c : whole.crowded)
    lacking.push_back(d.given + ": " + format_iso_time(c.second) + " holds more than " +
                      std::to_string(kLogSearchLimit) + " log entries; " + (c.at_least ? "at least " : "") +
                      std::to_string(c.unreached) + " of them could not be reached");
  if (whole.undated)
    lacking.push_back(d.given + ": a log entry's time cannot be read; the entries after the first " +
                      std::to_string(whole.entries.size()) + " were not searched");
}

// What the recovery search finds of a disk beside its live index, each event marked
// recovered; what it could not scan, or scanned without the structure that says what is live,
// goes to *lacking: the timeline is then incomplete.
void add_recovered(Context& ctx, const Disk& d, const std::vector<int>& channels, const Window& w,
                   std::vector<TimelineEvent>& events, std::vector<std::string>& lacking) {
  std::vector<ScannedWithout> without;
  try {
    int flags = 0;
    for (const Recording& r : find_recovered_recordings(ctx.disks, d, -1, w.from, w.to, &flags)) {
      // Asked for channels, footage of no known channel is none of them.
      if (!channels.empty() && std::find(channels.begin(), channels.end(), r.channel) == channels.end()) continue;
      add_recording(d, r, r.channel, events);
    }
    add_scanned_without(flags, &without);
  } catch (const Failure& f) {
    lacking.push_back(std::string(f.what()) + "; the timeline has no recovered recordings of that disk");
  }
  try {
    int flags = 0;
    for (const RecoveredLog& l : find_recovered_logs(d, w.from, w.to, &flags)) {
      TimelineEvent e = log_event(d, l.entry);
      add_evidence(e.fields, l.evidence);
      e.fields["record_offset"] = l.evidence["offset"];
      e.recovered = true;
      e.message = "recovered " + e.message + " (" + evidence_words(e.fields, "offset") + ")";
      events.push_back(std::move(e));
    }
    add_scanned_without(flags, &without);
  } catch (const Failure& f) {
    lacking.push_back("cannot scan the log of " + d.given + ": " + f.what() +
                      "; the timeline has no recovered log entries of that disk");
  }
  for (const ScannedWithout& x : without) lacking.push_back(d.given + ": recovery scan: " + x.text);
}

}  // namespace

Command add_timeline(CLI::App& parent, Context& ctx) {
  struct Opts {
    std::vector<std::string> disks;
    std::vector<int> channels;
    std::string from, to, format = "csv";
    bool live_only = false;
  };
  auto o = std::make_shared<Opts>();
  auto* app = parent.add_subcommand(
      "timeline", "recordings and log entries on one time axis, for timeline tools");
  app->add_option("DISK", o->disks, "disk folders, raw disks or images")->required();
  app->add_option("-f,--format", o->format, "csv (default), jsonl (as Timesketch imports) or bodyfile (for mactime)")
      ->check(CLI::IsMember({"csv", "jsonl", "bodyfile"}));
  app->add_option("-c,--channel", o->channels, "only these channels")->check(CLI::Range(0, 64));
  add_time_option(app, "--from", o->from, "earliest time (default: the beginning)");
  add_time_option(app, "--to", o->to, "latest time (default: the end)");
  app->add_flag("--live-only", o->live_only,
                "leave out what the recovery search finds (what the live index no longer reaches)");
  add_common_flags(app, ctx.common, false);
  app->footer(
      "Times are the recorder's wall-clock readings without a zone. The epoch seconds of jsonl "
      "and bodyfile count the readings as if they were UTC: read a body file with "
      "`mactime -b FILE -z UTC -d` to see them as the recorder showed them. Recordings and log "
      "entries the live index no longer reaches (as `volrec recover` lists them) are in the "
      "timeline unless --live-only is given, each marked: its kind begins \"recovered \" "
      "(timestamp_desc in jsonl), its message and body-file name say \"recovered\" and where it "
      "was found, and the fields recovered (true; false for live events), found, confidence, "
      "checks, record_file, record_offset, data_start, data_end and intact_end give its evidence "
      "(the CSV's last columns). With --channel, footage of no known channel is left out. Where "
      "the recovery scan of a disk fails, or runs without its index or a log header because they "
      "fail their check, the rest stays and stderr says so, as for a part that cannot be read: "
      "exit status 3. So too for a live recording whose last byte the disk no longer holds: its "
      "events say CUT SHORT and have cut_short true (the CSV's last column).");
  return {app, [&ctx, o]() {
            const Window w = window_value(o->from, o->to);
            std::vector<TimelineEvent> events;
            // What cannot be read of a disk leaves the rest standing: each such part is said on
            // stderr, and the exit status says the timeline is incomplete.
            std::vector<std::string> lacking;
            SearchLacks unread;  // what the indexes name but could not be read
            LogLacks log_unread;  // what the log searches passed over
            std::vector<Disk> disks;
            for (const auto& p : o->disks) disks.push_back(ctx.disks.open(p));
            refuse_same_disk_twice(disks, o->disks);
            for (const Disk& d : disks) {
              const Probe probe = probe_disk(d.library);
              try {
                add_recordings(ctx, d, probe, o->channels, w, events, &unread, lacking);
              } catch (const Failure& f) {
                lacking.push_back(f.what());
              }
              try {
                add_logs(d, w, !o->from.empty() || !o->to.empty(), events, &log_unread, lacking);
              } catch (const Failure& f) {
                lacking.push_back(std::string(f.what()) + "; the timeline has no log entries of that disk");
              }
              // A disk of no known layout is said above already: nothing is there to scan.
              if (!o->live_only && known_layout(probe)) add_recovered(ctx, d, o->channels, w, events, lacking);
            }
            sort_events(events);
            const TimelineFormat f = o->format == "jsonl"      ? TimelineFormat::Jsonl
                                     : o->format == "bodyfile" ? TimelineFormat::Bodyfile
                                                               : TimelineFormat::Csv;
            Output::write(render_timeline(events, f));
            print_lacks("timeline", unread);
            print_log_lacks("timeline", log_unread);
            if (!log_unread.empty())
              lacking.push_back("the timeline is incomplete: the log searches passed over " +
                                std::to_string(log_unread.total) + " part" + (log_unread.total == 1 ? "" : "s") +
                                " of the logs");
            if (!unread.empty())
              lacking.push_back("the timeline is incomplete: the index names " + unread.counted() +
                                " that could not be read");
            if (!lacking.empty()) {
              for (size_t i = 0; i + 1 < lacking.size(); ++i)
                std::fprintf(stderr, "volrec timeline: %s\n", lacking[i].c_str());
              throw Failure(kDisk, lacking.back());
            }
            if (events.empty()) throw Failure(kNothing, "no recordings or log entries in the window");
            return kOk;
          }};
}

}  // namespace volrec::cli
