// Recordings for the media targets: program streams with a timed map before every key
// frame, Moro frame-group streams, and frame-information chains, each with the search
// region and time of a real lookup.
#include "core/time.h"
#include "media_fuzz.h"
#include "seeds/seeds.h"
#include "support/fs.h"

namespace volrec::fuzz {
namespace {

constexpr uint32_t kBase = 1577836800;  // 2020-01-01 00:00:00

uint32_t packed(uint32_t seconds) {
  unsigned p = 0;
  g_timettoDWORD(seconds, &p, 0);
  return p;
}

void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// ---- program stream --------------------------------------------------------------------

Bytes pack_header() { return {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0, 0, 3, 0xF8}; }

Bytes timed_map(uint32_t seconds) {
  const TIME_PARA t = g_TimetToTimepara(seconds);
  Bytes d = {0x40, 9, 0, 0, 0, 0, static_cast<unsigned char>(t.year - 2000),
             static_cast<unsigned char>((t.month << 4) | (t.day >> 1)),
             static_cast<unsigned char>(((t.day & 1) << 7) | (t.hour << 2) | (t.minute >> 4)),
             static_cast<unsigned char>(((t.minute & 0xF) << 4) | (t.second >> 2)),
             static_cast<unsigned char>((t.second & 3) << 6)};
  Bytes m = {0, 0, 1, 0xBC, 0, static_cast<unsigned char>(6 + d.size()), 0xE0, 0xFF, 0,
             static_cast<unsigned char>(d.size())};
  append(m, d);
  append(m, {0, 0, 0, 0});  // elementary stream map length and CRC, never read
  return m;
}

Bytes pes_filler(uint32_t seed, size_t n) {
  Bytes p = {0, 0, 1, 0xE0, static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
  Bytes body = test::pattern(seed, n);
  for (auto& c : body) c |= 0x80;  // no start code hides in the payload
  append(p, body);
  return p;
}

Bytes program_stream(unsigned seconds, size_t bytes_per_second) {
  Bytes b;
  for (unsigned s = 0; s < seconds; ++s) {
    append(b, pack_header());
    append(b, timed_map(kBase + s));
    for (size_t done = 0; done < bytes_per_second; done += 4000) {
      append(b, pack_header());
      append(b, pes_filler(s, 4000));
    }
  }
  return b;
}

// ---- frame groups ----------------------------------------------------------------------

Bytes media_header() {
  Bytes h(40, 0);
  h[0] = 'R', h[1] = 'T', h[2] = 'V', h[3] = 'B';
  test::le16(h, 4, 0x0101);
  test::le16(h, 8, 2);
  return h;
}

Bytes frame_group_stream(unsigned seconds, unsigned frames_per_second, size_t frame_bytes) {
  Bytes b = media_header();
  for (unsigned s = 0; s < seconds; ++s) {
    for (unsigned f = 0; f < frames_per_second; ++f) {
      Bytes h(48, 0);
      test::le32(h, 0, 1);
      test::le32(h, 12, 0x1000);
      test::le32(h, 24, f == 0 ? 0x1001 : 0x1003);
      test::le32(h, 28, 0x1010);
      test::le32(h, 44, packed(kBase + s));
      append(b, h);
      Bytes body = test::pattern(s * 100 + f, frame_bytes);
      for (size_t i = 0; i + 4 <= body.size(); i += 4) body[i] = 0xEE;  // no marker 1 inside
      append(b, body);
    }
  }
  return b;
}

// ---- frame-information chain -----------------------------------------------------------

// A chain of key-frame entries, latest first, after `lead` bytes of recording.
Bytes frame_info_area(size_t lead, unsigned entries, bool with_other_record) {
  Bytes b = test::pattern(7, lead);
  if (with_other_record) {
    Bytes other(24, 0);
    test::le32(other, 0, 0x494E464F);
    test::le32(other, 4, 24);
    test::le32(other, 16, 0x20022002);
    append(b, other);
  }
  for (unsigned i = 0; i < entries; ++i) {
    Bytes r(56, 0);
    test::le32(r, 0, 0x494E464F);
    test::le32(r, 4, i + 1 < entries ? 56 : 0);
    test::le32(r, 16, 0x10011001);
    test::le32(r, 20, i + 1 < entries ? 56 : 0xFFFFFFFFu);
    test::le32(r, 24, kBase + (entries - 1 - i) * 2);
    test::le32(r, 36, (entries - 1 - i) * 10000);
    append(b, r);
  }
  return b;
}

}  // namespace

SeedList ps_search_seeds() {
  SeedList out;
  for (auto [seconds, rate] : {std::pair{8u, 6000ul}, std::pair{3u, 120000ul}}) {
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
