// Drives an open stream to its end while the sink writes the output, then stops it; and the
// manifest that goes beside every output.
#pragma once

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <string>

#include "capture.h"
#include "disks.h"

namespace volrec::cli {

struct StreamEnd {
  bool complete = false;     // the stream reached its end without a read failure
  bool read_failed = false;  // the library reported a failed read of the disk
  bool stalled = false;      // nothing arrived for the whole timeout
  bool write_failed = false;
  bool interrupted = false;  // Ctrl-C or SIGTERM: stopped cleanly, manifest still written
};

enum class StreamKind { ByFile, ByTime };

// What extract and export share on the command line.
struct OutputOptions {
  std::string output;
  bool raw = false;
  double timeout = 30;
};
void add_output_options(CLI::App* app, OutputOptions& o);

// Polls the stream until it ends (by file: position 100 or 200; by time: finished), the sink
// fails, or nothing arrives for timeout_s seconds; then stops it. expected_bytes (0 when
// unknown) only scales the progress bar of a by-time stream.
StreamEnd run_stream(int handle, StreamKind kind, StreamSink& sink, double timeout_s,
                     uint64_t expected_bytes, const std::string& label);

// The time of writing, in UTC ("2026-01-02T03:04:05Z"): the examiner's clock, not the recorder's.
std::string utc_now();
// The common part of a manifest: tool, time of writing, output file, format, bytes, SHA-256.
nlohmann::json manifest_of(const std::string& command, StreamSink& sink, const StreamEnd& end);
// Writes FILE.json beside the output; Failure kDisk when it cannot.
std::string write_manifest(const std::string& output, const nlohmann::json& manifest);
// Refuses (Failure kUsage) an output that would be written into one of the source disks: the
// tool never writes to a disk it reads.
void refuse_output_on_disks(const std::string& output, const std::vector<Disk>& disks);
// Throws the reason (Failure kDisk) when the output is short of what was asked for.
void require_complete(const StreamEnd& end, const OutputOptions& o);
// A line for people: "wrote FILE (N bytes, sha256 ...); manifest FILE.json".
std::string summary_line(const nlohmann::json& manifest, const std::string& manifest_path);

}  // namespace volrec::cli
