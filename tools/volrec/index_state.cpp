/*
 * Reports the state of a disk's index in two ways and renders each as JSON or as a line of text.
 * index_copies has the library check index00.bin and index01.bin, each alone where possible and
 * then together. index_database opens the v2.0 database, walks all its identifiers and keys to
 * count them and note the channels in use, and then runs the structure check. The results are
 * plain structs, so to_json and describe need no access to the disk.
 */
#include "index_state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>

#include "cli.h"
#include "volrec/indexdb.h"
#include "volrec/volrec.h"

namespace volrec::cli {
namespace {

const char* const kIndexNames[2] = {"index00.bin", "index01.bin"};

// A recording identifier names its channel in bytes 9..10 and has the sub-number (bytes
// 11..12) 0; -1 for any other identifier.
int recording_channel(const uint8_t* guid) {
  // Both numbers are little-endian: bytes 9 and 10 of 3 and 0 give channel 3, while 0 and 1 give
  // 256, which is over the limit and yields -1.
  const int channel = guid[9] | guid[10] << 8;
  const int sub = guid[11] | guid[12] << 8;
  return sub == 0 && channel <= 64 ? channel : -1;
}

bool exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

// The library checks the two copies together and tells only whether one is sound. To judge
// each copy alone it is shown to the library as the only index of a scratch folder.
CopyState judge_copy(const std::string& copy) {
  if (!exists(copy)) return CopyState::Missing;
  std::string tmpl = "/tmp/volrec-copy-XXXXXX";
  if (!mkdtemp(tmpl.data())) return CopyState::Missing;
  const std::string dir = tmpl;
  std::error_code ec;
  // The link lies in the scratch folder, so a relative target would point to the wrong place.
  std::string target = std::filesystem::absolute(copy, ec).string();
  CopyState state = CopyState::Damaged;
  std::FILE* marker = std::fopen((dir + "/ZELWS").c_str(), "w");
  if (marker) std::fclose(marker);
  // Each step must succeed before the check runs; if one fails, the state stays Damaged.
  if (marker && !ec && symlink(target.c_str(), (dir + "/index00.bin").c_str()) == 0 &&
      VOLREC_CheckIndex((dir + "/").c_str()) == 1) {
    state = CopyState::Sound;
  }
  // Removes the link and the marker; the index copy behind the link is not touched.
  std::filesystem::remove_all(dir, ec);
  return state;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    // Blank lines are dropped, also those that hold only spaces or a carriage return.
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

}  // namespace

IndexCopies index_copies(const Disk& disk) {
  IndexCopies c;
  // Each copy is judged alone in a folder of its own, which a file inside an image cannot be
  // linked into.
  c.per_copy = disk.image == nullptr;
  for (int i = 0; i < 2 && c.per_copy; ++i) c.copies[i] = judge_copy(disk.library + "/" + kIndexNames[i]);
  // Runs after the single checks, so that the error read below belongs to the disk itself and not
  // to a scratch folder.
  c.sound = VOLREC_CheckIndex((disk.library + "/").c_str()) == 1;
  if (!c.sound) {
    c.error = VOLREC_GetLastError();
    c.reason = error_text(c.error);
  }
  return c;
}

IndexDatabase index_database(const Disk& disk, const Probe& probe) {
  IndexDatabase r;
  auto db = std::make_unique<STOR_DATABASE_T>();  // zero-filled: read-only open
  for (int i = 0; i < 2; ++i) {
    // On a raw disk both trees read the same path and differ only in their start offset; in a
    // folder they are two files read from offset 0.
    if (probe.raw) {
      r.copy_paths[i] = disk.library;
      r.copy_offsets[i] = probe.info ? (i == 0 ? probe.info->index0 : probe.info->index1) : 0;
    } else {
      r.copy_paths[i] = disk.library + "//INDEX0" + std::to_string(i) + ".bin";
    }
    std::snprintf(db->struTree[i].szPath, sizeof db->struTree[i].szPath, "%s",
                  r.copy_paths[i].c_str());
    db->struTree[i].lStartOff = r.copy_offsets[i];
    // The database already has the library's path by now; the result keeps the user's own, so no
    // temporary link shows up in reports.
    if (!probe.raw) r.copy_paths[i] = disk.given + "/INDEX0" + std::to_string(i) + ".bin";
  }
  // Must start before the open, so that what the database prints goes into messages and not into
  // the command's own output.
  StdoutCapture capture;
  r.opened = stor_db_open(db.get()) == 0;
  for (int i = 0; i < 2; ++i) {
    const STOR_BTREE_MEM_T& t = db->struTree[i].struBtree;
    r.copy_status[i] = static_cast<int>(t.iBtreeStatus);
    // An end that does not lie past the start means the head gave no usable size, and copy_ends
    // stays 0.
    if (t.lEndOff > t.lStartOff) r.copy_ends[i] = t.lEndOff;
  }
  if (r.opened) {
    uint8_t guid[16];
    stor_btree_fill_first_guid(guid);
    auto search = std::make_unique<STOR_BTREE_SEARCH_T>();
    // The call moves guid on to the next identifier in place, starting from the first value filled
    // in above; any nonzero result ends the walk.
    while (stor_btree_get_guid_in_turn(db.get(), guid) == 0) {
      ++r.identifiers;
      // The search keeps its position between key calls, so it is reset for each identifier.
      stor_btree_init_search(search.get());
      uint64_t keys = 0;
      while (stor_btree_get_key_by_guid(db.get(), search.get(), guid) == 0) {
        ++keys;
        r.any_key = true;
        r.highest_key_address = std::max(r.highest_key_address, search->pstruKeyGroup->struKey.lKeyId);
      }
      r.keys += keys;
      const int channel = recording_channel(guid);
      // An identifier without keys adds no channel, and one already listed is not added twice.
      if (keys && channel >= 0 && std::find(r.channels.begin(), r.channels.end(), channel) == r.channels.end())
        r.channels.push_back(channel);
    }
    // Needs the open database, so it comes before the close; when the open failed, consistent
    // stays false.
    r.consistent = stor_db_self_check(db.get(), 0) == 0;
  }
  stor_db_close(db.get());
  // Taken after the close, so lines printed during the walk and the check are included as well.
  r.messages = lines_of(capture.finish());
  return r;
}

void refuse_unknown_disk(const Disk& disk, const Probe& probe, const std::string& verb) {
  // The reason is the one the probe already carries; the disk is not read again here.
  throw Failure(kDisk, "cannot " + verb + " " + disk.given + ": " + probe.reason);
}

nlohmann::json to_json(const IndexCopies& c) {
  nlohmann::json j = {{"sound", c.sound}, {"copies", nlohmann::json::array()}};
  for (int i = 0; i < 2; ++i)
    j["copies"].push_back({{"file", kIndexNames[i]},
                           {"state", c.per_copy ? copy_state_name(c.copies[i]) : "not judged alone"}});
  // The reason is present only for an index that is not sound, so readers of the JSON must not
  // expect the key.
  if (!c.sound) j["reason"] = c.reason;
  return j;
}

nlohmann::json to_json(const IndexDatabase& db) {
  nlohmann::json j = {{"opened", db.opened},
                      {"consistent", db.consistent},
                      {"sound", db.opened && db.consistent},
                      {"identifiers", db.identifiers},
                      {"keys", db.keys},
                      {"copies", nlohmann::json::array()},
                      {"messages", db.messages}};
  for (int i = 0; i < 2; ++i) {
    j["copies"].push_back({{"path", db.copy_paths[i]},
                           {"offset", db.copy_offsets[i]},
                           {"usable", db.copy_status[i] == 0}});
  }
  return j;
}

std::string describe(const IndexCopies& c) {
  // When the copies were not judged alone their states are mere defaults, so this names the pair
  // instead.
  std::string s = c.per_copy ? "" : "index00.bin and index01.bin checked together";
  for (int i = 0; i < 2 && c.per_copy; ++i)
    s += std::string(i ? ", " : "") + kIndexNames[i] + " " + copy_state_name(c.copies[i]);
  return s + (c.sound ? " (sound)" : " (not sound: " + c.reason + ")");
}

std::string describe(const IndexDatabase& db) {
  std::string unusable;
  for (int i = 0; i < 2; ++i)
    if (db.copy_status[i] != 0) unusable += ", copy " + std::to_string(i + 1) + " unusable";
  // The counts say nothing about a database that did not open, so they are left out.
  if (!db.opened) return "cannot be opened" + unusable;
  // With copy 2 unusable this gives "read from one copy, copy 2 unusable; structure consistent; 10
  // keys under 3 identifiers".
  return std::string(unusable.empty() ? "both copies agree" : "read from one copy" + unusable) +
         "; " + (db.consistent ? "structure consistent" : "structure damaged") + "; " +
         std::to_string(db.keys) + " keys under " + std::to_string(db.identifiers) + " identifiers";
}

}  // namespace volrec::cli
