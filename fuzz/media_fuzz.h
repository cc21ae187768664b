// The recording targets (program stream, frame groups, frame-information area): an input
// is a search region and a time followed by the recording's bytes, read as an ordinary file
// or, as a flag chooses, as a raw device in whole sectors.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "disk/hd_file.h"
#include "fuzz_disk.h"
#include "runtime/hooks.h"

namespace volrec::fuzz {

// Flags of a recording input.
enum : uint8_t {
  kMediaRawDevice = 1,  // read it through "//dev//sdz", strictly in sectors
  kMediaHighHuge = 2,   // the region runs far past the file's end
  kMediaHighAtEnd = 4,  // the region ends at the file's end
  kMediaMode2 = 8,      // search for where the time ends (else where it begins)
};

struct MediaInput {
  uint8_t flags = 0;
  uint64_t low = 0, high = 0;
  uint32_t time = 0;  // packed recorder time (or seconds, as the target reads it)
  Bytes recording;
  int mode() const { return (flags & kMediaMode2) ? 2 : 1; }
};

inline Bytes media_input(const MediaInput& m) {
  Framer f;
  f.byte(m.flags).u32(static_cast<uint32_t>(m.low)).u32(static_cast<uint32_t>(m.high)).u32(m.time);
  f.rest(m.recording);
  return f.bytes();
}

inline MediaInput parse_media_input(const unsigned char* data, size_t size) {
  Parts in(data, size);
  MediaInput m;
  m.flags = in.byte();
  m.low = in.u32();
  m.high = in.u32();
  m.time = in.u32();
  m.recording = in.rest();
  if (m.flags & kMediaHighHuge) m.high += uint64_t{1} << 40;
  if (m.flags & kMediaHighAtEnd) m.high = m.recording.size();
  return m;
}

// Writes the recording and installs the hooks for its form; `path` is what to open.
class MediaDisk {
 public:
  explicit MediaDisk(const MediaInput& m) {
    Scratch& s = Scratch::get();
    s.clear();
    s.put("vyd00000.mp4", m.recording);
    runtime::Hooks hooks;
    path_ = s.path("vyd00000.mp4");
    if (m.flags & kMediaRawDevice) {
      hooks.path_map["//dev//sdz"] = path_;
      hooks.strict_sectors = true;
      path_ = "//dev//sdz";
    }
    hooks_ = std::make_unique<runtime::ScopedHooks>(hooks);
  }
  const char* path() const { return path_.c_str(); }
  HdPtr open() const {
    return HdPtr(HD_OpenFile(path_.c_str(), OSAL_OPEN_READ, 0));
  }

 private:
  std::string path_;
  std::unique_ptr<runtime::ScopedHooks> hooks_;
};

}  // namespace volrec::fuzz
