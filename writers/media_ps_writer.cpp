/*
 * Serialises program stream units into one growing buffer, each appended at the current end, with
 * the starting position returned. key_frame chains the others: pack, then a map built from
 * time_bytes through time_descriptor, then video. Length fields are computed from the content
 * before it is written, so the size limits checked along the way keep them within their fields.
 */
#include "writers/media_ps_writer.h"

#include <algorithm>
#include <stdexcept>

namespace volrec::writers {

namespace {

void put_be16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<unsigned char>(v >> 8));
  b.push_back(static_cast<unsigned char>(v));
}

void put_be32(Bytes& b, uint32_t v) {
  put_be16(b, v >> 16);
  put_be16(b, v & 0xFFFF);
}

void start_code(Bytes& b, unsigned char id) { b.insert(b.end(), {0, 0, 1, id}); }

// A 33-bit timestamp in the five-byte PES form, with its marker bits.
void put_pts(Bytes& b, uint64_t pts) {
  // The value is cut into 3, 15 and 15 bits, and each group is followed by a 1 bit; the leading
  // 0x2 is the prefix for a PTS without a DTS.
  b.push_back(static_cast<unsigned char>(0x21 | ((pts >> 29) & 0x0E)));
  put_be16(b, static_cast<uint32_t>(((pts >> 14) & 0xFFFE) | 1));
  put_be16(b, static_cast<uint32_t>(((pts << 1) & 0xFFFE) | 1));
}

}  // namespace

