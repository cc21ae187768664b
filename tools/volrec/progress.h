// A progress bar on stderr, drawn only when stderr is a terminal (never into a log file or a
// pipe), at most ten times a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace volrec::cli {

class Progress {
 public:
  explicit Progress(std::string label);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  // done bytes so far; percent 0..100, or -1 when unknown (then bytes alone are shown).
  void update(uint64_t done, int percent);
  // Clears the bar's line.
  void finish();

 private:
  void draw(uint64_t done, int percent);
  std::string label_;
  bool active_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_{};
};

std::string human_bytes(uint64_t n);

}  // namespace volrec::cli
