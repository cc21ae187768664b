// Recordings for the media targets: program streams with a timed map before every key
// frame, Moro frame-group streams, and frame-information chains, each with the search
// region and time of a real lookup.
#include "core/time.h"
#include "media_fuzz.h"
#include "seeds/seeds.h"
#include "writers/fs.h"
#include "writers/media_frame_group_writer.h"
#include "writers/media_frame_info_writer.h"
#include "writers/media_ps_writer.h"

namespace volrec::fuzz {
namespace {

constexpr uint32_t kBase = 1577836800;  // 2020-01-01 00:00:00

uint32_t packed(uint32_t seconds) {
  unsigned p = 0;
  g_timettoDWORD(seconds, &p, 0);
  return p;
}

void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// A program stream of `seconds` key frames, each followed by video of `bytes_per_second`.
Bytes program_stream(unsigned seconds, uint32_t bytes_per_second) {
  writers::PsWriter w;
  for (unsigned s = 0; s < seconds; ++s) {
    w.key_frame(packed(kBase + s), bytes_per_second / 2);
    w.pack();
    w.video(writers::pattern(s, bytes_per_second / 2));
  }
  return w.bytes();
}

Bytes frame_group_stream(unsigned seconds, unsigned frames_per_second, uint32_t frame_bytes) {
  writers::FrameGroupWriter w;
  Bytes header(40, 0);
  const char magic[] = "RTVB";
  for (int i = 0; i < 4; ++i) header[i] = static_cast<unsigned char>(magic[i]);
  w.media_header(header);
  for (unsigned s = 0; s < seconds; ++s)
    for (unsigned f = 0; f < frames_per_second; ++f)
      w.frame(f == 0 ? writers::kFrameKey : writers::kFrameP, packed(kBase + s), frame_bytes);
  return w.bytes();
}

// `lead` bytes of recording, then a chain of key-frame entries, latest first.
Bytes frame_info_area(size_t lead, unsigned entries, bool with_other_record) {
  writers::FrameInfoWriter w;
  if (with_other_record) w.other();
  for (unsigned i = 0; i < entries; ++i)
    w.key_frame(kBase + (entries - 1 - i) * 2, (entries - 1 - i) * 10000);
  Bytes b = writers::pattern(7, lead);
  append(b, w.build());
  return b;
}

}  // namespace

SeedList ps_search_seeds() {
  SeedList out;
  for (auto [seconds, rate] : {std::pair{8u, 6000u}, std::pair{3u, 120000u}}) {
    MediaInput m;
    m.recording = program_stream(seconds, rate);
    m.high = m.recording.size();
    m.time = packed(kBase + seconds / 2);
    out.push_back(media_input(m));
    m.flags = kMediaMode2 | kMediaRawDevice;
    m.low = 100;
    out.push_back(media_input(m));
  }
  return out;
}

SeedList frame_group_seeds() {
  SeedList out;
  MediaInput m;
  m.recording = frame_group_stream(6, 5, 400);
  m.high = m.recording.size();
  m.time = packed(kBase + 3);
  out.push_back(media_input(m));
  m.flags = kMediaMode2;
  m.low = 40;
  out.push_back(media_input(m));
  m.flags = kMediaMode2 | kMediaRawDevice | kMediaHighAtEnd;
  out.push_back(media_input(m));
  return out;
}

SeedList frame_info_seeds() {
  SeedList out;
  for (bool other : {false, true}) {
    MediaInput m;
    m.recording = frame_info_area(600, 6, other);
    m.low = 600;
    m.high = m.recording.size();
    m.time = packed(kBase + 5);
    out.push_back(media_input(m));
    m.flags = kMediaMode2 | kMediaRawDevice;
    out.push_back(media_input(m));
  }
  return out;
}

}  // namespace volrec::fuzz
