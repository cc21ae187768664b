// volrec export DISK... --channel N --from T --to T -o FILE: everything a channel recorded in
// a window, across up to four disks, in time order, as one file.
#include <memory>

#include "commands.h"
#include "iso_time.h"
#include "library.h"
#include "report.h"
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

}  // namespace

Command add_export(CLI::App& parent, Context& ctx) {
  struct Opts {
    std::vector<std::string> disks;
    std::string from, to;
    int channel = -1;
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
  add_common_flags(app, ctx.common);
  app->footer(
      "The first and last recordings are cut to the key frames of the window's ends. By "
      "default program-stream recordings are written without the library's 40-byte media "
      "headers, so players take the file.");
  return {app, [&ctx, o]() {
            auto [from, to] = window_value(o->from, o->to);
            std::vector<Disk> disks;
            std::vector<std::vector<Recording>> lists;
            for (const auto& p : o->disks) {
              disks.push_back(ctx.disks.open(p));
              // A disk the stream could not search would add nothing without a word; an
              // examiner must hear of it.
              lists.push_back(find_recordings(ctx.disks, disks.back(), o->channel, 0, from, to));
            }
            std::vector<Recording> order = stream_order(lists);
            if (order.empty())
              throw Failure(kNothing, "nothing recorded on channel " + std::to_string(o->channel) +
                                          " between " + o->from + " and " + o->to);
            uint64_t expected = 0;
            for (const auto& r : order) expected += r.size;
            refuse_output_on_disks(o->out.output, disks);
            StreamSink sink(o->out.output, o->out.raw);
            const char* paths[kMaxDisks] = {nullptr, nullptr, nullptr, nullptr};
            for (size_t i = 0; i < disks.size(); ++i) paths[i] = disks[i].library.c_str();
            const uint32_t before = VOLREC_GetLastError();
            int h = VOLREC_GetStreamByTimeEx(paths, &from, &to, o->channel, kBlockKiB,
                                             &StreamSink::callback, &sink);
            if (h < 0) throw Failure(kDisk, "cannot stream channel " + std::to_string(o->channel) + ": " + reason_since(before));
            StreamEnd end = run_stream(h, StreamKind::ByTime, sink, o->out.timeout, expected, "export");
            nlohmann::json m = manifest_of("export", sink, end);
            m["sources"] = nlohmann::json::array();
            for (const auto& d : disks) m["sources"].push_back(source_json(d));
            m["channel"] = o->channel;
            m["window"] = {{"from", format_iso_time(from)}, {"to", format_iso_time(to)}};
            m["output"]["path"] = resolved_path(o->out.output);
            m["recordings"] = nlohmann::json::array();
            const auto& segs = sink.segments();
            for (size_t i = 0; i < order.size(); ++i) {
              nlohmann::json r = recording_json(order[i]);
              r["disk"] = order[i].disk;
              if (i < segs.size()) {
                r["data_bytes"] = segs[i].data_bytes;
                r["whole"] = segs[i].data_bytes == order[i].size;
                r["output_range"] = nlohmann::json::array({segs[i].data_begin, segs[i].data_begin + segs[i].data_bytes});
                if (segs[i].header_at) r["header_at"] = *segs[i].header_at;
              } else {
                r["data_bytes"] = 0;
                r["delivered"] = false;
              }
              m["recordings"].push_back(r);
            }
            const std::string manifest_path = write_manifest(o->out.output, m);
            Output::write(render_record(ctx.common.format(), m, summary_line(m, manifest_path)));
            require_complete(end, o->out);
            if (segs.size() < order.size())
              throw Failure(kDisk, "only " + std::to_string(segs.size()) + " of " + std::to_string(order.size()) + " recordings could be read; the output is incomplete");
            return kOk;
          }};
}

}  // namespace volrec::cli
