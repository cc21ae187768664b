/*
 * Builds the single JSON document of a report in three passes. The first asks each disk for its
 * index, recordings, recovered footage and log, and keeps the recordings in a list parallel to the
 * report's disks. Only then are the timeline's window and the expected byte total known, so the
 * second pass can stream each recording for its hash and thumbnails and work out the gaps. The
 * last checks the exports against their manifests. Findings from all three gather in one list of
 * problems, which is attached at the end.
 */
#include "report_collect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>

#include "coverage.h"
#include "disk_extent.h"
#include "disk_probe.h"
#include "index_state.h"
#include "iso_time.h"
#include "library.h"
#include "progress.h"
#include "recording_feed.h"
#include "sha256.h"
#include "sources.h"
#include "thumbnails.h"

#ifndef VOLREC_TOOL_VERSION
#define VOLREC_TOOL_VERSION "0.0.0"
#endif

namespace volrec::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The highest channel number tried, itself included: 0 to 64 makes 65 candidates.
constexpr int kMaxChannel = 64;

using ByChannel = std::map<int, std::vector<Recording>>;
// Recovered footage of no known channel sorts after every channel.
constexpr int kChannelUnknown = 1000;

// A folder's size is that of the files in it; a raw disk or image is measured by seeking to
// its end, which works for devices too.
uint64_t disk_size(const Probe& probe, const std::string& path) {
  std::error_code ec;
  if (!probe.raw && fs::is_directory(path, ec)) {
    // The iterator does not descend, so files in subfolders are not counted.
    uint64_t total = 0;
    for (const auto& e : fs::directory_iterator(path, ec))
      if (e.is_regular_file(ec)) total += e.file_size(ec);
    return total;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A size of 0 stands for one that could not be measured, here and when the seek fails.
  if (fd < 0) return 0;
  off_t end = ::lseek(fd, 0, SEEK_END);
  ::close(fd);
  return end < 0 ? 0 : static_cast<uint64_t>(end);
}

// Text that does not parse gives 0.
long long seconds_of_iso(const std::string& iso) {
  std::string why;
  auto t = parse_iso_time(iso, &why);
  return t ? seconds_of(*t) : 0;
}

// State shared by all disks of one report. It holds references to the context, the options and the
// two folder strings, so it must not outlive the call that made it. A bad window is thrown as a
// usage Failure by the constructor, before any disk is opened.
struct Collector {
  Context& ctx;
  const ReportOptions& o;
  const std::string& thumbs_folder;
  const std::string& thumbs_prefix;
  Window window;
  json problems = json::array();
  Progress progress{"report"};
  // Both count bytes as the records state them, not as delivered, so that the sum of finished
  // recordings reaches expected. expected stays 0 until every disk has been searched.
  uint64_t read_so_far = 0, expected = 0;
  std::set<std::string> stems;

  Collector(Context& c, const ReportOptions& opts, const std::string& folder, const std::string& prefix)
      : ctx(c), o(opts), thumbs_folder(folder), thumbs_prefix(prefix), window(window_value(opts.from, opts.to)) {}

  void show_progress(uint64_t done) {
    // With 50 of 200 bytes done this shows 25, and with 200 of 200 it shows 99. The cap matters
    // because Progress redraws at 100 regardless of its time limit, and delivered bytes may reach
    // the total before the work is over. An expected total of 0 means no percentage.
    progress.update(done, expected ? static_cast<int>(std::min<uint64_t>(99, done * 100 / expected)) : -1);
  }

  void problem(const std::string& disk, const std::string& what) {
    problems.push_back({{"disk", disk}, {"what", what}});
  }

  // An empty list on either side means no restriction from that side. Asked for {1, 5} on a disk
  // holding {0, 1}, the result is {1}; with both empty, every channel up to kMaxChannel is tried.
  std::vector<int> channel_candidates(const std::vector<int>& on_disk) const {
    std::vector<int> out;
    for (int ch = 0; ch <= kMaxChannel; ++ch) {
      const bool asked = o.channels.empty() ||
                         std::find(o.channels.begin(), o.channels.end(), ch) != o.channels.end();
      const bool present = on_disk.empty() ||
                           std::find(on_disk.begin(), on_disk.end(), ch) != on_disk.end();
      if (asked && present) out.push_back(ch);
    }
    return out;
  }

  // Base name for a recording's pictures, all of which go into one folder: channel 3, file 12,
  // segment 4 of the first disk gives d1-ch03-f00012-s0004. The disk number keeps equal places on
  // different disks apart.
  std::string unique_stem(const Recording& r, size_t disk_index) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "d%zu-ch%02d-f%05d-s%04d", disk_index + 1, r.channel, r.file,
                  r.segment);
    std::string stem = buf;
    // insert() reports whether the name was new. A repeat tries -2, then -3, until one is free, as
    // when a live and a recovered recording share a place.
    for (int n = 2; !stems.insert(stem).second; ++n) stem = std::string(buf) + "-" + std::to_string(n);
    return stem;
  }

  // Reads one recording whole through the library's stream: its thumbnails, its hash, and
  // how much of what its record names could be read.
  json read_recording(const Recording& r, const std::string& disk, size_t disk_index) {
    json j = recording_json(r);
    j["disk"] = disk;
    j["start_seconds"] = r.start_seconds;
    j["end_seconds"] = r.end_seconds;
    // Kept on the heap so that a feed whose stream stalled can stay in existence after this
    // function returns.
    auto owned = std::make_unique<RecordingFeed>(r.library_name, o.timeout_s);
    RecordingFeed& feed = *owned;
    ThumbnailOptions t;
    t.folder = thumbs_folder;
    t.stem = unique_stem(r, disk_index);
    t.every_s = o.thumbnail_every_s;
    t.quiet = !ctx.common.debug;
    ThumbnailResult pictures;
    HeaderVideo claimed;
    if (feed.opened()) {
      // The feed counts from 0 for each recording; base adds what the earlier ones account for.
      const uint64_t base = read_so_far;
      ByteSource source = [&](unsigned char* buf, size_t n) {
        size_t got = feed.read(buf, n);
        show_progress(base + feed.delivered());
        return got;
      };
      // The header comes before the first data bytes: wait for them through the source.
      unsigned char first[4];
      // These bytes are taken from the stream only to make the header arrive, so the decoder must
      // get them back through replay. head may be less than 4 for a tiny recording, and is 0 when
      // the stream ended or stalled at once.
      size_t head = source(first, sizeof first);
      claimed = header_video(feed.header());
      size_t handed = 0;
      // Hands out the bytes already taken, then goes on with the stream. With head at 4, a reader
      // asking for 3 bytes at a time gets 3, then 1, then fresh data; a short answer is not the
      // end, only 0 is.
      ByteSource replay = [&](unsigned char* buf, size_t n) {
        if (handed < head) {
          size_t k = std::min(n, head - handed);
          std::memcpy(buf, first + handed, k);
          handed += k;
          return k;
        }
        return source(buf, n);
      };
      if (head > 0) pictures = make_thumbnails(replay, claimed, t);
      else pictures.error = "the recording delivered no bytes";
    }
    const uint64_t base = read_so_far;
    // The decoder may have stopped early. finish() lets the stream run to its end, so the count
    // and the hash cover all that was delivered and not just what the decoder used. It is called
    // for an unopened feed too, to learn why.
    FeedEnd end = feed.finish([&](uint64_t delivered) { show_progress(base + delivered); });
    if (feed.abandoned()) (void)owned.release();  // its worker may still call it
    // The recorded size is added even if fewer bytes came, so the next recording starts at the
    // right place in the bar.
    read_so_far += r.size;
    // A stalled stream has no finished hash, which is shown as null rather than as an empty
    // string.
    json read = {{"delivered", end.delivered}, {"sha256", end.sha256.empty() ? json() : json(end.sha256)}};
    std::string lack;
    // The causes are tested before their symptom: a stream that failed to open, failed to read or
    // stalled has usually delivered too little as well, and would otherwise be reported merely as
    // ending early.
    if (!end.opened) lack = "cannot be streamed: " + end.open_error;
    else if (end.read_failed) lack = "the library could not read it whole";
    else if (end.stalled) lack = "the disk delivered nothing for " + std::to_string(static_cast<int>(o.timeout_s)) + " s";
    else if (end.delivered < r.size) lack = "it ends early";
    else if (r.size == 0) lack = "its record gives it no bytes";
    if (!lack.empty()) {
      // A recording of 1000 bytes that stopped at 600 reads "it ends early (600 of 1000 bytes
      // read)".
      lack += " (" + std::to_string(end.delivered) + " of " + std::to_string(r.size) + " bytes read)";
      read["problem"] = lack;
      problem(disk, r.name + ": " + lack);
    }
    // More bytes than the record states do not count as a lack.
    read["complete"] = lack.empty();
    j["read"] = read;
    json video = {{"stream", pictures.stream_codec}};
    if (claimed.type >= 0) video.update({{"header_type", claimed.type}, {"header_name", claimed.name}});
    if (!pictures.header_mismatch.empty()) {
      video["mismatch"] = pictures.header_mismatch;
      problem(disk, r.name + ": " + pictures.header_mismatch);
    }
    j["video"] = video;
    j["thumbnails"] = json::array();
    for (const auto& p : pictures.pictures) {
      // Pictures are written to thumbs_folder, but the report names them with thumbs_prefix in
      // front.
      j["thumbnails"].push_back({{"file", thumbs_prefix + p.file},
                                 {"offset_s", p.offset_s},
                                 {"width", p.width},
                                 {"height", p.height}});
    }
    // Without an open stream the decoder never ran and left no error of its own, so the reason the
    // stream could not be opened is given instead.
    if (!pictures.error.empty() || !end.opened) {
      const std::string why = end.opened ? pictures.error : lack;
      j["thumbnail_error"] = why;
      problem(disk, r.name + ": no picture: " + why);
    }
    return j;
  }

  // Fills on_disk only for layout 3 with an index database that opened. Otherwise it stays empty,
  // which channel_candidates() takes as "try them all".
  json index_facts(const Disk& d, const Probe& probe, std::vector<int>& on_disk) {
    json j;
    if (probe.layout == 3) {
      json di = {{"copies", {copy_state_name(probe.info_copies[0]), copy_state_name(probe.info_copies[1])}}};
      j["disk_info"] = di;
      IndexDatabase db = index_database(d, probe);
      if (db.opened) on_disk = db.channels;
      j["index_database"] = to_json(db);
      j["verdict"] = describe(db);
      j["sound"] = db.opened && db.consistent;
      for (int c = 0; c < 2; ++c)
        if (probe.info_copies[c] != CopyState::Sound)
          problem(d.given, "disk information copy " + std::to_string(c + 1) + " " + copy_state_name(probe.info_copies[c]));
      // An unusable copy is a problem in its own right, even where the database could be opened
      // and the verdict is sound.
      for (int c = 0; c < 2; ++c)
        if (db.copy_status[c] != 0) problem(d.given, "index database copy " + std::to_string(c + 1) + " unusable");
      if (!(db.opened && db.consistent)) problem(d.given, "index database: " + describe(db));
      // What the records place beyond the last byte of a raw disk is not there.
      // (Each recording is read whole below, which says what of the recordings is missing.)
      const DiskExtent e = disk_extent(d, probe, &db, {});
      // The member exists only when a size was found; disk_facts() looks for it before deciding
      // how to report failed searches.
      if (e.size) {
        j["extent"] = to_json(e);
        for (const auto& line : e.past_end) problem(d.given, line);
      }
    } else {
      IndexCopies c = index_copies(d);
      j["index"] = to_json(c);
      j["verdict"] = describe(c);
      j["sound"] = c.sound;
      // The states of the two copies are looked at only when per_copy is set; the overall verdict
      // below is checked either way.
      for (int i = 0; i < 2 && c.per_copy; ++i)
        if (c.copies[i] != CopyState::Sound)
          problem(d.given, std::string(i ? "index01.bin " : "index00.bin ") + copy_state_name(c.copies[i]));
      if (!c.sound) problem(d.given, "index: " + describe(c));
    }
    return j;
  }

  // Failures are noted in the result instead of being passed on, so a bad log does not cost the
  // disk its other facts. The live search and the recovery scan are tried separately, and the
  // second runs even if the first failed.
  json log_facts(const Disk& d) {
    json j = {{"entries", json::array()}};
    try {
      // One bound is enough to search by time, since window already holds the earliest or latest
      // time for the other.
      const bool windowed = !o.from.empty() || !o.to.empty();
      LogLacks lacks;  // what the log search passed over
      auto entries = find_logs(d, windowed ? LOG_SEARCH_BY_TIME : LOG_SEARCH_ALL, 0, 0, window.from, window.to, &lacks);
      for (const auto& e : entries) j["entries"].push_back(entry_json(e));
      // A log with exactly the limit's number of entries is marked too, as the search result alone
      // cannot tell it from a longer one.
      j["capped"] = entries.size() >= kLogSearchLimit;
      if (j["capped"].get<bool>())
        problem(d.given, "the log search stops at " + std::to_string(kLogSearchLimit) + " entries; narrow the window for the rest");
      if (!lacks.empty()) {
        j["log_lacks"] = lacks.json();
        for (const auto& line : lacks.lines(false)) problem(d.given, "log not read: " + line);
      }
    } catch (const Failure& f) {
      j["error"] = f.what();
      problem(d.given, std::string("log: ") + f.what());
    }
    // What the live log no longer reaches goes beside it, each entry marked with its evidence,
    // as recovered footage goes beside the live recordings.
    j["recovered_entries"] = json::array();
    try {
      // Recovered entries keep a list of their own. The timeline's extent is taken from "entries"
      // alone, so they do not widen it.
      for (const RecoveredLog& l : find_recovered_logs(d, window.from, window.to)) {
        json e = entry_json(l.entry);
        e["recovered"] = true;
        e["evidence"] = l.evidence;
        j["recovered_entries"].push_back(e);
      }
    } catch (const Failure& f) {
      problem(d.given, std::string("log recovery scan: ") + f.what());
    }
    return j;
  }

  // Each call that returns adds exactly one element to found, an empty one for an unreadable disk,
  // because collect_report() pairs found and the report's disks by index. When a Failure leaves
  // this function, the caller adds the element.
  json disk_facts(const std::string& path, std::vector<ByChannel>& found) {
    Disk d = ctx.disks.open(path);
    Probe probe = probe_disk(d.library);
    json j = {{"disk", d.given},
              {"path", resolved_path(d.given)},
              {"layout", {{"number", probe.layout}, {"name", layout_name(probe.layout)}}},
              {"form", probe.raw ? "raw disk" : "folder"},
              {"size", d.image && d.image->disk.raw ? d.image->disk.length : disk_size(probe, d.library)},
              {"sources", to_json(identify_sources(d))["files"]},
              {"channels", json::array()}};
    // A disk inside an image: the image, its stored hashes and the partition read.
    if (d.image) {
      j["image"] = to_json(*d.image);
      if (!d.image->disk.raw) j["size_of"] = "the folder's file system inside the image is not measured";
      for (const auto& p : d.image->problems) problem(d.given, "image: " + p);
    }
    if (probe.layout < 1 || probe.layout > 3) {
      j["readable"] = false;
      j["error"] = probe.reason;
      problem(d.given, "not readable: " + probe.reason);
      found.emplace_back();
      return j;
    }
    j["readable"] = true;
    for (const auto& src : j["sources"])
      if (src.contains("note")) problem(d.given, src["role"].get<std::string>() + ": " + src["note"].get<std::string>());
    std::vector<int> on_disk;
    j.update(index_facts(d, probe, on_disk));
    ByChannel all;
    SearchLacks lacks;  // what the index names but the searches could not read
    for (int ch : channel_candidates(on_disk)) {
      std::vector<Recording> rec;
      try {
        rec = find_recordings(ctx.disks, d, ch, 0, window.from, window.to, &lacks);
      } catch (const Failure& f) {
        j["recordings_error"] = f.what();  // every channel would fail alike
        problem(d.given, std::string("recordings: ") + f.what());
        // Channels already found are kept, and the recovery scan and the log still follow.
        break;
      }
      if (rec.empty()) continue;
      all[ch] = std::move(rec);
    }
    // On a disk cut short, its finding names what lies past its end (all the searches miss).
    const bool cut_short = j.contains("extent") && j["extent"].value("cut_short", false);
    if (!lacks.empty() && !cut_short) {
      j["search_lacks"] = lacks.json();
      for (const auto& line : lacks.lines(false)) problem(d.given, "not read: " + line);
    }
    // What the live index no longer reaches goes beside the live recordings, marked
    // recovered (with its evidence) and drawn hatched; an unknown channel is kChannelUnknown.
    std::set<int> live;
    // Must be taken before recovered footage joins all; afterwards a channel with only recovered
    // recordings would look live.
    for (const auto& [ch, list] : all) live.insert(ch);
    try {
      for (Recording& r : find_recovered_recordings(ctx.disks, d, -1, window.from, window.to)) {
        const int ch = r.channel >= 0 ? r.channel : kChannelUnknown;
        // Footage of unknown channel is numbered 1000 here, so a request for channel 3 alone drops
        // it.
        if (!o.channels.empty() && std::find(o.channels.begin(), o.channels.end(), ch) == o.channels.end()) continue;
        all[ch].push_back(std::move(r));
      }
    } catch (const Failure& f) {
      problem(d.given, std::string("recovery scan: ") + f.what());
    }
    for (const auto& [ch, list] : all) {
      // The recordings stay empty until collect_report() has the window and the byte total. An
      // unknown channel is written as null and mapped back to kChannelUnknown there.
      j["channels"].push_back({{"channel", ch == kChannelUnknown ? json() : json(ch)}, {"recordings", json::array()}});
      if (!live.count(ch)) j["channels"].back()["recovered_only"] = true;
    }
    // A channel the index database holds keys of whose search finds nothing at all: the
    // blocks its keys name do not hold what they should.
    if (o.from.empty() && o.to.empty() && !j.contains("recordings_error"))
      for (int ch : channel_candidates(on_disk))
        if (!on_disk.empty() && live.count(ch) == 0)
          problem(d.given, "channel " + std::to_string(ch) +
                               ": the index database holds keys of it, but no recording was found in the blocks they name");
    // Every key names a file block of recordings; a block that yields none is not all there.
    if (o.from.empty() && o.to.empty() && o.channels.empty() && j.contains("index_database")) {
      // Counts distinct blocks, not recordings: three live recordings in file 12 of channel 3 make
      // one. Recovered ones carry evidence and are left out, as the live index does not vouch for
      // them. The comparison is made only without window or channel filters, since those would
      // hide blocks that are there.
      std::set<std::pair<int, int>> blocks;
      for (const auto& [ch, list] : all)
        for (const auto& r : list)
          if (r.evidence.is_null()) blocks.insert({ch, r.file});
      const uint64_t keys = j["index_database"].value("keys", uint64_t{0});
      if (blocks.size() < keys)
        problem(d.given, "the index database names " + std::to_string(keys) + " file blocks; recordings were found in " +
                             std::to_string(blocks.size()) + " of them");
    }
    found.push_back(all);
    j["log"] = log_facts(d);
    // Told beside search_lacks, of the disk.
    if (j["log"].contains("log_lacks")) {
      j["log_lacks"] = j["log"]["log_lacks"];
      j["log"].erase("log_lacks");
    }
    return j;
  }
};

