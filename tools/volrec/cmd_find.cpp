// volrec find DISK --channel N: the recordings of a channel, one a line.
#include <memory>

#include "commands.h"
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
      "Each line: name (for `volrec extract`), start, end, size in bytes. --type asks for a "
      "kind of recording; the type a listing shows is the byte the disk stores with each "
      "recording, and the two are numbered apart: on Saba and v2.0 disks --type 1, 2, 3, 4, 5, "
      "6, 7, 8, 9, 10, 11 select type bytes 1, 2, 6, 0, 3, 4, 5, 7, 8, 3, 4.");
  return {app, [&ctx, o]() {
            auto [from, to] = window_value(o->from, o->to);
            Disk d = ctx.disks.open(o->disk);
            auto found = find_recordings(ctx.disks, d, o->channel, o->type, from, to);
            nlohmann::json rows = nlohmann::json::array();
            for (const auto& r : found) rows.push_back(recording_json(r));
            std::vector<Column> cols = {{"name", ""}, {"start", ""}, {"end", ""}, {"size", ""}};
            if (ctx.common.csv) {
              cols.insert(cols.end(), {{"channel", ""}, {"file", ""}, {"segment", ""}, {"type", ""}});
            }
            // An empty list is still a list for programs; people get the reason alone.
            if (!found.empty() || ctx.common.format() != Format::Text)
              Output::write(render_rows(ctx.common.format(), cols, rows));
            if (found.empty())
              throw Failure(kNothing, "no recordings of channel " + std::to_string(o->channel) +
                                          " in the window");
            return kOk;
          }};
}

}  // namespace volrec::cli
