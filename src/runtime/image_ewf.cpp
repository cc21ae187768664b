// E01 sets: libewf reads the chunks, we check them. libewf hands on the bytes of a chunk that
// fails its checksum (and zeros for a chunk whose segment is missing), recording the chunk
// only in its list of checksum errors; every read here consults that list and fails when
// it touches such a chunk.
#include <dirent.h>
#include <libewf.h>
#include <tsk/libtsk.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <vector>
#include <new>

#include "runtime/image.h"

namespace volrec::runtime {

// Decoded chunks kept for the small reads of a search (records at the ends of blocks, read
// again by the next search): decoding a chunk, inflating and summing 32 KiB, costs more than
// the read itself. Bounded; long reads (streams) pass it by.
struct ChunkCache {
  static constexpr size_t kChunks = 256;  // 8 MiB of 32 KiB chunks
  std::map<uint64_t, std::pair<std::vector<unsigned char>, uint64_t>> chunks;  // index -> (bytes, last use)
  uint64_t clock = 0;
};

struct Image::Ewf {
  TSK_IMG_INFO info;  // first: this is what the Sleuth Kit sees
  libewf_handle_t* handle;
  std::map<uint64_t, uint64_t>* bad;  // failing byte ranges, start -> end
  uint32_t seen;                      // checksum errors already in `bad`
  uint64_t failures;                  // reads refused so far
  uint32_t bytes_per_sector;
  uint32_t chunk_size;
  ChunkCache* cache;
  // In a set whose segment files are cut short or missing, libewf can give nothing from the
  // first chunk they lack to the media's end, and keeps a buffer of every such chunk read, for
  // good. Reads from here on are refused without asking it; the media's size when unknown.
  uint64_t held_end;
};

namespace {

std::string ewf_error(libewf_error_t* e) {
  char text[1024] = {0};
  if (e) {
    libewf_error_sprint(e, text, sizeof text);
    libewf_error_free(&e);
  }
  // libewf writes one line per function it unwound; the first is the reason.
  std::string s = text;
  size_t nl = s.find('\n');
  if (nl != std::string::npos) s.resize(nl);
  return s;
}

bool overlaps_bad(const Image::Ewf* x, uint64_t off, uint64_t len, uint64_t* at);

// Takes in the checksum errors libewf has found since the last look, after a read of
// [off, off + len) (or, with `len` 0, whatever changed). libewf keeps them as a list of
// sector ranges and merges a failing chunk into a range it adjoins: a read can lengthen a
// range without adding one (a set cut short gives a single range that grows with every chunk
// read). So the list is read again whenever its length changed or a range we know touches
// the chunks just read; only then can the read have changed it.
void update_bad(Image::Ewf* x, uint64_t off, uint64_t len) {
  uint32_t n = 0;
  if (libewf_handle_get_number_of_checksum_errors(x->handle, &n, nullptr) != 1) return;
  if (n == x->seen && len != 0 && x->chunk_size != 0) {
    // A range touching the chunks read overlaps them widened by a byte on each side.
    const uint64_t lo = off / x->chunk_size * x->chunk_size;
    const uint64_t hi = (off + len + x->chunk_size - 1) / x->chunk_size * x->chunk_size;
    uint64_t at = 0;
    if (!overlaps_bad(x, lo ? lo - 1 : 0, hi + 1 - (lo ? lo - 1 : 0), &at)) return;
  } else if (n == 0) {
    return;
  }
  x->bad->clear();
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t first = 0, count = 0;
    if (libewf_handle_get_checksum_error(x->handle, i, &first, &count, nullptr) != 1) continue;
    const uint64_t start = first * x->bytes_per_sector;
    const uint64_t end = start + count * x->bytes_per_sector;
    uint64_t& e = (*x->bad)[start];
    if (e < end) e = end;
  }
  x->seen = n;
}

bool overlaps_bad(const Image::Ewf* x, uint64_t off, uint64_t len, uint64_t* at) {
  if (len == 0 || x->bad->empty()) return false;
  auto it = x->bad->upper_bound(off + len - 1);
  while (it != x->bad->begin()) {
    --it;
    if (it->second > off) {
      *at = it->first > off ? it->first : off;
      return true;
    }
    // Ranges may overlap one another; an earlier one can still reach past off.
    if (it->first + (64ull << 20) < off) break;
  }
  return false;
}

ssize_t ewf_read(TSK_IMG_INFO* img, TSK_OFF_T off, char* buf, size_t len) {
  auto* x = reinterpret_cast<Image::Ewf*>(img);
  if (static_cast<uint64_t>(off) >= x->held_end) {
    ++x->failures;
    tsk_error_reset();
    tsk_error_set_errno(TSK_ERR_IMG_READ);
    tsk_error_set_errstr("E01 chunk at byte %lld lies past byte %llu, where what the set's segment files hold ends",
                         static_cast<long long>(off), static_cast<unsigned long long>(x->held_end));
    return -1;
  }
  libewf_error_t* e = nullptr;
  const ssize_t r = libewf_handle_read_random(x->handle, buf, len, off, &e);
  if (r < 0) {
    ++x->failures;
    tsk_error_reset();
    tsk_error_set_errno(TSK_ERR_IMG_READ);
    tsk_error_set_errstr("E01 chunk at byte %lld cannot be read: %s", static_cast<long long>(off),
                         ewf_error(e).c_str());
    return -1;
  }
  update_bad(x, static_cast<uint64_t>(off), static_cast<uint64_t>(r));
  uint64_t at = 0;
  if (overlaps_bad(x, static_cast<uint64_t>(off), static_cast<uint64_t>(r), &at)) {
    tsk_error_reset();
    tsk_error_set_errno(TSK_ERR_IMG_READ);
    ++x->failures;
    tsk_error_set_errstr("E01 chunk at byte %llu fails its checksum or lies in a missing segment",
                         static_cast<unsigned long long>(at));
    return -1;
  }
  return r;
}

void ewf_close(TSK_IMG_INFO* img) {
  auto* x = reinterpret_cast<Image::Ewf*>(img);
  if (x->handle) {
    libewf_handle_close(x->handle, nullptr);
    libewf_handle_free(&x->handle, nullptr);
  }
  delete x->bad;
  delete x->cache;
  std::free(img);
}

void ewf_stat(TSK_IMG_INFO*, FILE*) {}

// Segment extensions of a set: E01..E99, then EAA..EZZ, FAA.. (the case of the first kept).
std::string segment_ext(char first, int n) {
  const bool lower = first >= 'a' && first <= 'z';
  const char base = lower ? static_cast<char>(first) : first;
  char out[4];
  if (n < 100) {
    out[0] = base;
    out[1] = static_cast<char>('0' + n / 10);
    out[2] = static_cast<char>('0' + n % 10);
    out[3] = 0;
  } else {
    const int m = n - 100;
    const char a = lower ? 'a' : 'A';
    out[0] = static_cast<char>(base + m / 676);
    out[1] = static_cast<char>(a + (m / 26) % 26);
    out[2] = static_cast<char>(a + m % 26);
    out[3] = 0;
  }
  return out;
}

// The name of segment n of the set whose first segment is first_path.
std::string segment_name(const std::string& first_path, int n) {
  const size_t dot = first_path.rfind('.');
  if (dot == std::string::npos || first_path.size() - dot != 4) return first_path;
  return first_path.substr(0, dot + 1) + segment_ext(first_path[dot + 1], n);
}

// The segment number of an extension of the set that begins with `first`, or -1.
int segment_number(char first, const std::string& ext) {
  if (ext.size() != 3) return -1;
  if (std::isdigit(static_cast<unsigned char>(ext[1])) && std::isdigit(static_cast<unsigned char>(ext[2])))
    return ext[0] == first ? (ext[1] - '0') * 10 + (ext[2] - '0') : -1;
  const bool lower = first >= 'a' && first <= 'z';
  const char a = lower ? 'a' : 'A';
  if (ext[0] < first || ext[1] < a || ext[1] > a + 25 || ext[2] < a || ext[2] > a + 25) return -1;
  return 100 + (ext[0] - first) * 676 + (ext[1] - a) * 26 + (ext[2] - a);
}

// The first segment missing before the highest one present beside the set, or "".
std::string missing_segment(const std::string& first_path, int have) {
  const size_t dot = first_path.rfind('.');
  const size_t slash = first_path.rfind('/');
  if (dot == std::string::npos || first_path.size() - dot != 4) return {};
  const std::string dir = slash == std::string::npos ? "." : first_path.substr(0, slash);
  const std::string stem = first_path.substr(slash == std::string::npos ? 0 : slash + 1,
                                             dot - (slash == std::string::npos ? 0 : slash + 1));
  const char first = first_path[dot + 1];
  int highest = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() != stem.size() + 4 || name.compare(0, stem.size(), stem) != 0 ||
          name[stem.size()] != '.')
        continue;
      const int n = segment_number(first, name.substr(stem.size() + 1));
      if (n > highest) highest = n;
    }
    closedir(d);
  }
  if (highest <= have) return {};
  return segment_name(first_path, have + 1);
}


}  // namespace

