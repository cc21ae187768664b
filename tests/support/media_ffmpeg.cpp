/*
 * Makes MPEG-2 test recordings with the ffmpeg tools and marks their key frames with time maps.
 * Each tool runs as a child process through run_tool, whose captured text is either parsed or put
 * into the exception. insert_time_maps walks the stream one pack or packet at a time and copies it
 * unchanged except for a map ahead of each key frame packet. It notes positions in both the source
 * and the output, so ffprobe's view of the source can be compared with the walk.
 */
#include "support/media_ffmpeg.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/media_ps_writer.h"

extern char** environ;

namespace volrec::test {

// Returns the default status if the pipe or the spawn fails, or if the child dies of a signal;
// only a normal exit sets it. Standard error shares the pipe with standard output, so messages
// land in the output too.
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
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop its own write end, or the read loop would never see the end of the
  // output.
  close(fds[1]);
  if (rc == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (rc != 0) return r;
  int status = 0;
  // Waiting comes after the pipe is drained: a child with more output than the pipe holds would
  // block on writing and never exit.
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

bool ffmpeg_available() {
  // The static runs the tools once per process, and ffprobe is not tried when ffmpeg fails.
  static const bool available = run_tool({"ffmpeg", "-version"}).status == 0 &&
                                run_tool({"ffprobe", "-version"}).status == 0;
  return available;
}

void encode_mpeg2_program_stream(const std::string& path, int seconds, const std::string& size,
                                 const std::string& bitrate) {
  // At 25 frames a second, a group of at most 25 gives a key frame at least every second; without
  // B frames, pictures are stored in display order.
  const ToolResult r = run_tool(
      {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
       "testsrc=size=" + size + ":rate=25", "-t", std::to_string(seconds), "-c:v", "mpeg2video",
       "-g", "25", "-bf", "0", "-b:v", bitrate, "-maxrate", bitrate, "-bufsize", "1M", "-f",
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
    // mmap refuses a length of zero, so an empty file keeps a null pointer and size 0.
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
  // An end code is 4 bytes. An MPEG-2 pack header is 14 bytes plus the stuffing count in the low
  // three bits of its last byte: 0xFB there gives 17. Other units carry a big-endian length after
  // 6 bytes: 07 EC is 2028, so 2034 in all.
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
  // The payload starts after 9 fixed bytes and the optional header fields counted in byte 8: a
  // count of 10 puts it at 19. Only a sequence header right there counts, not one further into the
  // packet.
  const size_t payload = 9 + p[8];
  return payload + 4 <= len && start_code_at(p + payload) && p[payload + 3] == 0xB3;
}

}  // namespace

MarkedRecording insert_time_maps(const std::string& in, const std::string& out,
                                 const std::function<uint32_t(size_t)>& time_of) {
  Mapped src(in);
  std::ofstream dst(out, std::ios::binary | std::ios::trunc);
  if (!dst) throw std::runtime_error("cannot write " + out);
  MarkedRecording m;
  const unsigned char* d = src.data();
  // Source bytes from copied up to pos are not yet written; they go out in one piece when a map is
  // due or at the end.
  size_t pos = 0, copied = 0, pack_in = 0;
  uint64_t shift = 0;  // bytes inserted so far
  while (pos + 4 <= src.size()) {
    if (!start_code_at(d + pos)) throw std::runtime_error("no start code at " + std::to_string(pos));
    const size_t len = unit_length(d + pos, src.size() - pos);
    if (pos + len > src.size()) throw std::runtime_error("unit runs past the end");
    if (d[pos + 3] == 0xBA) pack_in = pos;
    if (opens_key_frame(d + pos, len)) {
      dst.write(reinterpret_cast<const char*>(d + copied), static_cast<std::streamsize>(pos - copied));
      copied = pos;
      PsWriter w;
      // The number of maps so far is the key frame's 0-based index, so time_of gets 0 for the
      // first.
      w.timed_map(time_of(m.key_maps.size()));
      m.source_key_pes.push_back(pos);
      m.key_packs.push_back(pack_in + shift);
      // shift still excludes this map, so the sum is where the map itself begins. If earlier maps
      // took 40 bytes, a packet at 5000 in the source gets its map at 5040.
      m.key_maps.push_back(pos + shift);
      dst.write(reinterpret_cast<const char*>(w.bytes().data()), static_cast<std::streamsize>(w.size()));
      shift += w.size();
    }
    pos += len;
  }
  // Also carries over a tail of fewer than 4 bytes, which the walk leaves unparsed.
  dst.write(reinterpret_cast<const char*>(d + copied), static_cast<std::streamsize>(src.size() - copied));
  if (!dst) throw std::runtime_error("cannot write " + out);
  m.size = src.size() + shift;
  return m;
}

std::vector<uint64_t> ffprobe_key_positions(const std::string& path) {
  const ToolResult r = run_tool({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                 "packet=pos,flags", "-of", "csv=p=0", path});
  if (r.status != 0) throw std::runtime_error("ffprobe failed: " + r.output);
  std::vector<uint64_t> keys;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    const size_t comma = line.find(',');
    // A line such as "2048,K__" gives 2048; lines whose flags do not begin with K are skipped.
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
    line = line.substr(0, line.find(','));  // side data may follow the type
    if (!line.empty()) types.push_back(line);
  }
  return types;
}

}  // namespace volrec::test
