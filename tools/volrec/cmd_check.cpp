// volrec check DISK: is the disk's index sound? Moro and Saba disks: the two index copies;
// v2.0 disks: the index database, opened read-only and checked level by level.
#include <memory>

#include "commands.h"
#include "disk_extent.h"
#include "disk_probe.h"
#include "index_state.h"
#include "report.h"

namespace volrec::cli {

Command add_check(CLI::App& parent, Context& ctx) {
  auto disk = std::make_shared<std::string>();
  auto* app = parent.add_subcommand(
      "check", "check the disk's index; exit status 0 when sound, 1 when not, 3 when unreadable");
  app->add_option("DISK", *disk, "disk folder, raw disk or image")->required();
  add_common_flags(app, ctx.common);
  return {app, [&ctx, disk]() {
            Disk d = ctx.disks.open(*disk);
            Probe probe = probe_disk(d.library);
            nlohmann::json j = {{"disk", d.given}};
            std::string text;
            bool sound = false;
            if (probe.layout == 1 || probe.layout == 2) {
              IndexCopies c = index_copies(d);
              // Only a failed check says "not sound"; anything else means the disk is unreadable.
              if (!c.sound && c.error != VOLREC_ERR_CHECK)
                throw Failure(kDisk, "cannot check " + d.given + ": " + c.reason);
              sound = c.sound;
              j["layout"] = layout_name(probe.layout);
              j["index"] = to_json(c);
              text = d.given + ": " + (sound ? "sound" : "NOT SOUND") + "; " + describe(c) + "\n";
            } else if (probe.layout == 3) {
              IndexDatabase db = index_database(d, probe);
              sound = db.opened && db.consistent;
              std::string cut;
              if (auto e = disk_extent(d, probe, db)) {
                j["extent"] = to_json(*e);
                if (e->cut_short()) {
                  sound = false;
                  cut = "; " + describe(*e);
                }
              }
              j["layout"] = layout_name(3);
              j["disk_info"] = {copy_state_name(probe.info_copies[0]),
                                copy_state_name(probe.info_copies[1])};
              j["index_database"] = to_json(db);
              text = d.given + ": " + (sound ? "sound" : "NOT SOUND") + "; index database " +
                     describe(db) + cut + "\n";
            } else {
              refuse_unknown_disk(d, probe, "check");
            }
            j["sound"] = sound;
            Output::write(render_record(ctx.common.format(), j, text));
            if (!sound && j.contains("extent") && j["extent"]["cut_short"].get<bool>())
              throw Failure(kNothing, d.given + ": not sound: the disk is cut short, its records point past its end");
            if (!sound) throw Failure(kNothing, d.given + ": the index is not sound");
            return kOk;
          }};
}

}  // namespace volrec::cli
