/*
 * Runs a library stream into a sink, watches it until it ends and records what came of it. The
 * library delivers bytes through the sink's callback, while run_stream polls the stream's position
 * and the sink's call count. The resulting StreamEnd keeps completion, read failure, write
 * failure, stall and interrupt apart, and both manifest_of and require_complete work from it.
 * check_outputs belongs before the stream, as it refuses clashing or existing targets;
 * write_manifest belongs after it, when sizes and hashes are final. Interrupts and abandoned
 * streams are kept in process-wide flags.
 */
#include "stream_job.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "cli.h"
#include "progress.h"
#include "report.h"
#include "volrec/volrec.h"

#ifndef VOLREC_TOOL_VERSION
// Used when the build defines no version; manifests then name the tool as "volrec 0.0.0".
#define VOLREC_TOOL_VERSION "0.0.0"
#endif

namespace volrec::cli {
namespace {

using Clock = std::chrono::steady_clock;

// After a read failure a by-time stream goes on with its next recording but reports 200
// from then on, so its end shows only as silence.
constexpr auto kQuietAfterFailure = std::chrono::milliseconds(1500);
// A stream is looked at soon after it starts, then less and less often: a short one (the
// last byte of a recording, read to see that it is there) ends within a fraction of a
// millisecond, a long one costs a look every 10 ms.
constexpr auto kFirstPoll = std::chrono::microseconds(10);
constexpr auto kPoll = std::chrono::milliseconds(10);

std::atomic<bool> g_interrupted{false};
// Once set, it stays set for the rest of the process: a worker left behind by one stream is still
// there when later code asks.
bool g_abandoned = false;
// Only sets a flag, since little else is allowed in a signal handler. The loop in run_stream sees
// it at its next look, normally within about 10 ms.
extern "C" void on_interrupt(int) { g_interrupted = true; }

// While a stream runs, an interrupt stops it cleanly instead of killing the process, so the
// output is closed and its manifest says how far it got.
class InterruptGuard {
 public:
  InterruptGuard() {
    // Cleared before the handlers go in: an interrupt from an earlier stream must not end this
    // one, and one that arrives just after installation must not be wiped out.
    g_interrupted = false;
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &old_int_);
    sigaction(SIGTERM, &sa, &old_term_);
  }
  // Puts back whatever handling was in force before, so outside a stream the two signals act as
  // they did.
  ~InterruptGuard() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
  }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  struct sigaction old_int_ {}, old_term_ {};
};

}  // namespace

std::string utc_now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  // The result has 20 characters, such as 2010-06-15T12:00:00Z, and fits the buffer with its
  // terminator.
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

bool stream_abandoned() { return g_abandoned; }
void mark_stream_abandoned() { g_abandoned = true; }

// The parser cannot express that -o - needs --manifest; check_outputs enforces that later. The
// options write into o by reference, so it must outlive parsing.
void add_output_options(CLI::App* app, OutputOptions& o) {
  app->add_option("-o,--output", o.output,
                  "output file (a manifest FILE.json goes beside it); - for standard output")
      ->required();
  app->add_option("--manifest", o.manifest, "where the manifest goes (default: OUTPUT.json; needed with -o -)");
  app->add_flag("--force", o.force, "overwrite an existing output and manifest");
  add_case_options(app, o.notes);
  app->add_flag("--raw", o.raw, "keep the stream's bytes exactly, 40-byte media headers included");
  app->add_option("--timeout", o.timeout,
                  "give up when the disk delivers nothing for this many seconds (default 30)")
      ->check(CLI::PositiveNumber);
}

void refuse_output_on_disks(const std::string& output, const std::vector<Disk>& disks) {
  const std::string out = resolved_path(output);
  for (const Disk& d : disks) {
    const std::string disk = resolved_path(d.given);
    // The slash is added before the prefix test so that only whole path components match: with a
    // disk at /mnt/a, /mnt/a/x.mpg is refused but /mnt/ab/x.mpg is not.
    if (!out.empty() && !disk.empty() && (out == disk || out.rfind(disk + "/", 0) == 0))
      throw Failure(kUsage, "the output " + output + " would be written into the disk " + d.given +
                                "; choose a place outside it");
  }
}

