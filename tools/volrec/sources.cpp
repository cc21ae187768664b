/*
 * Records which index, index database and disk-information bytes stand behind a result, with their
 * hashes. identify_sources probes the disk's layout, picks the files or raw regions that belong to
 * it and has a Reader hash each one; to_json turns the outcome into manifest entries. A missing or
 * unreadable source stays in the list with a note instead of raising a failure. The remaining
 * functions compare disks by device and inode and carry the case options into a manifest.
 */
#include "sources.h"

#include <sys/stat.h>

#include "volrec/image.h"

#include "cli.h"
#include "disk_probe.h"
#include "index_state.h"
#include "sha256.h"

namespace volrec::cli {
namespace {

// Where a raw v2.0 disk keeps its two disk-information records, and their size.
constexpr uint64_t kDiskInfoCopies[2] = {512, 83919872};
constexpr uint64_t kDiskInfoSize = 512;
// The head block of an index database copy, hashed alone when the copy's extent is unknown.
constexpr uint64_t kDbBlock = 4096;

// The bytes are read where the library reads them: through the file system for a folder or
// a raw disk, through the library's own runtime for a disk inside an image.
class Reader {
 public:
  explicit Reader(const Disk& disk) : in_image_(disk.image != nullptr) {}
  bool in_image() const { return in_image_; }
  // Inside an image, a file exists if the library can open it. Outside, stat follows links, so a
  // dangling link counts as missing.
  bool exists(const std::string& path) const {
    if (!in_image_) {
      struct stat st;
      return stat(path.c_str(), &st) == 0;
    }
    VOLREC_DISK_FILE* f = VOLREC_OpenDiskFile(path.c_str());
    VOLREC_CloseDiskFile(f);
    return f != nullptr;
  }
  std::string sha256(const std::string& path, uint64_t offset, uint64_t length, uint64_t* read) const {
    if (!in_image_) return sha256_of_region(path, offset, length, read);
    *read = 0;
    VOLREC_DISK_FILE* f = VOLREC_OpenDiskFile(path.c_str());
    if (f == nullptr) return "";
    const std::string digest = sha256_of_reads(
        [f](uint64_t at, void* buf, size_t n) {
          // The narrowing loses nothing: sha256_of_reads asks for at most 64 KiB at a time.
          return static_cast<long long>(VOLREC_ReadDiskFile(f, at, buf, static_cast<uint32_t>(n)));
        },
        offset, length, read);
    VOLREC_CloseDiskFile(f);
    return digest;
  }