// Describes one export and checks it. Errors end up in the result and in problems, so one bad
// manifest does not stop the report; fields read before the error are kept.
json export_facts(const std::string& manifest, json& problems) {
  json j = {{"manifest", manifest}, {"manifest_sha256", sha256_of_file(manifest)}};
  try {
    std::ifstream in(manifest);
    // A manifest that cannot be opened reads as empty input, so it fails in the parser and is
    // handled below like malformed JSON.
    json m = json::parse(in);
    j["command"] = m.value("command", "");
    j["channel"] = m.value("channel", json());
    j["window"] = m.value("window", json());
    j["complete"] = m.value("complete", false);
    j["sources"] = json::array();
    for (const auto& s : m.value("sources", json::array())) j["sources"].push_back(s.value("disk", ""));
    const json out = m.value("output", json::object());
    j["output"] = out.value("file", "");
    j["bytes"] = out.value("bytes", json());
    j["sha256"] = out.value("sha256", "");
    // The export is checked against its file: the manifest's word alone is not evidence.
    const std::string file = j["output"];
    std::string actual = file.empty() ? "" : sha256_of_file(file);
    // Without the test for empty, an unreadable file and a manifest lacking a hash would compare
    // equal and pass as verified.
    j["verified"] = !actual.empty() && actual == j["sha256"];
    if (actual.empty()) {
      j["check"] = "the output file cannot be read";
    } else if (actual != j["sha256"]) {
      j["check"] = "the output file's SHA-256 is " + actual + ", not the manifest's";
    } else {
      j["check"] = "the output file matches its manifest";
    }
    if (!j["verified"].get<bool>()) problems.push_back({{"disk", ""}, {"what", "export " + manifest + ": " + j["check"].get<std::string>()}});
  } catch (const std::exception& e) {
    j["verified"] = false;
    j["check"] = std::string("not a manifest: ") + e.what();
    problems.push_back({{"disk", ""}, {"what", "export " + manifest + ": " + j["check"].get<std::string>()}});
  }
  return j;
}

}  // namespace

