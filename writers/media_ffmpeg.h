// Real recordings for the media tests and benchmarks: ffmpeg encodes MPEG-2 video into a
// program stream, and the stream is then marked as the recorder marks it, with a program
// stream map carrying a time descriptor in front of every key frame.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace volrec::writers {

struct ToolResult {
  int status = -1;     // exit status; -1 when the program could not be run
  std::string output;  // standard output and standard error together
};

// Runs a program found on PATH with these arguments (no shell involved).
ToolResult run_tool(const std::vector<std::string>& argv);
// True when both ffmpeg and ffprobe can be run.
bool ffmpeg_available();

// Encodes `seconds` of a test pattern as MPEG-2 video (one key frame per second at 25
// frames per second, no B frames) at a constant bitrate into a DVD-style program stream at
// path.
void encode_mpeg2_program_stream(const std::string& path, int seconds,
                                 const std::string& size = "352x288",
                                 const std::string& bitrate = "1500k");

struct MarkedRecording {
  std::vector<uint64_t> source_key_pes;  // input: video PES packets that open a key frame
  std::vector<uint64_t> key_packs;       // output: the pack holding each key frame
  std::vector<uint64_t> key_maps;        // output: the inserted map of each key frame
  uint64_t size = 0;                     // output size
};

// Copies the program stream at in to out, inserting a program stream map with the time
// descriptor time_of(k) right before the video PES packet that opens key frame k (the one
// whose payload starts with a sequence header). With repeats > 1 the stream is written that
// many times one after the other, its clock references and timestamps moved on by
// shift_90khz each time, so the result plays as one long recording.
MarkedRecording insert_time_maps(const std::string& in, const std::string& out,
                                 const std::function<uint32_t(size_t)>& time_of,
                                 unsigned repeats = 1, uint64_t shift_90khz = 0);
// ffprobe: the presentation time in seconds of the first video packet.
double ffprobe_first_pts(const std::string& path);

// ffprobe: byte positions of the video packets it flags as key frames.
std::vector<uint64_t> ffprobe_key_positions(const std::string& path);
// ffprobe: the picture type ("I", "P", ...) of every decoded video frame, in order.
std::vector<std::string> ffprobe_picture_types(const std::string& path);

}  // namespace volrec::writers
