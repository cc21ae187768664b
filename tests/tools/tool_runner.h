// Runs the built volrec tool (and other programs) for the end-to-end tests, and finds the
// sample disks they run on.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/fs.h"

extern char** environ;

namespace volrec::test {

struct Result {
  int status = -1;
  std::string out, err;
};

// Runs a program (the tool, or ffprobe) with stdout and stderr kept apart.
inline Result run(std::vector<std::string> argv) {
  TempDir io;
  const std::string out = io.file("out"), err = io.file("err");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  Result r;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) == 0) {
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&fa);
  auto text = [](const std::string& p) {
    Bytes b = read_file(p);
    return std::string(b.begin(), b.end());
  };
  r.out = text(out);
  r.err = text(err);
  return r;
}

inline Result volrec(std::vector<std::string> args) {
  args.insert(args.begin(), VOLREC_TOOL);
  return run(args);
}

inline size_t lines(const std::string& s) {
  size_t n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

// The failure contract: the status, and exactly one line on stderr naming the reason.
inline void expect_failure(const Result& r, int status, const std::string& reason) {
  EXPECT_EQ(r.status, status) << r.err;
  EXPECT_EQ(lines(r.err), 1u) << r.err;
  EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
}

inline bool ffprobe_available() {
  static const bool ok = run({"ffprobe", "-version"}).status == 0;
  return ok;
}

// The sample disks: those of the CTest fixture, or written here when the binary runs alone.
inline const std::string& sample() {
  static const std::string dir = [] {
    const char* env = std::getenv("VOLREC_SAMPLE_DIR");
    if (env && std::filesystem::exists(std::filesystem::path(env) / "v20.img")) return std::string(env);
    static TempDir own;
    Result r = volrec({"sample", own.path()});
    if (r.status != 0) throw std::runtime_error("volrec sample failed: " + r.err);
    return own.path();
  }();
  return dir;
}

inline std::string disk(const std::string& name) { return sample() + "/" + name; }

inline nlohmann::json parse(const Result& r) {
  EXPECT_EQ(r.status, 0) << r.err;
  return nlohmann::json::parse(r.out);  // throws (and fails the test) on anything but JSON
}

}  // namespace volrec::test