uint32_t mpeg_crc32(const unsigned char* p, size_t n) {
  // There is no final inversion, so running this over data followed by its big-endian CRC gives 0.
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= static_cast<uint32_t>(p[i]) << 24;
    for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

Bytes time_bytes(uint32_t packed) {
  // The fields are repacked most significant first without gaps, the year widened to a full byte
  // and the last six bits left zero. Year 24, March 15, 13:45:30 becomes 18 37 B6 D7 80.
  const uint32_t year = packed >> 26, month = (packed >> 22) & 0xF, day = (packed >> 17) & 0x1F;
  const uint32_t hour = (packed >> 12) & 0x1F, minute = (packed >> 6) & 0x3F, second = packed & 0x3F;
  return {static_cast<unsigned char>(year), static_cast<unsigned char>((month << 4) | (day >> 1)),
          static_cast<unsigned char>(((day & 1) << 7) | (hour << 2) | (minute >> 4)),
          static_cast<unsigned char>(((minute & 0xF) << 4) | (second >> 2)),
          static_cast<unsigned char>((second & 3) << 6)};
}

Bytes descriptor(unsigned char tag, const Bytes& body) {
  // The length is stored in a single byte.
  if (body.size() > 255) throw std::invalid_argument("descriptor body too long");
  Bytes d(2 + body.size());
  d[0] = tag;
  d[1] = static_cast<unsigned char>(body.size());
  std::copy(body.begin(), body.end(), d.begin() + 2);
  return d;
}

Bytes time_descriptor(uint32_t packed) {
  Bytes body{0x11, 0x22, 0x33, 0x44};  // the four bytes before the time are not read
  const Bytes t = time_bytes(packed);
  body.insert(body.end(), t.begin(), t.end());
  return descriptor(0x40, body);
}

uint64_t PsWriter::pack(uint64_t scr) {
  const uint64_t at = size();
  start_code(bytes_, 0xBA);
  // '01' SCR[32..30] 1 SCR[29..15] 1 SCR[14..0] 1 extension(0) 1
  const uint64_t s = scr & 0x1FFFFFFFFull;
  bytes_.push_back(static_cast<unsigned char>(0x44 | ((s >> 27) & 0x38) | ((s >> 28) & 0x03)));
  bytes_.push_back(static_cast<unsigned char>(s >> 20));
  bytes_.push_back(static_cast<unsigned char>(((s >> 12) & 0xF8) | 0x04 | ((s >> 13) & 0x03)));
  bytes_.push_back(static_cast<unsigned char>(s >> 5));
  bytes_.push_back(static_cast<unsigned char>(((s << 3) & 0xF8) | 0x04));
  bytes_.push_back(0x01);
  // program_mux_rate 25200 (10.08 Mbit/s) with its markers, no stuffing
  bytes_.insert(bytes_.end(), {0x01, 0x89, 0xC3, 0xF8});
  return at;
}

uint64_t PsWriter::map(const Bytes& descriptors) {
  // The loop limit keeps the map length at 1014 or less, within the 1018 that MPEG-2 allows.
  if (descriptors.size() > 1000) throw std::invalid_argument("descriptor loop too long");
  const uint64_t at = size();
  Bytes m;
  start_code(m, 0xBC);
  const uint32_t es_map = 4;  // one entry: MPEG-2 video on stream 0xE0
  // Counts everything after the length field, CRC included. An 11-byte time descriptor gives 25,
  // so the whole map takes 31 bytes.
  put_be16(m, static_cast<uint32_t>(1 + 1 + 2 + descriptors.size() + 2 + es_map + 4));
  m.push_back(0x80);  // current, version 0
  m.push_back(0xFF);  // reserved, marker
  put_be16(m, static_cast<uint32_t>(descriptors.size()));
  m.insert(m.end(), descriptors.begin(), descriptors.end());
  put_be16(m, es_map);
  m.insert(m.end(), {0x02, 0xE0, 0x00, 0x00});
  // The map is built in its own buffer so that the CRC covers it from its start code up to here
  // and nothing written earlier.
  put_be32(m, mpeg_crc32(m.data(), m.size()));
  bytes_.insert(bytes_.end(), m.begin(), m.end());
  return at;
}

uint64_t PsWriter::padding(uint32_t total) {
  // Six bytes of start code and length are the minimum; the 16-bit length adds at most 65535.
  if (total < 6 || total > 65541) throw std::invalid_argument("padding size");
  const uint64_t at = size();
  start_code(bytes_, 0xBE);
  put_be16(bytes_, total - 6);
  bytes_.insert(bytes_.end(), total - 6, 0xFF);
  return at;
}

uint64_t PsWriter::video(const Bytes& payload, std::optional<uint64_t> pts) {
  const uint64_t at = size();
  // Leaves room for the header bytes counted in the 16-bit packet length. A payload of 150000 is
  // split into 60000, 60000 and 30000, with the PTS on the first packet alone.
  constexpr size_t kMaxChunk = 60000;
  size_t done = 0;
  // The body runs at least once, so an empty payload still yields one packet.
  do {
    const size_t n = std::min(kMaxChunk, payload.size() - done);
    const bool with_pts = pts.has_value() && done == 0;
    start_code(bytes_, 0xE0);
    put_be16(bytes_, static_cast<uint32_t>(3 + (with_pts ? 5 : 0) + n));
    bytes_.push_back(0x81);
    bytes_.push_back(with_pts ? 0x80 : 0x00);
    bytes_.push_back(with_pts ? 5 : 0);
    if (with_pts) put_pts(bytes_, *pts);
    bytes_.insert(bytes_.end(), payload.begin() + static_cast<long>(done),
                  payload.begin() + static_cast<long>(done + n));
    done += n;
  } while (done < payload.size());
  return at;
}

uint64_t PsWriter::raw(const Bytes& b) {
  const uint64_t at = size();
  bytes_.insert(bytes_.end(), b.begin(), b.end());
  return at;
}

void PsWriter::fill_to(uint64_t position) {
  // resize would cut off written data if position lay before the end.
  if (position < size()) throw std::invalid_argument("fill_to goes backwards");
  bytes_.resize(position, 0xFF);
}

uint64_t PsWriter::key_frame(uint32_t packed, uint32_t payload, uint64_t* map_at) {
  // With the pack at P, the map is at P + 14 and the video at P + 45. The 0x55 payload has no
  // sequence header, so opens_key_frame would not match it.
  const uint64_t at = pack();
  const uint64_t m = timed_map(packed);
  if (map_at) *map_at = m;
  video(Bytes(payload, 0x55));
  return at;
}

}  // namespace volrec::writers
