// volrec timeline DISK... --format csv|jsonl|bodyfile: recordings and log entries on one
// time axis, for timeline tools.
#include <cstdio>
#include <memory>

#include "commands.h"
#include "disk_probe.h"
#include "index_state.h"
#include "iso_time.h"
#include "library.h"
#include "timeline_events.h"

namespace volrec::cli {
namespace {

constexpr int kMaxChannel = 64;

void add_recordings(Context& ctx, const Disk& d, const std::vector<int>& channels,
                    const Window& w, std::vector<TimelineEvent>& events, SearchLacks* lacks) {
  Probe probe = probe_disk(d.library);
  if (probe.layout < 1 || probe.layout > 3) refuse_unknown_disk(d, probe, "read");
  std::vector<int> candidates = channels;
  if (candidates.empty()) {
    // Every search of a v2.0 disk reads the whole database: ask only the channels it holds.
    if (probe.layout == 3) {
      IndexDatabase db = index_database(d, probe);
      if (db.opened) candidates = db.channels;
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
    for (const Recording& r : found) {
      std::string why;
      auto end = parse_iso_time(r.end, &why);
      const long long end_s = end ? r.end_seconds : r.start_seconds;
      nlohmann::json f = recording_json(r);
      f["disk"] = d.given;
      f["channel"] = ch;
      for (int at_end = 0; at_end < 2; ++at_end) {
        TimelineEvent e;
        e.at = at_end ? end_s : r.start_seconds;
        e.time = at_end ? r.end : r.start;
        e.kind = at_end ? "recording end" : "recording start";
        e.subject = "channel " + std::to_string(ch) + " recording " + r.name + " (type " +
                    std::to_string(r.type) + ", " + std::to_string(r.size) + " bytes, " + r.start +
                    " .. " + r.end + ")";
        e.message = std::string(at_end ? "end of " : "start of ") + e.subject;
        e.fields = f;
        e.start = r.start_seconds;
        e.end = end_s;
        e.size = r.size;
        events.push_back(std::move(e));
      }
    }
  }
}

void add_logs(const Disk& d, const Window& w, bool windowed, std::vector<TimelineEvent>& events, LogLacks* lacks) {
  for (const DVRLOG& entry : find_logs(d, windowed ? LOG_SEARCH_BY_TIME : LOG_SEARCH_ALL, 0, 0, w.from, w.to, lacks)) {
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
    e.fields = j;
    events.push_back(std::move(e));
  }
}

}  // namespace

Command add_timeline(CLI::App& parent, Context& ctx) {
  struct Opts {
    std::vector<std::string> disks;
    std::vector<int> channels;
    std::string from, to, format = "csv";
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
  add_common_flags(app, ctx.common, false);
  app->footer(
      "Times are the recorder's wall-clock readings without a zone. The epoch seconds of jsonl "
      "and bodyfile count the readings as if they were UTC: read a body file with "
      "`mactime -b FILE -z UTC -d` to see them as the recorder showed them.");
  return {app, [&ctx, o]() {
            const Window w = window_value(o->from, o->to);
            std::vector<TimelineEvent> events;
            // What cannot be read of a disk leaves the rest standing: each such part is said on
            // stderr, and the exit status says the timeline is incomplete.
            std::vector<std::string> lacking;
            SearchLacks unread;  // what the indexes name but could not be read
            LogLacks log_unread;  // what the log searches passed over
            for (const auto& p : o->disks) {
              Disk d = ctx.disks.open(p);
              try {
                add_recordings(ctx, d, o->channels, w, events, &unread);
              } catch (const Failure& f) {
                lacking.push_back(f.what());
              }
              try {
                add_logs(d, w, !o->from.empty() || !o->to.empty(), events, &log_unread);
              } catch (const Failure& f) {
                lacking.push_back(std::string(f.what()) + "; the timeline has no log entries of that disk");
              }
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
