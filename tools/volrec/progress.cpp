/*
 * Redraws one status line on stderr in place. update() decides whether a redraw is due and hands
 * on to draw(), which composes the line and notes that it is on screen; finish() wipes it only
 * then, so repeated calls, such as the destructor's, do nothing more.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace volrec::cli {

std::string human_bytes(uint64_t n) {
  char buf[32];
  if (n < 1024) {
    std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(n));
  } else if (n < 1024ull * 1024) {
    std::snprintf(buf, sizeof buf, "%.1f KiB", n / 1024.0);
  } else if (n < 1024ull * 1024 * 1024) {
    std::snprintf(buf, sizeof buf, "%.1f MiB", n / (1024.0 * 1024));
  } else {
    std::snprintf(buf, sizeof buf, "%.2f GiB", n / (1024.0 * 1024 * 1024));
  }
  return buf;
}

Progress::Progress(std::string label) : label_(std::move(label)), active_(isatty(STDERR_FILENO)) {}

Progress::~Progress() { finish(); }

void Progress::update(uint64_t done, int percent) {
  if (!active_) return;
  auto now = std::chrono::steady_clock::now();
  // The end is always drawn, however soon after the last redraw it comes.
  if (drawn_ && percent != 100 && now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  draw(done, percent);
}

void Progress::draw(uint64_t done, int percent) {
  constexpr int kWidth = 30;
  std::string line = "\r" + label_ + " ";
  if (percent >= 0) {
    // Above 100 the count of dots below would turn negative and be taken as a huge length.
    if (percent > 100) percent = 100;
    // 45 percent gives 45 * 30 / 100 = 13 '#' and 17 '.'.
    int fill = percent * kWidth / 100;
    line += '[';
    line.append(fill, '#').append(kWidth - fill, '.').append("] ");
    line += std::to_string(percent) + "%  ";
  }
  // The escape erases to the end of the line, so a shorter text leaves no tail of the longer one
  // before it.
  line += human_bytes(done) + "\033[K";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  drawn_ = true;
}

void Progress::finish() {
  if (!active_ || !drawn_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace volrec::cli
