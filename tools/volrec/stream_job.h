// Drives an open stream to its end while the sink writes the output, then stops it; and the
// manifest that goes beside every output.
#pragma once

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <string>

#include "capture.h"
#include "cli.h"
#include "disks.h"
#include "sources.h"

namespace volrec::cli {

struct StreamEnd {
  bool complete = false;     // the stream reached its end without a read failure
  int final_pos = -1;        // the stream's last position before it was stopped
  bool read_failed = false;  // the library reported a failed read of the disk
  bool stalled = false;      // nothing arrived for the whole timeout
  bool write_failed = false;
  bool interrupted = false;  // Ctrl-C or SIGTERM: stopped cleanly, manifest still written
};

enum class StreamKind { ByFile, ByTime };

// What extract and export share on the command line.
struct OutputOptions {
  std::string output;    // "-": standard output
  std::string manifest;  // default: OUTPUT.json
  bool raw = false;
  bool force = false;
  double timeout = 30;
  CaseNotes notes;
  bool to_stdout() const { return output == "-"; }
  std::string manifest_path() const { return manifest.empty() ? output + ".json" : manifest; }
};
void add_output_options(CLI::App* app, OutputOptions& o);
// Checks the outputs before anything is read: the manifest's place (needed with -o -), no
// machine-readable listing on a standard output that carries the stream, neither output
// inside a source disk, and no existing file unless --force. Failure kUsage otherwise.
void check_outputs(const OutputOptions& o, const Common& common, const std::vector<Disk>& disks);
// Refuses (Failure kUsage) an output that would be written into one of the source disks: the
// tool never writes to a disk it reads.
void refuse_output_on_disks(const std::string& output, const std::vector<Disk>& disks);

// Polls the stream until it ends (by file: position 100 or 200; by time: finished), the sink
// fails, or nothing arrives for timeout_s seconds; then stops it. expected_bytes (0 when
// unknown) only scales the progress bar of a by-time stream. The sink is closed at the end
// unless keep_open (another stream will write into it; its owner closes it).
StreamEnd run_stream(int handle, StreamKind kind, StreamSink& sink, double timeout_s,
                     uint64_t expected_bytes, const std::string& label, bool keep_open = false);

// The time of writing, in UTC ("2026-01-02T03:04:05Z"): the examiner's clock, not the recorder's.
std::string utc_now();
// Streams one recording by file from offset into a sink that writes nothing: whether it
// reached the end, the data bytes and their SHA-256. To compare copies and to test that a
// recording's last byte can be read.
struct Reading {
  bool complete = false;
  uint64_t bytes = 0;
  std::string sha256;
};
Reading read_recording(const std::string& library_name, uint32_t offset, double timeout_s,
                       const std::string& label);

// True once run_stream left a stalled stream behind: the process must then end with _exit,
// as the library's unload would wait for that stream's worker.
bool stream_abandoned();
// Records that a stalled stream was left behind (see stream_abandoned).
void mark_stream_abandoned();

// The common part of a manifest: tool, time of writing, output file, format, bytes, SHA-256,
// the case notes, and the sources of every disk (what was read, hashed).
nlohmann::json manifest_of(const std::string& command, StreamSink& sink, const StreamEnd& end,
                           const OutputOptions& o, const std::vector<Disk>& disks);
// Writes the manifest (OUTPUT.json or --manifest); Failure kDisk when it cannot.
std::string write_manifest(const OutputOptions& o, const nlohmann::json& manifest);
// Writes the summary for people (or the manifest with --json/--csv) where it belongs: on
// standard output, or on stderr when standard output carries the stream.
void report_result(const OutputOptions& o, const Common& common, const nlohmann::json& manifest,
                   const std::string& text);
// Throws the reason (Failure kDisk) when the output is short of what was asked for.
void require_complete(const StreamEnd& end, const OutputOptions& o);
// A line for people: "wrote FILE (N bytes, sha256 ...); manifest FILE.json".
std::string summary_line(const nlohmann::json& manifest, const std::string& manifest_path);

}  // namespace volrec::cli