 private:
  bool in_image_;
};

// An item names its file as the user named the disk; `library_path` is where it was read.
SourceItem whole_file(const Reader& r, const std::string& role, const std::string& shown,
                      const std::string& library_path) {
  SourceItem it{role, shown, std::nullopt, std::nullopt, 0, "", "", r.in_image()};
  if (!r.exists(library_path)) {
    it.note = "missing";
    return it;
  }
  // An empty file still has a 64-digit digest, so an empty string here can only mean that opening
  // or reading failed.
  it.sha256 = r.sha256(library_path, 0, UINT64_MAX, &it.bytes);
  if (it.sha256.empty()) it.note = "cannot be read";
  return it;
}

// The note passed in survives only a full read; a failed or short one replaces it. With 512 bytes
// asked for and 100 there, the digest covers those 100 and the note says "100 of 512 bytes".
SourceItem region(const Reader& r, const std::string& role, const std::string& shown,
                  const std::string& library_path, uint64_t offset, uint64_t length,
                  const std::string& note = "") {
  SourceItem it{role, shown, offset, length, 0, "", note, r.in_image()};
  it.sha256 = r.sha256(library_path, offset, length, &it.bytes);
  if (it.sha256.empty()) {
    it.note = "cannot be read";
  } else if (it.bytes < length) {
    it.note = "the disk ends inside this region (" + std::to_string(it.bytes) + " of " +
              std::to_string(length) + " bytes)";
  }
  return it;
}

}  // namespace

// A path that cannot be resolved or examined leaves known false, and such an identity equals
// nothing, not even itself.
DiskIdentity disk_identity(const std::string& path) {
  DiskIdentity id;
  struct stat st;
  const std::string resolved = resolved_path(path);
  if (!resolved.empty() && stat(resolved.c_str(), &st) == 0) {
    id.known = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
  }
  return id;
}

DiskSources identify_sources(const Disk& disk) {
  DiskSources s{disk.given, resolved_path(disk.given), disk_identity(disk.given), {}};
  const Probe probe = probe_disk(disk.library);
  const Reader r(disk);
  const std::string& shown = disk.given;
  // Items show the user's spelling, but inside an image only the library's name for the disk can
  // be used to read it.
  const std::string& dir = r.in_image() ? disk.library : disk.given;
  auto file = [&](const std::string& role, const std::string& name) {
    s.items.push_back(whole_file(r, role, shown + "/" + name, dir + "/" + name));
  };
  if (probe.layout == 1 || probe.layout == 2) {
    file("index copy 1", "index00.bin");
    file("index copy 2", "index01.bin");
    return s;
  }
  // Any other layout has no known set of sources and gives an empty list.
  if (probe.layout != 3) return s;
  if (!probe.raw) {
    file("disk information copy 1", "ZELDISK00.bin");
    file("disk information copy 2", "ZELDISK01.bin");
    file("index database copy 1", "INDEX00.bin");
    file("index database copy 2", "INDEX01.bin");
    return s;
  }
  for (int i = 0; i < 2; ++i) {
    s.items.push_back(region(r, "disk information copy " + std::to_string(i + 1), shown, dir,
                             kDiskInfoCopies[i], kDiskInfoSize));
  }
  // The database positions come from the disk information; without it, only the two information
  // regions can be listed.
  if (!probe.info) return s;
  const IndexDatabase db = index_database(disk, probe);
  const uint64_t starts[2] = {probe.info->index0, probe.info->index1};
  for (int i = 0; i < 2; ++i) {
    const std::string role = "index database copy " + std::to_string(i + 1);
    // The end must lie past the start, or the unsigned subtraction would wrap round to a huge
    // length. A copy from 8192 to 20480 is hashed as 12288 bytes.
    if (db.copy_ends[i] > starts[i]) {
      s.items.push_back(region(r, role, shown, dir, starts[i], db.copy_ends[i] - starts[i]));
    } else {
      s.items.push_back(region(r, role, shown, dir, starts[i], kDbBlock,
                               "its extent is unknown (the head cannot be read): head block only"));
    }
  }
  return s;
}

nlohmann::json to_json(const DiskSources& s) {
  nlohmann::json j = {{"disk", s.disk}, {"path", s.resolved}, {"files", nlohmann::json::array()}};
  // An unknown identity leaves the key out, so that device 0 and inode 0 are not taken for real
  // values.
  if (s.identity.known) j["device"] = {{"device", s.identity.device}, {"inode", s.identity.inode}};
  for (const auto& it : s.items) {
    nlohmann::json f = {{"role", it.role}, {"path", it.path}, {"bytes", it.bytes}};
    if (it.offset) f["offset"] = *it.offset;
    if (it.length) f["length"] = *it.length;
    if (it.in_image) f["in_image"] = true;
    // An unreadable source gets null, so the key is present for every file and cannot be mistaken
    // for a digest.
    f["sha256"] = it.sha256.empty() ? nlohmann::json() : nlohmann::json(it.sha256);
    if (!it.note.empty()) f["note"] = it.note;
    j["files"].push_back(f);
  }
  return j;
}

// The options are bound to the fields of notes by reference, so notes must outlive the parsing of
// the command line.
void add_case_options(CLI::App* app, CaseNotes& notes) {
  app->add_option("--case", notes.case_id, "case reference, copied into the manifest");
  app->add_option("--examiner", notes.examiner, "who made this result, copied into the manifest");
  app->add_option("--note", notes.note, "a note, copied into the manifest");
}

void add_case_notes(nlohmann::json& manifest, const CaseNotes& notes) {
  if (!notes.case_id.empty()) manifest["case"] = notes.case_id;
  if (!notes.examiner.empty()) manifest["examiner"] = notes.examiner;
  if (!notes.note.empty()) manifest["note"] = notes.note;
}

void refuse_same_disk_twice(const std::vector<Disk>& disks, const std::vector<std::string>& named) {
  for (size_t i = 0; i < disks.size(); ++i) {
    const DiskIdentity a = disk_identity(disks[i].given);
    // Each disk is compared with those before it, which covers every pair once. named is indexed
    // like disks, so it must have the same order and at least the same length.
    for (size_t k = 0; k < i; ++k) {
      if (a == disk_identity(disks[k].given))
        throw Failure(kUsage, named[k] + " and " + named[i] + " are the same disk; name it once");
    }
  }
}

}  // namespace volrec::cli
