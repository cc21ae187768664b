/*
 * Turns the DISK arguments of the command line into paths the library accepts, and turns names the
 * library returns back into the user's own paths. Disks::open first asks image_of whether the
 * argument names an image; if not, it hands the path on directly or through a symbolic link made
 * by alias. Opened disks stay in disks_, which open, alias and user_name all rely on, and the
 * links live until the Disks object is destroyed.
 */
#include "disks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "cli.h"

namespace volrec::cli {
namespace {

// Room for the longest composed name inside a disk folder ("//ch01_...mp4" is 26 bytes) and
// well inside the 70 characters a search accepts.
constexpr size_t kLongestDirect = 60;

// Stops at one character so that "/" survives: "/mnt/d//" becomes "/mnt/d" and "//" becomes "/".
std::string trimmed(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

}  // namespace

nlohmann::json source_json(const Disk& d) {
  // For an image the path comes from the ImageRef, since a given name such as "case.E01@2" is not
  // itself a file path.
  nlohmann::json j = {{"disk", d.given}, {"path", d.image ? d.image->path : resolved_path(d.given)}};
  if (d.image) j["image"] = to_json(*d.image);
  return j;
}

std::string folder_of_name(const std::string& name) {
  size_t at = name.rfind("//");
  return at == std::string::npos ? std::string() : name.substr(0, at);
}

std::string resolved_path(const std::string& path) {
  std::error_code ec;
  auto p = std::filesystem::weakly_canonical(path, ec);
  return ec ? std::string() : p.string();
}

Disks::~Disks() {
  // Removes only the links, not the folders they point to; the error code keeps a failed removal
  // from throwing out of the destructor.
  if (temp_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(temp_, ec);
}

std::string Disks::alias(const std::string& target) {
  if (temp_.empty()) {
    std::string tmpl = "/tmp/volrec-XXXXXX";
    if (!mkdtemp(tmpl.data()))
      throw Failure(kDisk, "cannot make a temporary folder: " + std::string(std::strerror(errno)));
    temp_ = tmpl;
  }
  std::error_code ec;
  // A relative link target would be looked up from the temporary folder, so it is made absolute
  // first.
  std::string absolute = std::filesystem::absolute(target, ec).string();
  // open adds the disk right after this call, so the count in disks_ gives each link its own
  // number.
  std::string link = temp_ + "/d" + std::to_string(disks_.size());
  if (ec || symlink(absolute.c_str(), link.c_str()) != 0)
    throw Failure(kDisk, "cannot reach " + target + " under a shorter path");
  return link;
}

VOLREC_IMAGE* Disks::image_of(const std::string& path, std::string* image_path, unsigned* number) {
  const std::string given = trimmed(path);
  *number = 0;
  *image_path = given;
  struct stat st;
  if (!split_selector(given, image_path, number) &&
      (stat(given.c_str(), &st) != 0 || !S_ISREG(st.st_mode)))
    return nullptr;
  return images_.open(*image_path, false);
}

Disk Disks::open(const std::string& path) {
  std::string given = trimmed(path);
  for (const auto& d : disks_)
    if (d.given == given) return d;
  std::string image_path;
  unsigned number = 0;
  // A null image also covers a plain raw file, which then goes on below like a folder or device.
  if (VOLREC_IMAGE* image = image_of(given, &image_path, &number)) {
    images_.open(image_path, true);
    Disk d{given, "", images_.disk(image, image_path, number)};
    d.library = d.image->disk.path;
    disks_.push_back(d);
    return d;
  }
  struct stat st;
  if (given.empty() || stat(given.c_str(), &st) != 0)
    throw Failure(kDisk, "no such disk: " + path);
  // The library takes disk paths of two characters or more: one of a single character ("f",
  // "/") is handed over as the same place named in two.
  const std::string direct = given.size() >= 2 ? given : given == "/" ? "/." : "./" + given;
  Disk d{given, given.size() > kLongestDirect ? alias(given) : direct, nullptr};
  disks_.push_back(d);
  return d;
}

std::string Disks::user_name(const std::string& name) const {
  for (const auto& d : disks_) {
    // Matching the "//" as well keeps ".../d1" from claiming a name under ".../d10";
    // ".../d0//ch01.mp4" becomes the given folder plus "//ch01.mp4".
    if (d.library != d.given && name.compare(0, d.library.size() + 2, d.library + "//") == 0)
      return d.given + name.substr(d.library.size());
  }
  return name;
}

}  // namespace volrec::cli
