/*
 * Keeps the tool's results apart from what the library prints to descriptor 1, and puts the
 * library's error codes into words. Output::install moves the real standard output to a private
 * duplicate that out and write then use, and restore undoes it. StdoutCapture swaps descriptor 1
 * for a temporary file and later puts back the target it found, which lets it nest inside the
 * shield. stdout is flushed before each swap, or text still buffered would land in the new target.
 */
#include "cli.h"

#include <fcntl.h>
#include <unistd.h>

#include <map>

#include "volrec/volrec.h"

namespace volrec::cli {
namespace {

int g_real_stdout = -1;
std::FILE* g_out = nullptr;

}  // namespace

std::string error_text(uint32_t code) {
  static const std::map<uint32_t, const char*> kTexts = {
      {VOLREC_ERR_ARGUMENT, "an argument is out of range"},
      {VOLREC_ERR_NO_MEMORY, "out of memory for the index records"},
      {VOLREC_ERR_OPEN, "a file or device of the disk cannot be opened"},
      {VOLREC_ERR_THREAD, "the stream's worker thread cannot be started"},
      {VOLREC_ERR_CHECK, "the index or log files fail their check (damaged)"},
      {VOLREC_ERR_NO_HANDLE, "too many open searches or streams"},
      {VOLREC_ERR_READ, "an index record cannot be read"},
      {VOLREC_ERR_INDEX_DB, "the index database cannot be opened or walked"},
      {VOLREC_ERR_NO_MORE_FILES, "no more recordings"},
      {VOLREC_ERR_SET_POS_TIME, "the recording cannot be positioned at that time"},
      {VOLREC_ERR_PATH, "not a recorder disk, or the path is too long"},
      {VOLREC_ERR_VERSION, "unknown disk layout"},
      {VOLREC_ERR_NO_MORE_LOGS, "no more log entries"},
      {VOLREC_ERR_CALLBACK, "the stream callback could not be set"},
      {VOLREC_ERR_STREAM_TIME, "the stream cannot be positioned by time"},
      {VOLREC_ERR_LOG_SEARCH, "the log files cannot be opened or read"},
  };
  auto it = kTexts.find(code);
  std::string text = it != kTexts.end() ? it->second : "failed without a reason";
  return text + " (error " + std::to_string(code) + ")";
}

std::string last_error_text() { return error_text(VOLREC_GetLastError()); }

std::string reason_since(uint32_t before) {
  const uint32_t now = VOLREC_GetLastError();
  if (now != before) return error_text(now);
  // The library never clears its last error: an unchanged code may be this failure's too.
  return now == 0 ? std::string("the library gave no reason")
                  : "the library gave no new reason (its last: " + error_text(now) + ")";
}

void Output::install(bool library_output_to_stderr) {
  if (g_out) return;
  std::fflush(stdout);
  g_real_stdout = dup(STDOUT_FILENO);
  if (g_real_stdout < 0) return;  // no standard output at all: nothing to protect
  // Programs the process may start do not inherit the duplicate.
  fcntl(g_real_stdout, F_SETFD, FD_CLOEXEC);
  g_out = fdopen(g_real_stdout, "w");
  int target = library_output_to_stderr ? dup(STDERR_FILENO) : open("/dev/null", O_WRONLY);
  if (target >= 0) {
    dup2(target, STDOUT_FILENO);
    close(target);
  }
}

void Output::restore() {
  if (!g_out) return;
  std::fflush(stdout);
  std::fflush(g_out);
  // Must come before the fclose, which also closes g_real_stdout; descriptor 1 then remains as the
  // only way to the real output.
  dup2(g_real_stdout, STDOUT_FILENO);
  std::fclose(g_out);
  g_out = nullptr;
  g_real_stdout = -1;
}

std::FILE* Output::out() { return g_out ? g_out : stdout; }

void Output::write(const std::string& text) {
  std::FILE* f = out();
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

StdoutCapture::StdoutCapture() {
  std::fflush(stdout);
  file_ = std::tmpfile();
  // Without a temporary file nothing is redirected, and finish returns an empty text.
  if (!file_) return;
  saved_ = dup(STDOUT_FILENO);
  dup2(fileno(file_), STDOUT_FILENO);
}

std::string StdoutCapture::finish() {
  std::string text;
  // Also the way out of a second call, such as the destructor's after an explicit finish.
  if (!file_) return text;
  std::fflush(stdout);
  if (saved_ >= 0) {
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
  }
  // Descriptor 1 shared this file's offset, so the printing left it at the end; reading has to
  // start over from the beginning.
  std::rewind(file_);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) text.append(buf, n);
  std::fclose(file_);
  file_ = nullptr;
  return text;
}

StdoutCapture::~StdoutCapture() { finish(); }

}  // namespace volrec::cli
