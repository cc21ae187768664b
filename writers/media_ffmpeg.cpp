/*
 * Runs ffmpeg and ffprobe as child processes and rewrites the program stream that comes out of the
 * encoder. The encoder and the probes turn a non-zero status from run_tool into an exception
 * carrying the tool's own messages, while ffmpeg_available turns it into false. insert_time_maps
 * walks the mapped input unit by unit: unit_length tells where the next unit starts,
 * opens_key_frame decides whether a map goes in front, and shift_unit patches the clocks in a
 * copy. The output positions it reports come from a running byte count, so they include the maps
 * inserted before them.
 */
#include "writers/media_ffmpeg.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "writers/media_ps_writer.h"

extern char** environ;

namespace volrec::writers {

// The status stays -1 for an empty argv, a failed pipe or spawn, and a child ended by a signal, so
// callers need only compare it with 0.
ToolResult run_tool(const std::vector<std::string>& argv) {
  ToolResult r;
  int fds[2];
  if (argv.empty() || pipe(fds) != 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  std::vector<char*> args;
  // The pointers borrow from argv, which outlives the spawn; the array must end with a null
  // pointer.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent has to drop its write end before reading, or read would wait forever for an end of
  // file.
  close(fds[1]);
  if (rc == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (rc != 0) return r;
  // Waiting comes after the pipe is drained, because a child blocked on a full pipe would not
  // exit.
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

bool ffmpeg_available() {
  // The static runs both probes once per process; a later change to PATH is not noticed.
  static const bool available = run_tool({"ffmpeg", "-version"}).status == 0 &&
                                run_tool({"ffprobe", "-version"}).status == 0;
  return available;
}

void encode_mpeg2_program_stream(const std::string& path, int seconds, const std::string& size,
                                 const std::string& bitrate) {
  const ToolResult r = run_tool(
      {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
       "testsrc=size=" + size + ":rate=25", "-t", std::to_string(seconds), "-c:v", "mpeg2video",
       "-g", "25", "-bf", "0", "-b:v", bitrate, "-minrate", bitrate, "-maxrate", bitrate, "-bufsize", "1M", "-f",
       "dvd", path});
  if (r.status != 0) throw std::runtime_error("ffmpeg failed: " + r.output);
}

namespace {

class Mapped {
 public:
  explicit Mapped(const std::string& path) {
    fd_ = open(path.c_str(), O_RDONLY);
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0) throw std::runtime_error("cannot open " + path);
    size_ = static_cast<size_t>(st.st_size);
    // mmap rejects a length of zero, so an empty file keeps a null data_ and size 0.
    if (size_ > 0) {
      void* p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
      if (p == MAP_FAILED) throw std::runtime_error("cannot map " + path);
      data_ = static_cast<const unsigned char*>(p);
    }
  }
  ~Mapped() {
    if (data_) munmap(const_cast<unsigned char*>(data_), size_);
    if (fd_ >= 0) close(fd_);
  }
  const unsigned char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  int fd_ = -1;
  const unsigned char* data_ = nullptr;
  size_t size_ = 0;
};

bool start_code_at(const unsigned char* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

// Length of the pack, packet or end code starting at p (which holds a start code).
size_t unit_length(const unsigned char* p, size_t left) {
  // The result may exceed left, so the caller must check it against the end of the input. A pack
  // has 14 bytes plus the stuffing count in the low three bits of byte 13: 0xFA gives 16. A packet
  // has 6 bytes plus its big-endian length: 07 EC gives 2028 + 6 = 2034.
  const unsigned char id = p[3];
  if (id == 0xB9) return 4;
  if (id == 0xBA) {
    if (left < 14 || (p[4] & 0xC0) != 0x40) throw std::runtime_error("not an MPEG-2 pack");
    return 14 + (p[13] & 7);
  }
  if (left < 6) throw std::runtime_error("packet cut short");
  return 6 + (static_cast<size_t>(p[4]) << 8 | p[5]);
}

bool opens_key_frame(const unsigned char* p, size_t len) {
  if (p[3] != 0xE0 || len < 9) return false;
  // Byte 8 counts the optional header bytes, so a packet with just a PTS (5) has its payload at
  // 14.
  const size_t payload = 9 + p[8];
  return payload + 4 <= len && start_code_at(p + payload) && p[payload + 3] == 0xB3;
}

// 33-bit clock values in their stream forms, moved on by a shift.
void shift_scr(unsigned char* p, uint64_t shift) {  // pack header bytes 4..9
  // The 33 bits lie in groups of 3, 15 and 15 with marker bits between them, which is why bytes 4
  // and 6 are each read in two pieces.
  uint64_t base = (uint64_t{p[4]} >> 3 & 7) << 30 | (uint64_t{p[4]} & 3) << 28 |
                  uint64_t{p[5]} << 20 | (uint64_t{p[6]} >> 3) << 15 | (uint64_t{p[6]} & 3) << 13 |
                  uint64_t{p[7]} << 5 | uint64_t{p[8]} >> 3;
  // The clock wraps at 33 bits, roughly every 26.5 hours at 90 kHz.
  base = (base + shift) & 0x1FFFFFFFFull;
  // The mask 0xC4 keeps the leading '01' and the marker bit; byte 8 likewise keeps its low three
  // bits, so the 27 MHz extension is unchanged.
  p[4] = static_cast<unsigned char>((p[4] & 0xC4) | (base >> 27 & 0x38) | (base >> 28 & 3));
  p[5] = static_cast<unsigned char>(base >> 20);
  p[6] = static_cast<unsigned char>((base >> 12 & 0xF8) | 0x04 | (base >> 13 & 3));
  p[7] = static_cast<unsigned char>(base >> 5);
  p[8] = static_cast<unsigned char>((base << 3 & 0xF8) | (p[8] & 0x07));
}

// The prefix and marker bits in byte 0 survive, so one routine serves both PTS and DTS. A PTS of 0
// moved on by 90000 (one second) becomes 21 00 05 BF 21.
void shift_pts(unsigned char* p, uint64_t shift) {  // the five bytes of a PTS or DTS
  uint64_t t = (uint64_t{p[0]} >> 1 & 7) << 30 | uint64_t{p[1]} << 22 | (uint64_t{p[2]} >> 1) << 15 |
               uint64_t{p[3]} << 7 | uint64_t{p[4]} >> 1;
  t = (t + shift) & 0x1FFFFFFFFull;
  p[0] = static_cast<unsigned char>((p[0] & 0xF1) | (t >> 29 & 0x0E));
  p[1] = static_cast<unsigned char>(t >> 22);
  p[2] = static_cast<unsigned char>((t >> 14 & 0xFE) | 1);
  p[3] = static_cast<unsigned char>(t >> 7);
  p[4] = static_cast<unsigned char>((t << 1 & 0xFE) | 1);
}

// These ids are units whose bytes from 6 on are not PES header flags, such as maps, system headers
// and padding; patching them would damage their content.
bool has_pes_header(unsigned char id) {
  return id != 0xBB && id != 0xBC && id != 0xBE && id != 0xBF && id != 0xB9 && id != 0xBA;
}

void shift_unit(unsigned char* p, size_t len, uint64_t shift) {
  if (shift == 0) return;
  if (p[3] == 0xBA) return shift_scr(p, shift);
  if (!has_pes_header(p[3]) || len < 9 || (p[6] & 0xC0) != 0x80) return;
  // The value 2 means a PTS at byte 9, and 3 means a PTS there and a DTS at byte 14. The length
  // tests keep the patch inside the unit.
  const unsigned flags = p[7] >> 6;
  if (flags >= 2 && len >= 14) shift_pts(p + 9, shift);
  if (flags == 3 && len >= 19) shift_pts(p + 14, shift);
}

}  // namespace

MarkedRecording insert_time_maps(const std::string& in, const std::string& out,
                                 const std::function<uint32_t(size_t)>& time_of, unsigned repeats,
                                 uint64_t shift_90khz) {
  // in and out must be different files: out is truncated while in is still mapped.
  Mapped src(in);
  std::ofstream dst(out, std::ios::binary | std::ios::trunc);
  if (!dst) throw std::runtime_error("cannot write " + out);
  MarkedRecording m;
  const unsigned char* d = src.data();
  uint64_t written = 0;
  auto emit = [&](const unsigned char* p, size_t n) {
    dst.write(reinterpret_cast<const char*>(p), static_cast<std::streamsize>(n));
    written += n;
  };
  std::vector<unsigned char> unit;
  // A repeats of 0 is treated as 1.
  for (unsigned r = 0; r < std::max(repeats, 1u); ++r) {
    const uint64_t shift = shift_90khz * r;
    uint64_t pack_out = 0;
    // Fewer than four bytes left at the end cannot hold a start code with its id, and they are not
    // copied.
    for (size_t pos = 0; pos + 4 <= src.size();) {
      if (!start_code_at(d + pos)) throw std::runtime_error("no start code at " + std::to_string(pos));
      const size_t len = unit_length(d + pos, src.size() - pos);
      if (pos + len > src.size()) throw std::runtime_error("unit runs past the end");
      if (d[pos + 3] == 0xB9) break;  // the end code goes once, at the very end
      // Noted before the pack is emitted, so it is the pack's own output position.
      if (d[pos + 3] == 0xBA) pack_out = written;
      if (opens_key_frame(d + pos, len)) {
        PsWriter w;
        // The index runs on across passes: with 10 key frames in the input, the second pass starts
        // at time_of(10).
        w.timed_map(time_of(m.key_maps.size()));
        // Input positions are the same in every pass, so they are recorded once, and this list is
        // shorter than the other two when repeats exceeds 1.
        if (r == 0) m.source_key_pes.push_back(pos);
        m.key_packs.push_back(pack_out);
        m.key_maps.push_back(written);
        emit(w.bytes().data(), w.size());
      }
      // The mapping is read-only, so the clocks are patched in a copy.
      unit.assign(d + pos, d + pos + len);
      shift_unit(unit.data(), len, shift);
      emit(unit.data(), len);
      pos += len;
    }
  }
  const unsigned char end_code[] = {0, 0, 1, 0xB9};
  emit(end_code, sizeof end_code);
  if (!dst) throw std::runtime_error("cannot write " + out);
  m.size = written;
  return m;
}

double ffprobe_first_pts(const std::string& path) {
  const ToolResult r = run_tool({"ffprobe", "-v", "error", "-select_streams", "v", "-read_intervals",
                                 "%+#1", "-show_entries", "packet=pts_time", "-of", "csv=p=0", path});
  if (r.status != 0) throw std::runtime_error("ffprobe failed: " + r.output);
  // stod takes the leading number and ignores the line end; it throws if the output starts with no
  // number.
  return std::stod(r.output);
}

std::vector<uint64_t> ffprobe_key_positions(const std::string& path) {
  const ToolResult r = run_tool({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                 "packet=pos,flags", "-of", "csv=p=0", path});
  if (r.status != 0) throw std::runtime_error("ffprobe failed: " + r.output);
  std::vector<uint64_t> keys;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    const size_t comma = line.find(',');
    // A line such as "2048,K__" yields 2048; lines whose flags do not start with K are skipped.
    if (comma == std::string::npos || comma + 1 >= line.size() || line[comma + 1] != 'K') continue;
    keys.push_back(std::stoull(line.substr(0, comma)));
  }
  return keys;
}

std::vector<std::string> ffprobe_picture_types(const std::string& path) {
  const ToolResult r = run_tool({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                 "frame=pict_type", "-of", "csv=p=0", path});
  if (r.status != 0) throw std::runtime_error("ffprobe failed: " + r.output);
  std::vector<std::string> types;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    // Without a comma find returns npos, and substr then keeps the whole line.
    line = line.substr(0, line.find(','));  // side data may follow the type
    if (!line.empty()) types.push_back(line);
  }
  return types;
}

}  // namespace volrec::writers
