// volrec sample DIR: writes sample disks to try the other subcommands on.
#include <memory>

#include "commands.h"
#include "report.h"
#include "sample.h"

namespace volrec::cli {

// The folder name is held in a shared string because the parser fills it, and the returned
// function reads it, after this function has ended.
Command add_sample(CLI::App& parent, Context& ctx) {
  auto dir = std::make_shared<std::string>();
  auto* app = parent.add_subcommand("sample", "write sample disks into a folder");
  app->add_option("DIR", *dir, "folder to write (new, empty, or an earlier sample)")->required();
  add_common_flags(app, ctx.common);
  app->footer(
      "Writes three disks holding the same recordings on several channels and record types and "
      "the same event log: a Saba folder (saba), a v2.0 folder (v20) and a sparse v2.0 raw disk "
      "image (v20.img). The recordings are MPEG-2 video made by ffmpeg when it is installed, "
      "synthetic packets otherwise.");
  return {app, [&ctx, dir]() {
            Sample s;
            try {
              s = write_sample(*dir);
            } catch (const Failure&) {
              throw;
            } catch (const std::exception& e) {
              throw Failure(kDisk, std::string("cannot write the sample: ") + e.what());
            }
            // The same facts are built twice, as JSON and as plain text, and render_record is
            // given both along with the format.
            nlohmann::json j = {{"folder", *dir}, {"real_video", s.real_video}, {"disks", nlohmann::json::array()}};
            std::string text;
            for (const auto& d : s.disks) {
              j["disks"].push_back({{"path", d.path}, {"what", d.what}});
              text += d.path + "  " + d.what + "\n";
            }
            // Says where the video came from, since synthetic packets are not real pictures and
            // later trials on the sample will differ.
            text += std::string("recordings: ") +
                    (s.real_video ? "MPEG-2 video made by ffmpeg\n" : "synthetic packets (ffmpeg not found)\n");
            Output::write(render_record(ctx.common.format(), j, text));
            return kOk;
          }};
}

}  // namespace volrec::cli
