// volrec extract NAME -o FILE: one recording, by the name `find` printed.
#include <memory>

#include "commands.h"
#include "disk_probe.h"
#include "iso_time.h"
#include "library.h"
#include "report.h"
#include "stream_job.h"

namespace volrec::cli {
namespace {

// The largest block the library reads at a time (KiB).
constexpr unsigned kBlockKiB = 100;

// The recording as the disk's index lists it, for the manifest and to refuse a name that
// names nothing before a stream is opened for it.
Recording look_up(Context& ctx, const Disk& d, const std::string& library_name,
                  const NameFields& fields) {
  // A recovered name is looked up among what the recovery search finds, never the live list.
  SearchLacks lacks;
  const auto candidates =
      fields.recovered ? find_recovered_recordings(ctx.disks, d, -1, kEarliest, kLatest)
                       : find_recordings(ctx.disks, d, fields.channel, 0, kEarliest, kLatest, &lacks);
  for (auto& r : candidates)
    if (r.library_name == library_name) return r;
  // What the index names but could not be read may be where the recording lies.
  print_lacks("extract", lacks);
  if (!lacks.empty())
    throw Failure(kDisk, "cannot find " + ctx.disks.user_name(library_name) + " on " + d.given +
                             ": the index names " + lacks.counted() + " that could not be read");
  throw Failure(kNothing, "no such recording on " + d.given + ": " +
                              ctx.disks.user_name(library_name));
}

}  // namespace

Command add_extract(CLI::App& parent, Context& ctx) {
  struct Opts {
    std::string name, at;
    OutputOptions out;
  };
  auto o = std::make_shared<Opts>();
  auto* app = parent.add_subcommand("extract", "one recording, by the name `volrec find` printed");
  app->add_option("NAME", o->name, "recording name")->required();
  add_output_options(app, o->out);
  add_time_option(app, "--at", o->at, "start at the key frame of this time (within the recording)");
  add_common_flags(app, ctx.common);
  app->footer(
      "By default a program-stream recording is written without the library's 40-byte media "
      "header, so players take it; other recordings are written as delivered.");
  return {app, [&ctx, o]() {
            std::optional<TIME_PARA> at;
            if (!o->at.empty()) at = time_value(o->at, kEarliest);
            const std::string folder = folder_of_name(o->name);
            auto fields = parse_result_name(o->name);
            if (folder.empty() || !fields)
              throw Failure(kUsage, "not a recording name (as `volrec find` prints them): " + o->name);
            Disk d = ctx.disks.open(folder);
            const std::string library_name = d.library + o->name.substr(folder.size());
            Recording rec = look_up(ctx, d, library_name, *fields);
            // Positioning outside the recording would start at its first or last key frame,
            // footage of another time than the one asked for.
            if (at && (seconds_of(*at) < rec.start_seconds || seconds_of(*at) > rec.end_seconds))
              throw Failure(kUsage, "--at " + o->at + " lies outside " + rec.name + " (" + rec.start + " .. " +
                                        rec.end + ")");
            check_outputs(o->out, ctx.common, {d});
            StreamSink sink(o->out.output, o->out.raw, o->out.force);
            const uint32_t before = VOLREC_GetLastError();
            // Without --at the callback is in force from the start; with it the stream opens
            // idle (no callback: nothing is read), is positioned, and then gets the callback,
            // which also hands over the media header. The user value is the sink's either way:
            // the callback set later is called with it.
            int h = VOLREC_GetStreamByFileEx(library_name.c_str(), kBlockKiB, 0,
                                             at ? nullptr : &StreamSink::callback, sink.user());
            if (h < 0) throw Failure(kDisk, "cannot stream " + rec.name + ": " + reason_since(before));
            if (at) {
              TIME_PARA t = *at;
              if (VOLREC_SetPosByTime(h, &t) != 1) {
                VOLREC_Stop(h);
                throw Failure(kNothing, "no key frame at " + o->at + " in " + rec.name);
              }
              if (VOLREC_SetStreamCallBackEx(h, &StreamSink::callback) != 1) {
                VOLREC_Stop(h);
                throw Failure(kDisk, "cannot stream " + rec.name + ": " + last_error_text());
              }
            }
            StreamEnd end = run_stream(h, StreamKind::ByFile, sink, o->out.timeout, rec.size, "extract");
            nlohmann::json m = manifest_of("extract", sink, end, o->out, {d});
            uint64_t data = 0;
            const auto& segs = sink.segments();
            for (const auto& s : segs) data += s.data_bytes;
            nlohmann::json r = recording_json(rec);
            r["disk"] = rec.disk;
            // A by-file stream runs from its start position to the end of the recording.
            r["taken"] = {{"from", rec.size >= data ? rec.size - data : 0}, {"to", rec.size}};
            r["data_bytes"] = data;
            std::string lacks;
            if (end.final_pos == 200) {
              lacks = "a read failed after " + std::to_string(data) + " bytes";
            } else if (!at && data != rec.size) {
              lacks = "delivered " + std::to_string(data) + " of its " + std::to_string(rec.size) + " bytes";
            } else if (data > rec.size) {
              lacks = "delivered " + std::to_string(data) + " bytes, more than its " + std::to_string(rec.size);
            }
            r["complete"] = lacks.empty();
            if (!lacks.empty()) {
              r["lacks"] = lacks;
              m["complete"] = false;
            }
            if (!segs.empty()) {
              const auto& s = segs.front();
              r["data_sha256"] = s.sha256;
              r["output_range"] = nlohmann::json::array({s.data_begin, s.data_begin + s.data_bytes});
              if (s.header_at) r["header_at"] = *s.header_at;
              if (s.not_a_program_stream(probe_disk(d.library).layout)) r["not_a_program_stream"] = kNotAProgramStream;
            }
            if (at) m["at"] = format_iso_time(*at);
            m["recordings"] = nlohmann::json::array({r});
            const std::string manifest_path = write_manifest(o->out, m);
            report_result(o->out, ctx.common, m, summary_line(m, manifest_path));
            if (r.contains("not_a_program_stream"))
              std::fprintf(stderr, "volrec extract: %s: %s\n", rec.name.c_str(), kNotAProgramStream);
            if (!lacks.empty()) std::fprintf(stderr, "volrec extract: %s: %s\n", rec.name.c_str(), lacks.c_str());
            require_complete(end, o->out);
            if (!lacks.empty()) throw Failure(kDisk, "the output is incomplete");
            return kOk;
          }};
}

}  // namespace volrec::cli
