// What every subcommand shares: exit statuses, the one-line failure, the output channel and
// the shield that keeps the library's own printing off it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace volrec::cli {

enum Exit : int {
  kOk = 0,
  kNothing = 1,   // nothing matched (or, for check, the index is not sound)
  kUsage = 2,     // the command line is wrong
  kDisk = 3,      // the disk cannot be read (or an output cannot be written)
};

// Thrown by a subcommand to end with a status and a one-line reason on stderr.
class Failure : public std::runtime_error {
 public:
  Failure(Exit status, const std::string& reason) : std::runtime_error(reason), status_(status) {}
  Exit status() const { return status_; }

 private:
  Exit status_;
};

// The reason the library gave for its last failure, as words for people.
std::string last_error_text();
// The reason of a failure of a call made when the last error was `before`. Some failures
// set no code; the one left from an earlier call would then mislead.
std::string reason_since(uint32_t before);
// "not a recorder disk (error 14)" and the like for a given code.
std::string error_text(uint32_t code);

enum class Format { Text, Json, Csv };

struct Common {
  bool json = false;
  bool csv = false;
  bool debug = false;
  Format format() const { return json ? Format::Json : csv ? Format::Csv : Format::Text; }
};

// The tool's results go to the original standard output through this stream only. The
// library prints a line to descriptor 1 whenever it builds a media header, and its index
// database prints its verdicts there too; so for the whole run descriptor 1 points at
// /dev/null (at stderr with --debug) and the real standard output is a private duplicate.
class Output {
 public:
  static void install(bool library_output_to_stderr);
  static void restore();
  static std::FILE* out();
  static void write(const std::string& text);
};

// Runs while the library prints to standard output and collects what it printed (the index
// database's verdict lines, say). Nested inside the shield of Output.
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;
  // Ends the capture and returns what was printed.
  std::string finish();

 private:
  int saved_ = -1;
  std::FILE* file_ = nullptr;
};

}  // namespace volrec::cli
