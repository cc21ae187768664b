// volrec info DISK: what the disk is, the state of its index, the channels that hold
// recordings and their time spans, and the extent of its event log.
#include <algorithm>
#include <memory>
#include <optional>

#include "commands.h"
#include "disk_extent.h"
#include "disk_probe.h"
#include "index_state.h"
#include "iso_time.h"
#include "library.h"
#include "report.h"

namespace volrec::cli {
namespace {

constexpr int kMaxChannel = 64;

std::string hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

// Fills j["channels"]; a disk whose recordings cannot be searched gets j["channels_error"].
void channel_summary(const Context& ctx, const Disk& disk, const std::vector<int>& which,
                     nlohmann::json& j, std::vector<Recording>& all) {
  nlohmann::json channels = nlohmann::json::array();
  SearchLacks lacks;
  for (int ch : which) {
    std::vector<Recording> found;
    try {
      found = find_recordings(ctx.disks, disk, ch, 0, kEarliest, kLatest, &lacks);
    } catch (const Failure& f) {
      j["channels_error"] = f.what();  // every channel would fail alike
      break;
    }
    if (found.empty()) continue;
    all.insert(all.end(), found.begin(), found.end());
    uint64_t bytes = 0;
    auto first = found.front(), last = found.front();
    for (const auto& r : found) {
      bytes += r.size;
      if (r.start < first.start) first = r;
      if (r.end > last.end) last = r;
    }
    channels.push_back({{"channel", ch},
                        {"recordings", found.size()},
                        {"first", first.start},
                        {"last", last.end},
                        {"bytes", bytes}});
  }
  j["channels"] = channels;
  j["search_lacks"] = lacks.json();
  if (!lacks.empty()) j["search_lacks_text"] = lacks.lines();
}

nlohmann::json log_summary(const Disk& disk, LogLacks* lacks) {
  try {
    auto entries = find_logs(disk, 0, 0, 0, kEarliest, kLatest, lacks);
    nlohmann::json j = {{"entries", entries.size()},
                        {"capped", entries.size() >= kLogSearchLimit}};
    std::string first, last;
    for (const auto& e : entries) {
      std::string t = iso_from_digits(e.time, sizeof e.time);
      if (first.empty() || t < first) first = t;
      if (t > last) last = t;
    }
    if (!entries.empty()) {
      j["first"] = first;
      j["last"] = last;
    }
    return j;
  } catch (const Failure& f) {
    return {{"error", f.what()}};
  }
}

std::string text_report(const nlohmann::json& j) {
  std::string s;
  auto line = [&](const std::string& k, const std::string& v) {
    s += k + std::string(k.size() < 12 ? 12 - k.size() : 1, ' ') + v + "\n";
  };
  line("disk", j["disk"]);
  line("layout", j["layout"]["name"].get<std::string>() + " (" +
                     std::to_string(j["layout"]["number"].get<int>()) + "), " +
                     j["form"].get<std::string>());
  if (j.contains("index")) line("index", j["index_text"]);
  if (j.contains("disk_info")) {
    const auto& d = j["disk_info"];
    line("disk info", "copy 1 " + d["copies"][0].get<std::string>() + ", copy 2 " +
                          d["copies"][1].get<std::string>());
    if (d.contains("file_area_start")) {
      line("", "file area at " + hex(d["file_area_start"]) + ", blocks of " +
                   hex(d["file_block_size"]) + " bytes");
      if (j["form"] == "raw disk") {
        line("", "logs at " + hex(d["main_log"]) + " (main), " + hex(d["current_log"]) +
                     " (current); index copies at " + hex(d["index_copy_1"]) + ", " +
                     hex(d["index_copy_2"]));
      } else {
        line("", "logs and index copies in their own files of the folder");
      }
    }
  }
  if (j.contains("index_database")) line("index db", j["index_database_text"]);
  if (j.contains("extent")) line("extent", j["extent_text"]);
  const auto& chs = j["channels"];
  if (j.contains("channels_error")) {
    line("channels", j["channels_error"]);
  } else {
    line("channels", chs.empty() ? "no recordings" : std::to_string(chs.size()) + " with recordings");
  }
  if (!chs.empty()) {
    std::vector<Column> cols = {{"channel", "  channel"}, {"recordings", "recordings"},
                                {"first", "first"},       {"last", "last"},
                                {"bytes", "bytes"}};
    nlohmann::json rows = chs;
    for (auto& r : rows) r["channel"] = "  " + std::to_string(r["channel"].get<int>());
    s += render_rows(Format::Text, cols, rows);
  }
  if (j.contains("search_lacks_text")) {
    // The counts above lack what lay there.
    line("unread", "the index names what could not be read; the counts above lack it:");
    for (const auto& l : j["search_lacks_text"]) s += "  " + l.get<std::string>() + "\n";
  }
  const auto& log = j["log"];
  if (log.contains("error")) {
    line("log", log["error"]);
  } else if (log["entries"] == 0) {
    line("log", "no entries");
  } else {
    line("log", std::to_string(log["entries"].get<size_t>()) +
                    (log["capped"].get<bool>() ? "+ entries (the search stops at 2000), " : " entries, ") +
                    log["first"].get<std::string>() + " .. " + log["last"].get<std::string>());
  }
  if (j.contains("log_lacks_text")) {
    // The log count above lacks what the search passed over.
    line("log unread", "the log search passed over entries; the count above lacks them:");
    for (const auto& l : j["log_lacks_text"]) s += "  " + l.get<std::string>() + "\n";
  }
  return s;
}


nlohmann::json disk_record(Context& ctx, const Disk& d, std::string* text, bool* cut_short);
// What the disk's records name and the disk does not hold is missing from every count of
// its report: not a success.
void judge(const Disk& d, const nlohmann::json& j, bool cut_short) {
  if (cut_short)
    throw Failure(kDisk, d.given + " is cut short: its records point past its end; the counts above are incomplete");
  const bool log_unread = print_log_lacks("info", j["log_lacks"]) != 0;
  if (j.contains("channels_error") || j["log"].contains("error") || print_lacks("info", j["search_lacks"]) != 0 ||
      log_unread)
    throw Failure(kDisk, "parts of " + d.given + " cannot be read; the report above says which");
}
int image_info(Context& ctx, VOLREC_IMAGE* image, const std::string& path, unsigned number);

}  // namespace

Command add_info(CLI::App& parent, Context& ctx) {
  auto disk = std::make_shared<std::string>();
  auto* app = parent.add_subcommand(
      "info", "the disk's layout, index state, channels with recordings and their spans");
  app->add_option("DISK", *disk, "disk folder, raw disk or image")->required();
  add_common_flags(app, ctx.common);
  return {app, [&ctx, disk]() {
            std::string image_path;
            unsigned number = 0;
            if (VOLREC_IMAGE* image = ctx.disks.image_of(*disk, &image_path, &number))
              return image_info(ctx, image, image_path, number);
            Disk d = ctx.disks.open(*disk);
            std::string text;
            bool cut_short = false;
            nlohmann::json j = disk_record(ctx, d, &text, &cut_short);
            Output::write(render_record(ctx.common.format(), j, text));
            judge(d, j, cut_short);
            return static_cast<int>(kOk);
          }};
}

namespace {

nlohmann::json disk_record(Context& ctx, const Disk& d, std::string* text_out, bool* cut_short) {
            Probe probe = probe_disk(d.library);
            if (probe.layout < 1 || probe.layout > 3) refuse_unknown_disk(d, probe, "read");
            nlohmann::json j = {{"disk", d.given},
                                {"layout", {{"number", probe.layout}, {"name", layout_name(probe.layout)}}},
                                {"form", probe.raw ? "raw disk" : "folder"}};
            std::vector<int> candidates;
            std::optional<IndexDatabase> db;
            for (int ch = 0; ch <= kMaxChannel; ++ch) candidates.push_back(ch);
            if (probe.layout == 3) {
              nlohmann::json di = {{"copies", {copy_state_name(probe.info_copies[0]),
                                               copy_state_name(probe.info_copies[1])}}};
              if (probe.info) {
                di.update({{"main_log", probe.info->main_log},
                           {"current_log", probe.info->cur_log},
                           {"file_area_start", probe.info->file_area_start},
                           {"file_block_size", probe.info->file_block_size},
                           {"index_copy_1", probe.info->index0},
                           {"index_copy_2", probe.info->index1}});
              }
              j["disk_info"] = di;
              db = index_database(d, probe);
              if (db->opened) {
                candidates = db->channels;
                std::sort(candidates.begin(), candidates.end());
              }
              j["index_database"] = to_json(*db);
              j["index_database_text"] = describe(*db);
            } else {
              IndexCopies c = index_copies(d);
              j["index"] = to_json(c);
              j["index_text"] = describe(c);
            }
            std::vector<Recording> recordings;
            channel_summary(ctx, d, candidates, j, recordings);
            const DiskExtent extent = disk_extent(d, probe, db ? &*db : nullptr, recordings);
            j["extent"] = to_json(extent);
            j["extent_text"] = describe(extent);
            LogLacks log_lacks;
            j["log"] = log_summary(d, &log_lacks);
            j["log_lacks"] = log_lacks.json();
            if (!log_lacks.empty()) j["log_lacks_text"] = log_lacks.lines();
            *text_out = text_report(j);
            j.erase("index_text");
            j.erase("index_database_text");
            j.erase("extent_text");
            j.erase("search_lacks_text");
            j.erase("log_lacks_text");
            *cut_short = extent.cut_short();
            return j;
}

// The image, then each of its recorder disks (or the one IMAGE@N names) as for a disk.
int image_info(Context& ctx, VOLREC_IMAGE* image, const std::string& path, unsigned number) {
  nlohmann::json j = image_json(image, path);
  std::string text = image_text(j);
  const size_t count = j["recorder_disks"].size();
  nlohmann::json disks = nlohmann::json::array();
  bool cut_short = false;
  std::optional<Disk> unreadable;
  for (size_t n = 1; n <= count; ++n) {
    if (number != 0 && n != number) continue;
    Disk d = ctx.disks.open(path + "@" + std::to_string(n));
    std::string t;
    bool cut = false;
    disks.push_back(disk_record(ctx, d, &t, &cut));
    text += "\n" + t;
    cut_short = cut_short || cut;
    const nlohmann::json& r = disks.back();
    // On a disk cut short, the line that says so names what lies past its end.
    const bool log_unread = print_log_lacks("info", r["log_lacks"]) != 0;
    if (r.contains("channels_error") || r["log"].contains("error") ||
        (!cut && print_lacks("info", r["search_lacks"]) != 0) || log_unread)
      unreadable = d;
  }
  if (number > count) throw Failure(kDisk, path + " holds " + std::to_string(count) + " recorder disks, not " + std::to_string(number));
  j["disks"] = disks;
  Output::write(render_record(ctx.common.format(), j, text));
  if (count == 0) throw Failure(kNothing, "no recorder disk found in the image " + path);
  if (cut_short) throw Failure(kDisk, path + " is cut short: its records point past its end; the counts above are incomplete");
  if (unreadable) throw Failure(kDisk, "parts of " + unreadable->given + " cannot be read; the report above says which");
  return kOk;
}

}  // namespace

}  // namespace volrec::cli