std::string to_hex(const unsigned char* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

long long ewf_read_checked(Image::Ewf* x, uint64_t off, void* buf, size_t n) {
  const uint64_t media = static_cast<uint64_t>(x->info.size);
  if (x->cache == nullptr || x->chunk_size == 0 || n >= x->chunk_size || off >= media) {
    const ssize_t r = ewf_read(&x->info, static_cast<TSK_OFF_T>(off), static_cast<char*>(buf), n);
    if (r < 0) tsk_error_reset();
    return r;
  }
  if (n > media - off) n = static_cast<size_t>(media - off);
  ChunkCache& c = *x->cache;
  auto* out = static_cast<unsigned char*>(buf);
  size_t done = 0;
  while (done < n) {
    const uint64_t at = off + done;
    const uint64_t index = at / x->chunk_size, start = index * x->chunk_size;
    auto it = c.chunks.find(index);
    if (it == c.chunks.end()) {
      std::vector<unsigned char> bytes(static_cast<size_t>(std::min<uint64_t>(x->chunk_size, media - start)));
      if (ewf_read(&x->info, static_cast<TSK_OFF_T>(start), reinterpret_cast<char*>(bytes.data()), bytes.size()) !=
          static_cast<ssize_t>(bytes.size())) {
        tsk_error_reset();
        return -1;
      }
      if (c.chunks.size() >= ChunkCache::kChunks) {
        auto oldest = c.chunks.begin();
        for (auto i = c.chunks.begin(); i != c.chunks.end(); ++i)
          if (i->second.second < oldest->second.second) oldest = i;
        c.chunks.erase(oldest);
      }
      it = c.chunks.emplace(index, std::make_pair(std::move(bytes), 0)).first;
    }
    it->second.second = ++c.clock;
    const auto& bytes = it->second.first;
    const size_t from = static_cast<size_t>(at - start);
    const size_t take = std::min(n - done, bytes.size() - from);
    std::memcpy(out + done, bytes.data() + from, take);
    done += take;
  }
  return static_cast<long long>(n);
}

long long ewf_read_unchecked(Image::Ewf* x, uint64_t off, void* buf, size_t n) {
  if (off >= x->held_end) return -1;
  const ssize_t r = libewf_handle_read_random(x->handle, buf, n, static_cast<off64_t>(off), nullptr);
  if (r > 0) update_bad(x, off, static_cast<uint64_t>(r));
  return r;
}

uint64_t ewf_failures(const Image::Ewf* x) { return x->failures; }

uint64_t ewf_held_end(const Image::Ewf* x) { return x->held_end; }

namespace {

// True when libewf fails chunk k (reading it notes it failing).
bool chunk_fails(Image::Ewf* x, uint64_t k, std::vector<char>& buf) {
  const uint64_t media = static_cast<uint64_t>(x->info.size), at = k * x->chunk_size;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(x->chunk_size, media - at));
  const ssize_t r = libewf_handle_read_random(x->handle, buf.data(), n, static_cast<off64_t>(at), nullptr);
  update_bad(x, at, n);
  uint64_t bad_at = 0;
  return r != static_cast<ssize_t>(n) || overlaps_bad(x, at, n, &bad_at);
}

// Where what a damaged set's segment files hold ends: libewf fails every chunk from the first
// one they lack to the media's end (a segment cut short or missing loses the chunk tables of
// all that follow), so the first failing chunk of that run is found by bisection, a few chunk
// reads. A run that does not look so (a chunk failing alone, its checksum wrong) leaves the
// end unknown and every read to libewf.
uint64_t find_held_end(Image::Ewf* x) {
  const uint64_t media = static_cast<uint64_t>(x->info.size);
  if (x->chunk_size == 0 || media == 0) return media;
  const uint64_t chunks = (media + x->chunk_size - 1) / x->chunk_size;
  std::vector<char> buf(x->chunk_size);
  if (!chunk_fails(x, chunks - 1, buf)) return media;
  uint64_t lo = 0, hi = chunks - 1;  // hi fails; the first failing chunk is in [lo, hi]
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    if (chunk_fails(x, mid, buf))
      hi = mid;
    else
      lo = mid + 1;
  }
  // A run to the end: the chunks after its first, halfway and next, fail too.
  if (hi + 1 < chunks && !chunk_fails(x, hi + 1, buf)) return media;
  if (hi + 2 < chunks && !chunk_fails(x, hi + (chunks - hi) / 2, buf)) return media;
  return hi * x->chunk_size;
}

}  // namespace

