// volrec check DISK: is the disk's index sound? Moro and Saba disks: the two index copies;
// v2.0 disks: the index database, opened read-only and checked level by level.
#include <memory>
#include <optional>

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
            // The channels whose recordings are probed for files shorter than their records.
            std::vector<int> channels;
            std::optional<IndexDatabase> db;
            if (probe.layout == 1 || probe.layout == 2) {
              IndexCopies c = index_copies(d);
              // Only a failed check says "not sound"; anything else means the disk is unreadable.
              if (!c.sound && c.error != VOLREC_ERR_CHECK)
                throw Failure(kDisk, "cannot check " + d.given + ": " + c.reason);
              sound = c.sound;
              if (sound)
                for (int ch = 0; ch <= 64; ++ch) channels.push_back(ch);
              j["layout"] = layout_name(probe.layout);
              j["index"] = to_json(c);
              text = describe(c);
            } else if (probe.layout == 3) {
              db = index_database(d, probe);
              sound = db->opened && db->consistent;
              if (sound) channels = db->channels;
              j["layout"] = layout_name(3);
              j["disk_info"] = {copy_state_name(probe.info_copies[0]),
                                copy_state_name(probe.info_copies[1])};
              j["index_database"] = to_json(*db);
              text = "index database " + describe(*db);
            } else {
              refuse_unknown_disk(d, probe, "check");
            }
            // A disk shorter than its own records is not sound, whatever its index says. The
            // searches that tell read the file record of every block the index names, so they
            // also tell which of those cannot be read: a sound index whose blocks are gone
            // leaves the recordings it names unreadable all the same.
            SearchLacks lacks;
            const DiskExtent extent = disk_extent(d, probe, db ? &*db : nullptr,
                                                  all_recordings(ctx.disks, d, channels, &lacks));
            j["extent"] = to_json(extent);
            j["search_lacks"] = lacks.json();
            if (extent.cut_short()) {
              sound = false;
              text += "; " + describe(extent);
            }
            text = d.given + ": " + (sound ? "sound" : "NOT SOUND") + "; " + text + "\n";
            if (!lacks.empty()) {
              text += d.given + ": the index names " + lacks.counted() + " that cannot be read:\n";
              for (const auto& l : lacks.lines()) text += "  " + l + "\n";
            }
            j["sound"] = sound;
            Output::write(render_record(ctx.common.format(), j, text));
            if (!extent.cut_short()) print_lacks("check", lacks);  // else the line below says it
            if (extent.cut_short())
              throw Failure(kNothing, d.given + ": not sound: the disk is cut short, its records point past its end");
            if (!sound) throw Failure(kNothing, d.given + ": the index is not sound");
            if (!lacks.empty())
              throw Failure(kDisk, d.given + ": the index names " + lacks.counted() + " that cannot be read");
            return kOk;
          }};
}

}  // namespace volrec::cli
