/*
 * Opens disk images through the library, picks a recorder disk inside them and describes both as
 * JSON or text. Images::open keeps each handle by path until the Images object is destroyed, and
 * returns null for a file that needs no image layer. Images::disk then takes such an open handle
 * and copies what a manifest needs into an ImageRef, which to_json writes out. For the listing,
 * image_json gathers the whole image and image_text prints from that JSON alone, so the keys the
 * two use must stay in step.
 */
#include "images.h"

#include <sys/stat.h>

#include <cstdio>

#include "cli.h"
#include "disks.h"
#include "progress.h"

namespace volrec::cli {
namespace {

bool regular_file(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

VOLREC_IMAGE_INFO info_of(VOLREC_IMAGE* image) {
  // Zero-filled first, so that if the call fills nothing the counts are 0 and the loops over them
  // do not run.
  VOLREC_IMAGE_INFO info{};
  VOLREC_GetImageInfo(image, &info);
  return info;
}

// A single raw file that is no more than one v2.0 disk over its whole length, or nothing the
// image layer knows: the library reads it as a raw disk itself, as it always has.
bool plain_file(VOLREC_IMAGE* image) {
  const VOLREC_IMAGE_INFO info = info_of(image);
  if (std::string(info.format) != "raw" || info.segments != 1 || info.partitions != 0) return false;
  // With no recorder disk found, a file system still makes it an image worth keeping; a file with
  // neither is handed on as it is.
  if (info.disks == 0) return info.file_systems == 0;
  VOLREC_IMAGE_DISK d{};
  // The one disk must be raw and start at byte 0; one that starts further in can only be reached
  // through the image layer.
  return info.disks == 1 && VOLREC_GetImageDisk(image, 0, &d) == 1 && d.raw && d.offset == 0;
}

// What opening the image found wrong, in its order (the image's own damage first).
std::vector<std::string> problems_of(VOLREC_IMAGE* image) {
  std::vector<std::string> out;
  const VOLREC_IMAGE_INFO info = info_of(image);
  char text[1024];
  for (uint32_t i = 0; i < info.problems; ++i)
    if (VOLREC_GetImageProblem(image, i, text, sizeof text) == 1) out.push_back(text);
  return out;
}

std::string partition_text(const VOLREC_IMAGE_PARTITION& p) {
  // The second number is the first byte after the partition: start 512 and length 1000 give "bytes
  // 512..1512".
  return std::to_string(p.number) + ": " + p.description + ", bytes " + std::to_string(p.start) + ".." +
         std::to_string(p.start + p.length);
}

}  // namespace

// Writes the two outputs only when it returns true, so a caller can set defaults beforehand, as
// Disks::image_of does.
bool split_selector(const std::string& given, std::string* image, unsigned* number) {
  const size_t at = given.rfind('@');
  if (at == std::string::npos || at == 0 || at + 1 == given.size()) return false;
  unsigned n = 0;
  for (size_t i = at + 1; i < given.size(); ++i) {
    // The limit is tested before each multiplication, so n is at most 100000 going in and 1000009
    // coming out, and a long run of digits cannot overflow it.
    if (given[i] < '0' || given[i] > '9' || n > 100000) return false;
    n = n * 10 + static_cast<unsigned>(given[i] - '0');
  }
  // Disk numbers start at 1, so "@0" is no selector. A file whose real name ends in "@2" wins over
  // disk 2 of a shorter name.
  if (n == 0 || regular_file(given) || !regular_file(given.substr(0, at))) return false;
  *image = given.substr(0, at);
  *number = n;
  return true;
}

Images::~Images() {
  // The handles handed out by open belong to this map, so callers must not close them or use them
  // after this object is gone.
  for (auto& [path, image] : open_) VOLREC_CloseImage(image);
}

VOLREC_IMAGE* Images::open(const std::string& path, bool warn) {
  auto it = open_.find(path);
  if (it == open_.end()) {
    char why[1024];
    VOLREC_IMAGE* image = VOLREC_OpenImage(path.c_str(), why, sizeof why);
    // Thrown before anything is stored, so a later call with the same path tries to open it again.
    if (image == nullptr) throw Failure(kDisk, "cannot open the image " + path + ": " + why);
    it = open_.emplace(path, image).first;
  }
  VOLREC_IMAGE* image = it->second;
  // The handle of a plain file stays in open_ although null is returned, so asking again does not
  // open the file a second time.
  if (plain_file(image)) return nullptr;
  // The path is marked only when a warning is wanted, so an earlier call without warn does not use
  // up the one report.
  if (warn && warned_.insert(path).second)
    for (const std::string& p : problems_of(image)) std::fprintf(stderr, "volrec: warning: %s: %s\n", path.c_str(), p.c_str());
  return image;
}

std::shared_ptr<ImageRef> Images::disk(VOLREC_IMAGE* image, const std::string& path, unsigned number) {
  const VOLREC_IMAGE_INFO info = info_of(image);
  // This test comes before the range checks, so below this point the image holds at least one
  // disk.
  if (info.disks == 0) {
    // A damaged image may hide the disk it holds: what opening found wrong says why.
    const std::vector<std::string> problems = problems_of(image);
    const std::string damage = problems.empty() ? "" : "; opening it found: " + problems.front();
    throw Failure(kDisk, "no recorder disk found in the image " + path + damage + " (volrec info lists what it holds)");
  }
  // Number 0 means the user named no disk. That is clear only when there is one; guessing among
  // several could read the wrong recorder.
  if (number == 0 && info.disks > 1)
    throw Failure(kUsage, path + " holds " + std::to_string(info.disks) + " recorder disks: name one as " + path +
                              "@1 .. " + path + "@" + std::to_string(info.disks) + " (volrec info " + path + " lists them)");
  if (number > info.disks)
    throw Failure(kDisk, path + " holds " + std::to_string(info.disks) + " recorder disk" +
                             (info.disks == 1 ? "" : "s") + ", not " + std::to_string(number));
  auto r = std::make_shared<ImageRef>();
  r->image = path;
  r->path = resolved_path(path);
  // Numbers shown to the user start at 1 while the library's index starts at 0, hence the
  // subtraction below.
  r->number = number ? number : 1;
  r->format = info.format;
  VOLREC_GetImageDisk(image, r->number - 1, &r->disk);
  for (uint32_t i = 0; i < info.segments; ++i) {
    char text[4096];
    // A segment, hash or partition the library fails to return is left out, and the rest are still
    // recorded.
    if (VOLREC_GetImageSegment(image, i, text, sizeof text) == 1) r->segments.push_back(resolved_path(text));
  }
  for (uint32_t i = 0; i < info.hashes; ++i) {
    VOLREC_IMAGE_HASH h;
    if (VOLREC_GetImageHash(image, i, &h) == 1) r->hashes.emplace_back(h.algorithm, h.value);
  }
  r->problems = problems_of(image);
  // Only the partition whose number matches the disk's is described. If none matches the text
  // stays empty, which to_json writes as null.
  for (uint32_t i = 0; i < info.partitions; ++i) {
    VOLREC_IMAGE_PARTITION p;
    if (VOLREC_GetImagePartition(image, i, &p) == 1 && p.number == r->disk.partition) r->partition = partition_text(p);
  }
  return r;
}

nlohmann::json to_json(const ImageRef& r) {
  nlohmann::json j = {{"image", r.image},  {"path", r.path}, {"format", r.format},
                      {"segments", r.segments}, {"disk_number", r.number},
                      {"stored_hashes", nlohmann::json::object()}, {"problems", r.problems}};
  // Keyed by algorithm, so if an image stores two values for the same one, the later replaces the
  // earlier.
  for (const auto& [alg, value] : r.hashes) j["stored_hashes"][alg] = value;
  j["partition"] = r.partition.empty() ? nlohmann::json(nullptr) : nlohmann::json(r.partition);
  // A raw disk is located by its byte range, any other by its folder and the offset of the file
  // system around it.
  if (r.disk.raw) {
    j["raw_disk"] = {{"offset", r.disk.offset}, {"length", r.disk.length}};
  } else {
    j["folder"] = r.disk.folder;
    j["file_system_offset"] = r.disk.offset;
  }
  return j;
}

nlohmann::json image_json(VOLREC_IMAGE* image, const std::string& path) {
  const VOLREC_IMAGE_INFO info = info_of(image);
  // Every list is created even when it stays empty, because image_text reads each key without
  // checking that it exists.
  nlohmann::json j = {{"image", path},
                      {"format", info.format},
                      {"size", info.size},
                      {"sector_size", info.sector_size},
                      {"segments", nlohmann::json::array()},
                      {"stored_hashes", nlohmann::json::object()},
                      {"partitions", nlohmann::json::array()},
                      {"file_systems", nlohmann::json::array()},
                      {"recorder_disks", nlohmann::json::array()},
                      {"problems", nlohmann::json::array()}};
  char text[4096];
  for (uint32_t i = 0; i < info.segments; ++i)
    if (VOLREC_GetImageSegment(image, i, text, sizeof text) == 1) j["segments"].push_back(text);
  for (uint32_t i = 0; i < info.hashes; ++i) {
    VOLREC_IMAGE_HASH h;
    if (VOLREC_GetImageHash(image, i, &h) == 1) j["stored_hashes"][h.algorithm] = h.value;
  }
  for (uint32_t i = 0; i < info.partitions; ++i) {
    VOLREC_IMAGE_PARTITION p;
    if (VOLREC_GetImagePartition(image, i, &p) == 1)
      j["partitions"].push_back({{"number", p.number}, {"start", p.start}, {"length", p.length},
                                 {"type", p.description}, {"text", partition_text(p)}});
  }
  for (uint32_t i = 0; i < info.file_systems; ++i) {
    VOLREC_IMAGE_FILE_SYSTEM f;
    if (VOLREC_GetImageFileSystem(image, i, &f) == 1)
      j["file_systems"].push_back({{"type", f.type}, {"partition", f.partition}, {"offset", f.offset}});
  }
  for (uint32_t i = 0; i < info.disks; ++i) {
    VOLREC_IMAGE_DISK d;
    // The name below comes from the library's index and not from the list's length, so a skipped
    // disk does not shift the numbers that split_selector and Images::disk accept.
    if (VOLREC_GetImageDisk(image, i, &d) != 1) continue;
    const std::string where = d.raw ? "raw v2.0 disk at byte " + std::to_string(d.offset)
                                    : std::string("folder ") + d.folder;
    j["recorder_disks"].push_back({{"name", path + "@" + std::to_string(i + 1)},
                                   {"partition", d.partition},
                                   {"where", where},
                                   {"layout", d.layout}});
  }
  for (const std::string& p : problems_of(image)) j["problems"].push_back(p);
  return j;
}

std::string image_text(const nlohmann::json& j) {
  std::string s;
  // Pads the label to 12 columns, with at least one space: "image" gets 7 and "file system" gets
  // 1. Capping the size at 11 keeps the subtraction from wrapping for a longer label.
  auto line = [&](const std::string& k, const std::string& v) { s += k + std::string(12 - std::min<size_t>(11, k.size()), ' ') + v + "\n"; };
  line("image", j["image"].get<std::string>() + " (" + j["format"].get<std::string>() + ", " +
                    human_bytes(j["size"].get<uint64_t>()) + ", " + std::to_string(j["segments"].size()) + " file" +
                    (j["segments"].size() == 1 ? "" : "s") + ")");
  if (j["stored_hashes"].empty()) line("hashes", "none stored");
  for (const auto& [alg, v] : j["stored_hashes"].items()) line("hash", alg + " " + v.get<std::string>() + " (stored)");
  if (j["partitions"].empty()) line("partitions", "no partition table");
  for (const auto& p : j["partitions"]) line("partition", p["text"].get<std::string>());
  for (const auto& f : j["file_systems"])
    line("file system", f["type"].get<std::string>() +
                            (f["partition"].get<uint32_t>() ? " in partition " + std::to_string(f["partition"].get<uint32_t>())
                                                            : std::string(" over the whole image")));
  for (const auto& d : j["recorder_disks"])
    line("disk", d["name"].get<std::string>() + ": " + d["where"].get<std::string>() +
                     (d["partition"].get<uint32_t>() ? " of partition " + std::to_string(d["partition"].get<uint32_t>()) : std::string()));
  if (j["recorder_disks"].empty()) line("disk", "no recorder disk found");
  for (const auto& p : j["problems"]) line("problem", p.get<std::string>());
  return s;
}

}  // namespace volrec::cli