namespace {

// lstat does not follow links, so a dangling link at the output's place also counts as existing.
bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

// Every refusal is a usage failure raised before anything is written. The manifest is checked
// against the disks even when the stream goes to standard output.
void check_outputs(const OutputOptions& o, const Common& common, const std::vector<Disk>& disks) {
  if (o.to_stdout()) {
    if (o.manifest.empty() || o.manifest == "-")
      throw Failure(kUsage, "-o - writes the stream to standard output; name the manifest's file with --manifest FILE");
    if (common.format() != Format::Text)
      throw Failure(kUsage, "-o - writes the stream to standard output; --json and --csv would mix with it");
  } else {
    refuse_output_on_disks(o.output, disks);
  }
  const std::string manifest = o.manifest_path();
  refuse_output_on_disks(manifest, disks);
  if (!o.to_stdout() && resolved_path(manifest) == resolved_path(o.output))
    throw Failure(kUsage, "the manifest and the output are the same file: " + manifest);
  // --force lifts only the two existence checks below; the checks above hold regardless.
  if (o.force) return;
  if (!o.to_stdout() && exists(o.output))
    throw Failure(kUsage, o.output + " exists; --force overwrites it");
  if (exists(manifest)) throw Failure(kUsage, "the manifest " + manifest + " exists; --force overwrites it");
}

// Several flags can be set at once, and the first match decides the message. A by-time stream that
// went on after a read error and reached its end still fails here, because read_failed stays set.
void require_complete(const StreamEnd& end, const OutputOptions& o) {
  if (end.write_failed) throw Failure(kDisk, "writing " + o.output + " failed");
  if (end.interrupted) throw Failure(kDisk, "interrupted; the output is incomplete");
  if (end.read_failed) throw Failure(kDisk, "reading the disk failed; the output is incomplete");
  if (end.stalled) {
    throw Failure(kDisk, "the disk delivered nothing for " + std::to_string(o.timeout) +
                             " s; the output is incomplete");
  }
}

// Blocks until the stream ends, fails, stalls or is interrupted. The handle is stopped here in all
// cases but a stall. With keep_open the sink is left open after a normal stop, and closing it
// falls to the caller.
StreamEnd run_stream(int handle, StreamKind kind, StreamSink& sink, double timeout_s,
                     uint64_t expected_bytes, const std::string& label, bool keep_open) {
  StreamEnd end;
  InterruptGuard guard;
  Progress bar(label);
  const auto timeout = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(timeout_s > 0 ? timeout_s : 1e9));
  uint64_t seen_calls = sink.calls();
  // Starts at a value unlike the usual positions, so that the first look normally counts as
  // activity.
  int seen_pos = -2;
  auto last_activity = Clock::now();
  Clock::duration poll = kFirstPoll;
  for (;;) {
    const int pos = VOLREC_GetPos(handle);
    const uint64_t calls = sink.calls();
    const auto now = Clock::now();
    // Either a new callback or a changed position counts as life, so a slow stream is not given up
    // while one of the two still moves.
    if (calls != seen_calls || pos != seen_pos) last_activity = now;
    seen_calls = calls;
    seen_pos = pos;
    // A failed sink and an interrupt are looked at before the position, so they end the loop even
    // if the stream has just reached 100.
    if (sink.failed()) {
      end.write_failed = true;
      break;
    }
    if (g_interrupted) {
      end.interrupted = true;
      break;
    }
    // Sticky: a later position of 100 does not clear it, so a by-time stream can be both complete
    // and read_failed.
    if (pos == 200) end.read_failed = true;
    end.final_pos = pos;
    if (kind == StreamKind::ByFile) {
      // For a single file, 200 is final, as is a negative position; only 100 counts as complete.
      if (pos == 100 || pos == 200 || pos < 0) {
        end.complete = pos == 100;
        break;
      }
      bar.update(sink.bytes(), pos);
    } else {
      if (pos == 100 || pos < 0) {
        end.complete = pos == 100;
        break;
      }
      if (pos == 200 && now - last_activity > kQuietAfterFailure) break;
      int percent = -1;
      // Held at 99 until the stream has really ended, since the expected size may be passed early:
      // 50 of 200 bytes shows 25, 250 of 200 shows 99. Without an expected size the percentage
      // stays -1.
      if (expected_bytes) percent = static_cast<int>(std::min<uint64_t>(99, sink.bytes() * 100 / expected_bytes));
      bar.update(sink.bytes(), percent);
    }
    if (now - last_activity > timeout) {
      end.stalled = true;
      break;
    }
    std::this_thread::sleep_for(poll);
    // Each wait is half as long again as the last: 10, 15, 22.5 microseconds and so on, reaching
    // the 10 ms cap after 18 steps.
    poll = std::min<Clock::duration>(poll * 3 / 2, kPoll);
  }
  if (end.stalled) {
    // The worker may sit in a read the disk never answers, and VOLREC_Stop waits for it: the
    // stream is left behind, the output closed without it, and the process ends without the
    // library's unload (which would wait too).
    g_abandoned = true;
    bar.finish();
    if (!sink.abandon()) {
      // Stuck in a write to the output itself: nothing more can be written or told safely.
      std::fprintf(stderr, "volrec: writing the output has not returned for %g s; stopped, the output is incomplete and has no manifest\n", timeout_s);
      std::fflush(nullptr);
      _exit(kDisk);
    }
  } else {
    VOLREC_Stop(handle);  // waits for the worker: no call is under way after this
    bar.update(sink.bytes(), end.complete ? 100 : -1);  // on a terminal, drawn at least once
    bar.finish();
    // Closing comes after VOLREC_Stop so that no callback can write to a closed sink. A failed
    // close counts as a failed write, as the last bytes may not have reached the output.
    if (!keep_open && !sink.close()) end.write_failed = true;
  }
  // The position may have read 100 and the close failed afterwards, so completeness is withdrawn
  // last.
  if (end.write_failed || end.stalled || end.interrupted) end.complete = false;
  return end;
}