json collect_report(Context& ctx, const ReportOptions& o, const std::string& thumbs_folder,
                    const std::string& thumbs_prefix) {
  Collector c(ctx, o, thumbs_folder, thumbs_prefix);
  json report = {{"tool", std::string("volrec ") + VOLREC_TOOL_VERSION},
                 {"times", "the recorder's wall-clock readings, without a zone"},
                 {"disks", json::array()},
                 {"exports", json::array()}};
  std::vector<ByChannel> found;
  for (size_t i = 0; i < o.disks.size(); ++i) {
    try {
      report["disks"].push_back(c.disk_facts(o.disks[i], found));
    } catch (const Failure& f) {
      // Only a disk that cannot be read is turned into an entry of the report. Any other status,
      // such as a usage error, ends the whole run.
      if (f.status() != kDisk) throw;
      c.problem(o.disks[i], std::string("not readable: ") + f.what());
      // Carries the members that later steps index directly, such as "channels". It has no "log",
      // which is why the loop over log entries below supplies a default.
      report["disks"].push_back({{"disk", o.disks[i]}, {"path", resolved_path(o.disks[i])},
                                 {"layout", {{"number", -1}, {"name", "unknown"}}}, {"form", "folder"},
                                 {"size", 0}, {"sources", json::array()}, {"channels", json::array()},
                                 {"readable", false}, {"error", f.what()}});
      found.emplace_back();
    }
  }

  // The window the timeline spans: the one asked for, else the recordings' and log's extent.
  long long lo = o.from.empty() ? LLONG_MAX : seconds_of(c.window.from);
  // A side that was not asked for starts at the far extreme, so the first recording or entry
  // replaces it. Recordings of 100 to 200 and 150 to 400 seconds, with no bounds given, span 100
  // to 400.
  long long hi = o.to.empty() ? LLONG_MIN : seconds_of(c.window.to);
  for (const auto& channels : found)
    for (const auto& [channel, list] : channels)
      for (const auto& r : list) {
      // This sum must be complete before the first recording is read, as progress percentages are
      // worked out against it.
      c.expected += r.size;
      if (o.from.empty()) lo = std::min(lo, r.start_seconds);
      if (o.to.empty()) hi = std::max(hi, r.end_seconds);
    }
  for (const auto& d : report["disks"])
    for (const auto& e : d.value("log", json::object()).value("entries", json::array())) {
      const long long t = seconds_of_iso(e["time"]);
      if (o.from.empty()) lo = std::min(lo, t);
      if (o.to.empty()) hi = std::max(hi, t);
    }
  // Holds when nothing was found to fill an open side. The extremes must not get into the report,
  // so the window shrinks to the single moment where the requested one begins.
  if (lo > hi) lo = hi = seconds_of(c.window.from);
  // The seconds always give the span drawn, while the texts are blank for a side the user left
  // open.
  report["window"] = {{"from_seconds", lo}, {"to_seconds", hi},
                      {"from", o.from.empty() ? "" : format_iso_time(c.window.from)},
                      {"to", o.to.empty() ? "" : format_iso_time(c.window.to)}};
  report["thumbnail_every_s"] = o.thumbnail_every_s;

  for (size_t i = 0; i < found.size(); ++i) {
    json& disk = report["disks"][i];
    for (auto& ch : disk["channels"]) {
      const int channel = ch["channel"].is_null() ? kChannelUnknown : ch["channel"].get<int>();
      // Gaps are those of the live index's coverage: recovered footage is shown in them.
      std::vector<Span> covered;
      // The key exists already: the report's channels were made from this same map.
      for (const auto& r : found[i][channel]) {
        ch["recordings"].push_back(c.read_recording(r, disk["disk"], i));
        if (r.evidence.is_null()) covered.push_back({r.start_seconds, r.end_seconds});
      }
      const std::vector<Span> gaps = coverage_gaps(covered, {lo, hi});
      ch["gaps"] = gaps_json(gaps);
      for (size_t g = 0; g < gaps.size(); ++g) {
        // Relies on gaps_json() giving one element per gap in the same order.
        ch["gaps"][g]["from_seconds"] = gaps[g].from;
        ch["gaps"][g]["to_seconds"] = gaps[g].to;
      }
    }
  }
  c.progress.finish();
  for (const auto& m : o.manifests) report["exports"].push_back(export_facts(m, c.problems));
  // Attached last, since reading the recordings and checking the exports both still add to the
  // list.
  report["problems"] = c.problems;
  return report;
}

}  // namespace volrec::cli
