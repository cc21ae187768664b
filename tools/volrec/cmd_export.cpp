// volrec export DISK... --channel N --from T --to T -o FILE: everything a channel recorded in
// a window, across up to four disks, in time order, as one file.
#include <algorithm>
#include <map>
#include <memory>

#include "commands.h"
#include "coverage.h"
#include "disk_extent.h"
#include "disk_probe.h"
#include "iso_time.h"
#include "library.h"
#include "report.h"
#include "sources.h"
#include "stream_job.h"

namespace volrec::cli {
namespace {

constexpr unsigned kBlockKiB = 100;
constexpr size_t kMaxDisks = 4;

// The order in which the stream plays the disks' recordings: it repeatedly takes the
// earliest pending head of the disks' lists, and of equal starts the later disk's.
std::vector<Recording> stream_order(std::vector<std::vector<Recording>> lists) {
  std::vector<size_t> next(lists.size(), 0);
  std::vector<Recording> out;
  for (;;) {
    int pick = -1;
    for (size_t k = 0; k < lists.size(); ++k) {
      if (next[k] >= lists[k].size()) continue;
      if (pick < 0 || lists[k][next[k]].start_seconds <= lists[pick][next[pick]].start_seconds)
        pick = static_cast<int>(k);
    }
    if (pick < 0) return out;
    out.push_back(lists[pick][next[pick]++]);
  }
}

// What one recording of the stream was meant to give and what it gave.
struct Taken {
  Recording rec;
  std::optional<size_t> copy_of;  // index of the recording whose copy this is (left out)
  std::string copy_sha256;        // the whole recording's digest, for copies and their originals
  std::string lacks;              // empty when complete
  // The first and last recording of each disk are cut to the window's key frames; how many
  // bytes that leaves is known only to the stream.
  bool cut_to_window = false;
  // Set when the recording was streamed alone after the window's stream had ended: where its
  // bytes went (data_bytes, data_sha256, output_range, header_at).
  std::optional<nlohmann::json> alone;
};

// One recording streamed by its name into the sink after what is already there.
struct Alone {
  bool delivered = false;  // a header arrived: the recording has a place in the output
  bool interrupted = false;
  nlohmann::json fields = nlohmann::json::object();
  std::string lacks;  // empty when whole
};

// layout: the recording's disk's, to tell a program stream that is not one.
Alone stream_alone(const Recording& r, int layout, StreamSink& sink, double timeout) {
  Alone a;
  const size_t at = sink.segments().size();
  const uint32_t before = VOLREC_GetLastError();
  const int h = VOLREC_GetStreamByFileEx(r.library_name.c_str(), kBlockKiB, 0, &StreamSink::callback, sink.user());
  if (h < 0) {
    a.lacks = "cannot be streamed: " + reason_since(before);
    return a;
  }
  const StreamEnd e = run_stream(h, StreamKind::ByFile, sink, timeout, r.size, "export", true);
  a.interrupted = e.interrupted;
  const auto& all = sink.segments();
  const uint64_t got = all.size() > at ? all[at].data_bytes : 0;
  a.fields["data_bytes"] = got;
  if (all.size() > at) {
    a.delivered = true;
    a.fields["data_sha256"] = all[at].sha256;
    a.fields["output_range"] = nlohmann::json::array({all[at].data_begin, all[at].data_begin + got});
    if (all[at].header_at) a.fields["header_at"] = *all[at].header_at;
    if (all[at].not_a_program_stream(layout)) a.fields["not_a_program_stream"] = kNotAProgramStream;
  }
  if (!e.complete || e.read_failed) a.lacks = "a read failed after " + std::to_string(got) + " bytes";
  else if (got != r.size) a.lacks = "delivered " + std::to_string(got) + " of its " + std::to_string(r.size) + " bytes";
  return a;
}

// Recordings of different disks with the same channel and times are compared by the SHA-256
// of their whole bytes; a copy with the same digest as one played before it is left out.
void mark_copies(std::vector<Taken>& taken, double timeout) {
  for (size_t i = 0; i < taken.size(); ++i) {
    for (size_t k = 0; k < i; ++k) {
      const Recording &a = taken[k].rec, &b = taken[i].rec;
      if (taken[k].copy_of || a.disk == b.disk || a.start != b.start || a.end != b.end ||
          a.size != b.size)
        continue;
      auto digest = [&](Taken& t) {
        if (t.copy_sha256.empty()) {
          Reading r = read_recording(t.rec.library_name, 0, timeout, "comparing copies");
          if (r.complete && r.bytes == t.rec.size) t.copy_sha256 = r.sha256;
        }
        return t.copy_sha256;
      };
      const std::string first = digest(taken[k]);
      if (!first.empty() && first == digest(taken[i])) {
        taken[i].copy_of = k;
        break;
      }
    }
  }
}

// Pairs the stream's segments (one per media header, in the order they came) with the
// recordings the stream plays, and says what each one lacks.
void judge(std::vector<Taken>& taken, const std::vector<TakenSegment>& segs, const StreamEnd& end,
           double timeout) {
  // More segments than the searches listed: the pairing cannot be trusted.
  if (segs.size() > taken.size()) {
    for (Taken& t : taken)
      t.lacks = "the stream delivered " + std::to_string(segs.size()) + " recordings where the search listed " +
                std::to_string(taken.size()) + "; which bytes are whose is unknown";
    return;
  }
  for (size_t i = 0; i < taken.size(); ++i) {
    Taken& t = taken[i];
    if (i >= segs.size()) {
      t.lacks = end.final_pos == 200 ? "not delivered: the stream failed before it (a recording could not be opened, positioned or read)"
                                     : "not delivered: the stream ended before it";
      continue;
    }
    // The position turns 200 at a failure and stays so: the first header (or the end) that
    // sees it follows the recording that failed.
    const bool failed_here = i + 1 < segs.size() ? segs[i + 1].pos_at_header == 200 : end.final_pos == 200;
    const bool failed_before = segs[i].pos_at_header == 200;
    const uint64_t got = segs[i].data_bytes;
    // A failure seen after a recording that gave all its bytes was the next one's, which
    // then never sent its header.
    const bool all_there = !t.cut_to_window && got == t.rec.size;
    if (failed_here && !failed_before && !all_there) {
      t.lacks = "a read failed after " + std::to_string(got) + " bytes";
    } else if (got == 0) {
      t.lacks = "delivered nothing";
    } else if (!t.cut_to_window && got != t.rec.size) {
      t.lacks = "delivered " + std::to_string(got) + " of its " + std::to_string(t.rec.size) + " bytes";
    } else if (got > t.rec.size) {
      t.lacks = "delivered " + std::to_string(got) + " bytes, more than its " + std::to_string(t.rec.size);
    } else if (t.cut_to_window) {
      // That its last byte can be read shows the recording is not cut short.
      Reading tail = read_recording(t.rec.library_name, t.rec.size - 1, timeout, "checking");
      if (!tail.complete || tail.bytes != 1) t.lacks = "its last bytes cannot be read (the recording is cut short or damaged)";
    }
  }
}

}  // namespace

Command add_export(CLI::App& parent, Context& ctx) {
  struct Opts {
    std::vector<std::string> disks;
    std::string from, to;
    int channel = -1;
    bool include_recovered = false;
    OutputOptions out;
  };
  auto o = std::make_shared<Opts>();
  auto* app = parent.add_subcommand(
      "export", "everything a channel recorded in a window, from up to four disks, as one file");
  app->add_option("DISK", o->disks, "disk folders, raw disks or images (up to four)")
      ->required()
      ->expected(1, static_cast<int>(kMaxDisks));
  app->add_option("-c,--channel", o->channel, "channel number")->required()->check(CLI::Range(0, 64));
  add_time_option(app, "--from", o->from, "start of the window")->required();
  add_time_option(app, "--to", o->to, "end of the window")->required();
  add_output_options(app, o->out);
  app->add_flag("--include-recovered", o->include_recovered,
                "also footage of the channel that the disk's live index no longer reaches "
                "(see volrec recover); it follows the live footage, in time order, and the "
                "manifest marks its byte ranges");
  add_common_flags(app, ctx.common);
  app->footer(
      "The first and last recordings are cut to the key frames of the window's ends. By "
      "default program-stream recordings are written without the library's 40-byte media "
      "headers, so players take the file. Recordings of different disks with the same times "
      "and bytes are taken once. Exit status 3 when any recording is short of what it holds "
      "(each is named on stderr and in the manifest), 1 when the window holds nothing.");
  return {app, [&ctx, o]() {
            auto [from, to] = window_value(o->from, o->to);
            std::vector<Disk> disks;
            for (const auto& p : o->disks) disks.push_back(ctx.disks.open(p));
            std::map<std::string, int> layouts;  // by the disk's name as given
            for (const auto& d : disks) layouts[d.given] = probe_disk(d.library).layout;
            refuse_same_disk_twice(disks, o->disks);
            check_outputs(o->out, ctx.common, disks);
            // The searches of a disk cut short find less and the window then shows gaps that
            // are no gaps: the result cannot be complete.
            std::vector<std::string> cut_disks;
            for (const auto& d : disks) {
              const std::string cut = cut_short_areas(d);
              if (!cut.empty()) cut_disks.push_back(d.given + ": " + cut);
            }
            std::vector<std::vector<Recording>> lists;
            SearchLacks lacks;  // what the disks' indexes name but could not be read
            for (const auto& d : disks)
              lists.push_back(find_recordings(ctx.disks, d, o->channel, 0, from, to, &lacks));
            const long long from_s = seconds_of(from), to_s = seconds_of(to);
            std::vector<Span> covered;
            std::vector<Taken> taken;
            for (auto& r : stream_order(lists)) {
              covered.push_back({r.start_seconds, r.end_seconds});
              bool cut = false;
              for (const auto& l : lists)
                cut = cut || (!l.empty() && (l.front().name == r.name || l.back().name == r.name));
              taken.push_back({r, std::nullopt, "", "", cut, std::nullopt});
            }
            // Recovered footage of the channel, whole, in time order; never of an unknown one.
            std::vector<Recording> recovered;
            if (o->include_recovered) {
              for (const auto& d : disks)
                for (auto& r : find_recovered_recordings(ctx.disks, d, o->channel, from, to))
                  recovered.push_back(std::move(r));
              std::stable_sort(recovered.begin(), recovered.end(), [](const Recording& a, const Recording& b) {
                return a.start_seconds < b.start_seconds;
              });
              for (const auto& r : recovered) covered.push_back({r.start_seconds, r.end_seconds});
            }
            const std::vector<Span> gaps = coverage_gaps(covered, {from_s, to_s});
            if (taken.empty() && !recovered.empty()) {
              // Only recovered footage: no live stream to run.
            } else if (taken.empty() && !cut_disks.empty()) {
              throw Failure(kDisk, "nothing found on channel " + std::to_string(o->channel) +
                                       ", but a disk is cut short (its searches find less): " + cut_disks.front());
            } else if (taken.empty() && !lacks.empty()) {
              print_lacks("export", lacks);
              throw Failure(kDisk, "nothing could be read on channel " + std::to_string(o->channel) +
                                       " in the window: the index names " + lacks.counted() +
                                       " that could not be read");
            }
            if (taken.empty() && recovered.empty())
              throw Failure(kNothing, "nothing recorded on channel " + std::to_string(o->channel) +
                                          " between " + o->from + " and " + o->to);
            if (disks.size() > 1) mark_copies(taken, o->out.timeout);
            uint64_t expected = 0;
            std::vector<bool> drop;
            for (const auto& t : taken) {
              if (!t.copy_of) expected += t.rec.size;
              drop.push_back(t.copy_of.has_value());
            }
            StreamSink sink(o->out.output, o->out.raw, o->out.force);
            sink.drop_segments(drop);
            const char* paths[kMaxDisks] = {nullptr, nullptr, nullptr, nullptr};
            for (size_t i = 0; i < disks.size(); ++i) paths[i] = disks[i].library.c_str();
            StreamEnd end;
            end.complete = true;
            if (!taken.empty()) {
              const uint32_t before = VOLREC_GetLastError();
              int h = VOLREC_GetStreamByTimeEx(paths, &from, &to, o->channel, kBlockKiB,
                                               &StreamSink::callback, sink.user());
              if (h < 0) throw Failure(kDisk, "cannot stream channel " + std::to_string(o->channel) + ": " + reason_since(before));
              // Kept open: recordings streamed alone may follow (see below).
              end = run_stream(h, StreamKind::ByTime, sink, o->out.timeout, expected, "export", true);
            }
            const std::vector<TakenSegment> segs = sink.segments();
            judge(taken, segs, end, o->out.timeout);
            // What follows is streamed alone, and none of it is a copy to leave out.
            sink.drop_segments({});
            // The window's stream ends at a recording it cannot open or position, but the
            // recordings after it are still on the disks: each is streamed alone, in order,
            // after what the window's stream gave, so nothing readable is left out.
            if (end.final_pos == 200 && !end.write_failed && !end.stalled && segs.size() < taken.size()) {
              for (size_t i = segs.size(); i < taken.size(); ++i) {
                if (end.interrupted || stream_abandoned()) break;
                Taken& t = taken[i];
                // A copy stands in for its original only when that gave all its footage.
                if (t.copy_of && taken[*t.copy_of].lacks.empty()) continue;
                t.copy_of.reset();
                const Alone a = stream_alone(t.rec, layouts[t.rec.disk], sink, o->out.timeout);
                if (a.interrupted) end.interrupted = true;
                if (!a.delivered) {
                  t.lacks += "; alone: " + a.lacks;
                  continue;
                }
                t.alone = a.fields;
                t.lacks = a.lacks;
              }
            }
            // Each recovered recording by its name, after the live footage, into the same file.
            nlohmann::json recovered_json = nlohmann::json::array();
            std::vector<std::string> recovered_lacking;
            for (const Recording& r : recovered) {
              if (end.interrupted || stream_abandoned()) break;
              const Alone a = stream_alone(r, layouts[r.disk], sink, o->out.timeout);
              if (a.interrupted) end.interrupted = true;
              nlohmann::json j = recording_json(r);
              j["disk"] = r.disk;
              j.update(a.fields);
              j["complete"] = a.lacks.empty();
              if (!a.lacks.empty()) {
                j["lacks"] = a.lacks;
                recovered_lacking.push_back(r.name + " (recovered): " + a.lacks);
              }
              recovered_json.push_back(j);
            }
            if (!stream_abandoned() && !sink.close()) {
              end.write_failed = true;
              end.complete = false;
            }

            nlohmann::json m = manifest_of("export", sink, end, o->out, disks);
            m["channel"] = o->channel;
            m["window"] = {{"from", format_iso_time(from)}, {"to", format_iso_time(to)}};
            m["gaps"] = gaps_json(gaps);
            m["recordings"] = nlohmann::json::array();
            m["copies_left_out"] = nlohmann::json::array();
            std::vector<std::string> lacking;
            for (size_t i = 0; i < taken.size(); ++i) {
              const Taken& t = taken[i];
              nlohmann::json r = recording_json(t.rec);
              r["disk"] = t.rec.disk;
              const bool played = i < segs.size();
              r["data_bytes"] = played ? segs[i].data_bytes : 0;
              if (played) r["data_sha256"] = segs[i].sha256;
              if (t.alone) {
                r.update(*t.alone);
                r["streamed_alone"] = true;
              }
              if (!t.copy_sha256.empty()) r["sha256"] = t.copy_sha256;
              if (t.copy_of) {
                r["same_as"] = taken[*t.copy_of].rec.name;
                m["copies_left_out"].push_back(r);
                continue;
              }
              r["whole"] = r["data_bytes"].get<uint64_t>() == t.rec.size;
              r["complete"] = t.lacks.empty();
              if (!t.lacks.empty()) {
                r["lacks"] = t.lacks;
                lacking.push_back(t.rec.name + ": " + t.lacks);
              }
              if (played) {
                r["output_range"] = nlohmann::json::array({segs[i].data_begin, segs[i].data_begin + segs[i].data_bytes});
                if (segs[i].header_at) r["header_at"] = *segs[i].header_at;
                if (segs[i].not_a_program_stream(layouts[t.rec.disk])) r["not_a_program_stream"] = kNotAProgramStream;
              }
              if (r.contains("not_a_program_stream"))
                std::fprintf(stderr, "volrec export: %s: %s\n", t.rec.name.c_str(), kNotAProgramStream);
              m["recordings"].push_back(r);
            }
            // Every byte range that came from footage outside the live index, apart from the rest.
            if (o->include_recovered) m["recovered"] = recovered_json;
            lacking.insert(lacking.end(), recovered_lacking.begin(), recovered_lacking.end());
            if (!cut_disks.empty()) m["disks_cut_short"] = cut_disks;
            lacking.insert(lacking.end(), cut_disks.begin(), cut_disks.end());
            m["search_lacks"] = lacks.json();
            const std::vector<std::string> unread = lacks.lines();
            lacking.insert(lacking.end(), unread.begin(), unread.end());
            if (!lacking.empty()) m["complete"] = false;
            const std::string manifest_path = write_manifest(o->out, m);
            std::string text = summary_line(m, manifest_path) + gaps_text(gaps);
            for (const auto& r : m["recordings"])
              if (r.value("streamed_alone", false))
                text += "streamed alone " + r["name"].get<std::string>() + ": the window's stream had ended at a recording it could not read\n";
            for (const auto& c : m["copies_left_out"])
              text += "left out " + c["name"].get<std::string>() + ": the same bytes as " + c["same_as"].get<std::string>() + "\n";
            report_result(o->out, ctx.common, m, text);
            for (const auto& l : lacking) std::fprintf(stderr, "volrec export: %s\n", l.c_str());
            require_complete(end, o->out);
            if (!lacking.empty())
            {
              const size_t short_of = lacking.size() - cut_disks.size() - unread.size();
              throw Failure(kDisk, "the output is incomplete: " +
                                       (short_of ? std::to_string(short_of) + " of " +
                                                       std::to_string(m["recordings"].size() + recovered_json.size()) +
                                                       " recordings lack footage"
                                        : !cut_disks.empty() ? std::string("a disk is cut short")
                                                             : "the index names " + lacks.counted() +
                                                                   " that could not be read"));
            }
            return kOk;
          }};
}

}  // namespace volrec::cli
