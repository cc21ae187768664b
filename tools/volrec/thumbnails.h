// Pictures of a recording, decoded in this process with FFmpeg's libraries: the first key
// frame, then the first key frame at or after each further interval. The recording comes
// from a byte source (the library's stream), never from a file FFmpeg opens itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace volrec::cli {

// Fills buf with up to n bytes; 0 at the end.
using ByteSource = std::function<size_t(unsigned char* buf, size_t n)>;

struct ThumbnailOptions {
  std::string folder;      // where the pictures go (exists)
  std::string stem;        // file names: stem-001.jpg, ...
  long long every_s = 0;   // 0: the first key frame only
  int width = 192;         // pixels; the height keeps the picture's shape
  bool quiet = true;       // keep FFmpeg's own messages off stderr
};

struct Thumbnail {
  std::string file;        // name inside the folder
  double offset_s = 0;     // from the recording's first picture
  int width = 0, height = 0;
};

// What the media header claims the video to be, by its video type field.
struct HeaderVideo {
  int type = -1;           // -1: no header came
  std::string name;        // "MPEG-2", "H.264", "MPEG-4", "private"
  std::string codec;       // the FFmpeg codec it names ("" for none)
};
HeaderVideo header_video(const std::vector<unsigned char>& header);

struct ThumbnailResult {
  std::string stream_codec;         // what the stream holds, as FFmpeg names it ("" unknown)
  std::vector<Thumbnail> pictures;
  std::string error;                // why no picture came; empty when one did
  std::string header_mismatch;      // the header names another kind of video than the stream
};

// Decodes MPEG-2 (and MPEG-1) or H.264 video of a program stream.
ThumbnailResult make_thumbnails(const ByteSource& source, const HeaderVideo& claimed,
                                const ThumbnailOptions& options);

}  // namespace volrec::cli
