// volrec report DISK... -o DIR: the case report, a page for people (DIR/index.html), the same
// facts for programs (DIR/report.json) and the recordings' thumbnails (DIR/thumbs/).
#include <filesystem>
#include <memory>
#include <regex>

#include "commands.h"
#include "library.h"
#include "report.h"
#include "report_collect.h"
#include "report_html.h"
#include "sources.h"
#include "stream_job.h"

namespace volrec::cli {
namespace {

namespace fs = std::filesystem;

// Used both for the folder on disk and for the prefix "thumbs/" given to collect_report, so the
// two cannot drift apart.
constexpr const char* kThumbs = "thumbs";

// "90", "90s", "5m", "2h": a positive interval in seconds.
long long interval_seconds(const std::string& text) {
  // Seven digits at most keep stoll from overflowing and the largest result, 9999999h, at
  // 35,999,996,400 seconds, which fits a long long. Signs, spaces and fractions do not match.
  static const std::regex kForm(R"(^(\d{1,7})([smh]?)$)");
  std::smatch m;
  // The groups are read after the match has succeeded, because of the order of the ||. Zero passes
  // the pattern, so it is refused here.
  if (!std::regex_match(text, m, kForm) || std::stoll(m[1]) == 0)
    throw Failure(kUsage, "bad --thumbnails '" + text + "': a number of seconds, or with s, m or h");
  const long long n = std::stoll(m[1]);
  // No suffix and "s" both leave the number as it is: "90" and "90s" are 90, "5m" is 300 and "2h"
  // is 7200.
  return m[2] == "h" ? n * 3600 : m[2] == "m" ? n * 60 : n;
}

// A path that does not exist or an empty folder gives false. A path that is a plain file gives
// true, so it is not mistaken for a new folder.
bool holds_anything(const std::string& dir) {
  std::error_code ec;
  return fs::exists(dir, ec) && (!fs::is_directory(dir, ec) || fs::directory_iterator(dir, ec) != fs::directory_iterator());
}

void write_text(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) throw Failure(kDisk, "cannot write " + path);
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose writes out what is still buffered, so a full disk may show up first here. It stands
  // left of the && so that the file is closed even after a short write.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) throw Failure(kDisk, "cannot write " + path);
}

}  // namespace