uint64_t ewf_bad_bytes(Image::Ewf* x, const std::map<uint64_t, uint64_t>& refused) {
  update_bad(x, 0, 0);
  std::map<uint64_t, uint64_t> all = *x->bad;
  for (const auto& [start, end] : refused) {
    uint64_t& e = all[start];
    if (e < end) e = end;
  }
  uint64_t total = 0, reached = 0;
  for (const auto& [start, end] : all) {
    const uint64_t from = start > reached ? start : reached;
    if (end > from) total += end - from;
    if (end > reached) reached = end;
  }
  return total;
}

bool Image::open_ewf(const std::string& path, std::string* why) {
  libewf_error_t* e = nullptr;
  char** names = nullptr;
  int count = 0;
  if (libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, &e) != 1) {
    *why = "cannot find the segments of " + path + ": " + ewf_error(e);
    return false;
  }
  for (int i = 0; i < count; ++i) segments_.push_back(names[i]);
  auto* x = static_cast<Ewf*>(std::calloc(1, sizeof(Ewf)));
  if (x == nullptr) {
    libewf_glob_free(names, count, nullptr);
    *why = "out of memory";
    return false;
  }
  x->held_end = UINT64_MAX;  // until the set's end is known, nothing is refused unasked
  x->bad = new (std::nothrow) std::map<uint64_t, uint64_t>;
  if (x->bad == nullptr || libewf_handle_initialize(&x->handle, &e) != 1 ||
      libewf_handle_open(x->handle, names, count, LIBEWF_OPEN_READ, &e) != 1) {
    *why = "cannot open the E01 set " + path + ": " + ewf_error(e);
    libewf_glob_free(names, count, nullptr);
    ewf_close(&x->info);
    return false;
  }
  libewf_glob_free(names, count, nullptr);
  size64_t media = 0;
  uint32_t bps = 512;
  libewf_handle_get_media_size(x->handle, &media, nullptr);
  libewf_handle_get_bytes_per_sector(x->handle, &bps, nullptr);
  x->bytes_per_sector = bps ? bps : 512;
  // libewf allocates a chunk of the size the header states before it reads one: a damaged
  // header could ask for gigabytes. Sets are made with sectors of 512 to 4096 bytes and
  // chunks of at most a few MiB.
  uint32_t per_chunk = 0;
  libewf_handle_get_sectors_per_chunk(x->handle, &per_chunk, nullptr);
  constexpr uint64_t kLargestChunk = 16ull << 20;
  if (bps < 512 || bps > 4096 || (bps & (bps - 1)) != 0 || per_chunk == 0 ||
      uint64_t{per_chunk} * bps > kLargestChunk) {
    *why = "the E01 set " + path + " states sectors of " + std::to_string(bps) + " bytes in chunks of " +
           std::to_string(per_chunk) + " sectors, which no acquisition makes: its header is damaged";
    ewf_close(&x->info);
    return false;
  }
  x->chunk_size = per_chunk * x->bytes_per_sector;
  x->cache = new (std::nothrow) ChunkCache;
  uint8_t digest[20];
  if (libewf_handle_get_md5_hash(x->handle, digest, 16, nullptr) == 1)
    hashes_.push_back({"MD5", to_hex(digest, 16)});
  if (libewf_handle_get_sha1_hash(x->handle, digest, 20, nullptr) == 1)
    hashes_.push_back({"SHA1", to_hex(digest, 20)});
  if (tsk_img_open_external(x, static_cast<TSK_OFF_T>(media), x->bytes_per_sector, ewf_read,
                            ewf_close, ewf_stat) == nullptr) {
    *why = std::string("cannot hand the E01 set to the Sleuth Kit: ") + tsk_error_get();
    ewf_close(&x->info);
    return false;
  }
  img_ = &x->info;
  ewf_ = x;
  format_ = "E01";
  size_ = media;
  sector_size_ = x->bytes_per_sector;

  // A gap in the set is named; so is a set that ends before the media does (its last
  // sectors then lie in no segment that is there). A segment file cut short (an acquisition
  // that stopped, a copy that did not finish) loses the chunk tables its reads need, and
  // libewf marks the set corrupted: from its first chunk lacking on, nothing can be read, the
  // first segment's chunks too when it is the one cut. Where that is, is said.
  const std::string gap = missing_segment(path, count);
  const bool corrupted = libewf_handle_segment_files_corrupted(x->handle, nullptr) == 1;
  x->held_end = media;
  if (media >= x->bytes_per_sector && (corrupted || !gap.empty())) x->held_end = find_held_end(x);
  const std::string held = x->held_end < media ? "what the segment files hold ends at byte " + std::to_string(x->held_end) +
                                                     " of " + std::to_string(media) + ", and reads past it fail"
                                               : "";
  if (!gap.empty())
    problems_.push_back("segment " + gap + " of the E01 set is missing; " +
                        (held.empty() ? std::string("reads of the bytes it holds fail") : held));
  if (media >= x->bytes_per_sector && gap.empty()) {
    // Only the last sector is read here (refused unasked past the held end): libewf keeps
    // the buffers of a chunk it failed to decode, so opening reads no more than it must.
    std::vector<char> last(x->bytes_per_sector);
    const bool last_fails =
        ewf_read(img_, static_cast<TSK_OFF_T>(media - x->bytes_per_sector), last.data(), last.size()) < 0;
    if (last_fails) tsk_error_reset();
    const std::string next = segment_name(path, count + 1);
    // A set whose last file is gone looks alike: the file before it names a next one.
    if (corrupted)
      problems_.push_back("a segment file of the E01 set is cut short or damaged" +
                          (last_fails ? ", or segment " + next + " may be missing" : std::string()) + ": " +
                          (held.empty() ? "reads of the chunks lacking fail" + std::string(last_fails ? ", its last sectors among them" : "")
                                        : held));
    else if (last_fails)
      problems_.push_back("the last sectors of the E01 set cannot be read: segment " + next +
                          " may be missing, or the last chunk fails its checksum");
  }
  return true;
}

}  // namespace volrec::runtime