// Reads a recording through the same path as an export but sends the bytes to /dev/null, leaving
// only counts and the digest. A stream that cannot be opened returns the default Reading.
Reading read_recording(const std::string& library_name, uint32_t offset, double timeout_s,
                       const std::string& label) {
  constexpr unsigned kBlockKiB = 100;
  Reading r;
  StreamSink sink("/dev/null", true, true);
  int h = VOLREC_GetStreamByFileEx(library_name.c_str(), kBlockKiB, offset, &StreamSink::callback, sink.user());
  if (h < 0) return r;
  StreamEnd end = run_stream(h, StreamKind::ByFile, sink, timeout_s, 0, label);
  const auto& segs = sink.segments();
  for (const auto& s : segs) r.bytes += s.data_bytes;
  r.complete = end.complete && !end.read_failed;
  // Digests are kept per segment and cannot be joined into one, so sha256 is set only when there
  // is exactly one segment.
  if (segs.size() == 1) r.sha256 = segs[0].sha256;
  return r;
}

// Call it after the stream has ended, so that size and digest are final. The sources are read and
// hashed during this call, not while the stream ran.
nlohmann::json manifest_of(const std::string& command, StreamSink& sink, const StreamEnd& end,
                           const OutputOptions& o, const std::vector<Disk>& disks) {
  nlohmann::json m = {{"tool", std::string("volrec ") + VOLREC_TOOL_VERSION},
                      {"command", command},
                      {"written_at", utc_now()},
                      {"output", {{"file", o.to_stdout() ? "-" : sink.path()},
                                  {"format", sink.format()},
                                  {"bytes", sink.bytes()},
                                  {"sha256", sink.sha256()}}},
                      {"complete", end.complete && !end.read_failed},
                      {"read_failed", end.read_failed},
                      {"stalled", end.stalled},
                      {"interrupted", end.interrupted}};
  if (!o.to_stdout()) m["output"]["path"] = resolved_path(o.output);
  add_case_notes(m, o.notes);
  m["sources"] = nlohmann::json::array();
  for (const Disk& d : disks) {
    nlohmann::json src = to_json(identify_sources(d));
    // A disk inside an image: the image, its stored hashes and the partition used.
    const nlohmann::json where = source_json(d);
    if (where.contains("image")) src["image"] = where["image"];
    m["sources"].push_back(src);
  }
  return m;
}

std::string write_manifest(const OutputOptions& o, const nlohmann::json& manifest) {
  const std::string path = o.manifest_path();
  // "wx" creates the file exclusively, so without --force a manifest that appeared after
  // check_outputs makes this fail instead of being overwritten.
  std::FILE* f = std::fopen(path.c_str(), o.force ? "w" : "wx");
  if (!f) throw Failure(kDisk, "cannot write the manifest " + path + ": " + std::strerror(errno));
  const std::string text = manifest.dump(2) + "\n";
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose stands first so that it runs even after a short write; it also reveals errors in data
  // that was still buffered.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) throw Failure(kDisk, "cannot write the manifest " + path);
  return path;
}

void report_result(const OutputOptions& o, const Common& common, const nlohmann::json& manifest,
                   const std::string& text) {
  // Standard output already carries the stream, so the text goes to standard error to keep it out
  // of the video bytes.
  if (o.to_stdout()) {
    std::fputs(text.c_str(), stderr);
    return;
  }
  Output::write(render_record(common.format(), manifest, text));
}

// Expects the "output" object as manifest_of builds it: on a const json, operator[] does not
// create a missing key, so file, bytes, format and sha256 must all be there.
std::string summary_line(const nlohmann::json& manifest, const std::string& manifest_path) {
  const auto& out = manifest["output"];
  return "wrote " + out["file"].get<std::string>() + " (" +
         std::to_string(out["bytes"].get<uint64_t>()) + " bytes, " +
         out["format"].get<std::string>() + ", sha256 " + out["sha256"].get<std::string>() +
         "); manifest " + manifest_path + "\n";
}

}  // namespace volrec::cli
