// Images on the command line: wherever a DISK is taken, an image file works (case.E01), and
// IMAGE@N names the N-th recorder disk of an image that holds several. A file that holds no
// partition table, file system or recorder disk the image layer recognises, or that is a
// plain raw v2.0 disk, is handed to the library as it is, as before.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "volrec/image.h"

namespace volrec::cli {

// What a manifest says of a disk read from an image.
struct ImageRef {
  std::string image;      // the image file as given
  std::string path;       // resolved
  unsigned number = 0;    // the disk's number in the image (1..)
  std::string format;
  std::vector<std::string> segments;
  std::vector<std::pair<std::string, std::string>> hashes;  // stored: algorithm, hex
  std::vector<std::string> problems;                        // what opening the image found wrong
  VOLREC_IMAGE_DISK disk{};
  std::string partition;  // "2: Linux (0x83), bytes a..b", or "" for the whole image
};

nlohmann::json to_json(const ImageRef& r);

// "case.E01@2" -> ("case.E01", 2) when case.E01 is a file and "case.E01@2" is not.
bool split_selector(const std::string& given, std::string* image, unsigned* number);

class Images {
 public:
  Images() = default;
  ~Images();
  Images(const Images&) = delete;
  Images& operator=(const Images&) = delete;

  // The image at path, opened once; null when it is a file to hand on as it is (see above).
  // A set that cannot be opened is a Failure naming why. Problems go to stderr once when
  // `warn`.
  VOLREC_IMAGE* open(const std::string& path, bool warn);
  // Disk `number` (1..) of an open image, or 0 for its only one (a Failure when it holds
  // none or several).
  std::shared_ptr<ImageRef> disk(VOLREC_IMAGE* image, const std::string& path, unsigned number);

 private:
  std::map<std::string, VOLREC_IMAGE*> open_;
  std::set<std::string> warned_;
};

// What info shows of an image: format, size, stored hashes, segments, partitions, file
// systems, disks and problems.
nlohmann::json image_json(VOLREC_IMAGE* image, const std::string& path);
std::string image_text(const nlohmann::json& j);

}  // namespace volrec::cli