// The run checks everything it can refuse first, then replaces the thumbs folder, collects, writes
// both files and last works out the status. Keep new refusals ahead of remove_all, which is the
// first step that changes the output folder.
Command add_report(CLI::App& parent, Context& ctx) {
  struct Opts {
    ReportOptions r;
    // The interval stays as typed beside its value in seconds, because the command recorded in the
    // report repeats it.
    std::string out, every;
    bool force = false;
  };
  auto o = std::make_shared<Opts>();
  auto* app = parent.add_subcommand(
      "report", "a case report of disks: index.html, report.json and thumbnails in a folder");
  app->add_option("DISK", o->r.disks, "disk folders, raw disks or images")->required();
  app->add_option("-o,--output", o->out, "folder to write (new or empty, unless --force)")->required();
  app->add_option("-c,--channel", o->r.channels, "only these channels")->check(CLI::Range(0, 64));
  add_time_option(app, "--from", o->r.from, "earliest time (default: the beginning)");
  add_time_option(app, "--to", o->r.to, "latest time (default: the end)");
  app->add_option("--thumbnails", o->every,
                  "a thumbnail every interval (90, 90s, 5m, 1h) after the first key frame of "
                  "each recording (default: the first only)");
  app->add_option("--manifest", o->r.manifests, "export manifests to list with their hashes")
      ->check(CLI::ExistingFile);
  app->add_option("--timeout", o->r.timeout_s,
                  "give up on a recording that delivers nothing for this many seconds (default 30)")
      ->check(CLI::PositiveNumber);
  app->add_flag("--force", o->force, "write into a folder that holds files (replacing an earlier report)");
  add_common_flags(app, ctx.common, false);
  app->footer(
      "Every recording is read whole through the library, counted and hashed; the first key "
      "frame (and one every --thumbnails interval) is decoded for its thumbnail. Exit status 0: "
      "the report was written and found nothing damaged; 1: it was written and lists findings "
      "(damage, unreadable recordings, pictures that could not be decoded); 3: it was written "
      "but is incomplete, as what a disk's index names could not be read (each is named on "
      "stderr and among the findings).");
  return {app, [&ctx, o]() {
            window_value(o->r.from, o->r.to);  // refuses --from after --to
            if (!o->every.empty()) o->r.thumbnail_every_s = interval_seconds(o->every);
            // A disk that cannot even be opened still gets its place in the report, which
            // says why; the refusals below then take it by its own path.
            std::vector<Disk> disks;
            for (const auto& p : o->r.disks) {
              try {
                disks.push_back(ctx.disks.open(p));
              } catch (const Failure& f) {
                // Just a disk problem is tolerated; any other Failure still ends the run before
                // something is written.
                if (f.status() != kDisk) throw;
                disks.push_back(Disk{p, p, nullptr});
              }
            }
            refuse_same_disk_twice(disks, o->r.disks);
            // Has to run before folders are made or files opened, since opening for writing
            // empties an existing file and a disk under examination must not be changed.
            refuse_output_on_disks(o->out, disks);
            refuse_output_on_disks(o->out + "/index.html", disks);
            if (holds_anything(o->out) && !o->force)
              throw Failure(kUsage, o->out + " holds files; name a new or empty folder, or add --force");
            std::error_code ec;
            const std::string thumbs = o->out + "/" + kThumbs;
            // With --force a plain file gets past the test above, as holds_anything is true for
            // it, so it is refused here.
            if (fs::exists(o->out, ec) && !fs::is_directory(o->out, ec))
              throw Failure(kUsage, o->out + " is not a folder");
            // --force replaces an earlier report's pictures, never a folder of someone else's.
            if (fs::exists(thumbs, ec) && !fs::exists(o->out + "/report.json", ec))
              throw Failure(kUsage, thumbs + " exists and is no earlier report's; choose another folder");
            fs::remove_all(thumbs, ec);
            // Creates the output folder as well when it is new, so no separate step is needed for
            // it.
            fs::create_directories(thumbs, ec);
            if (ec) throw Failure(kDisk, "cannot create " + thumbs + ": " + ec.message());

            // Gets the paths in o->r, not the disks opened above; those served the refusals.
            nlohmann::json report = collect_report(ctx, o->r, thumbs, std::string(kThumbs) + "/");
            report["written_at"] = utc_now();
            // Rebuilt from the parsed options with their long names, so "-c 3" is recorded as
            // "--channel 3". It must be in the report before either file is written, as both come
            // from the same object.
            std::string command = "volrec report";
            for (const auto& d : o->r.disks) command += " " + d;
            command += " -o " + o->out;
            for (int ch : o->r.channels) command += " --channel " + std::to_string(ch);
            if (!o->r.from.empty()) command += " --from " + o->r.from;
            if (!o->r.to.empty()) command += " --to " + o->r.to;
            if (!o->every.empty()) command += " --thumbnails " + o->every;
            for (const auto& m : o->r.manifests) command += " --manifest " + m;
            report["command"] = command;
            // This file also marks the folder as a report: a later --force run refuses a thumbs
            // folder that has no report.json beside it.
            write_text(o->out + "/report.json", report.dump(2) + "\n");
            write_text(o->out + "/index.html", report_html(report));
            const size_t findings = report["problems"].size();
            Output::write("wrote " + o->out + "/index.html and report.json (" +
                          std::to_string(findings) + (findings == 1 ? " finding" : " findings") + ")\n");
            // What the indexes name but could not be read: the report lacks its recordings.
            uint64_t unread = 0;
            // print_lacks both names the items and returns their count, so each disk's lacks are
            // reported even though a single total goes into the failure below.
            for (const auto& d : report["disks"])
              if (d.contains("search_lacks")) unread += print_lacks("report", d["search_lacks"]);
            uint64_t log_unread = 0;
            for (const auto& d : report["disks"])
              if (d.contains("log_lacks")) log_unread += print_log_lacks("report", d["log_lacks"]);
            // Both files are already written by now. An incomplete report is tested before
            // findings, so a report with both ends in kDisk.
            if (unread)
              throw Failure(kDisk, "the report is incomplete: the disks' indexes name " + std::to_string(unread) +
                                       (unread == 1 ? " thing" : " things") +
                                       " that could not be read (named in the report's findings)");
            if (log_unread)
              throw Failure(kDisk, "the report is incomplete: the log searches passed over " + std::to_string(log_unread) +
                                       (log_unread == 1 ? " part" : " parts") +
                                       " of the disks' logs (named in the report's findings)");
            // Reached when nothing was left unread. The first problem can be quoted because the
            // count is not zero; "..." shows that more follow.
            if (findings)
              throw Failure(kNothing, "the report lists " + std::to_string(findings) +
                                          (findings == 1 ? " finding: " : " findings: ") + report["problems"][0]["what"].get<std::string>() +
                                          (findings > 1 ? " ..." : ""));
            return kOk;
          }};
}

}  // namespace volrec::cli
