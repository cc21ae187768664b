// Every exported read operation as a caller runs it, start to end, on a fixture disk: the
// index check, the file search, the log search, and the streams by file and by time (with
// positioning). Each returns what the caller saw, so the suites can compare a run under
// faults with a clean one.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <ostream>
#include <cstdio>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/last_error.h"
#include "reliability/audit.h"
#include "reliability/fixture_disks.h"
#include "runtime/hooks.h"
#include "support/stream_recorder.h"
#include "volrec/volrec.h"

namespace volrec::test {

struct Outcome {
  bool ok = false;                 // the operation reported success
  uint32_t error = 0;              // the last error afterwards (0 cleared before the run)
  std::vector<std::string> items;  // results, one line each, in order
  Bytes data;                      // stream data, in order
  std::vector<Bytes> segments;     // streams: the data after each media header
  int final_pos = -1;              // streams: VOLREC_GetPos when the stream ended
  bool ended = true;               // streams: it reached 100 or 200 in time
};

// While it lives, the disk is reachable as its caller names it: raw names open the image (in
// whole sectors) through the runtime, for the disk layer and the index database alike.
// Every write is refused (EROFS) and counted (runtime::counts().writes): a read operation
// that tries one has broken the read-only promise either way. `hooks` carries a test's own
// faults and observers.
class DiskSession {
 public:
  explicit DiskSession(const FixtureDisk& disk, runtime::Hooks hooks = {}) {
    for (const auto& [from, to] : disk.device_map) hooks.path_map[from] = to;
    hooks.strict_sectors = disk.raw;
    auto observe = hooks.on_write;
    hooks.on_write = [observe](const std::string& path, uint64_t offset, uint64_t length) {
      if (observe) observe(path, offset, length);
      return EROFS;
    };
    hooks_ = std::make_unique<runtime::ScopedHooks>(hooks);
  }

 private:
  std::unique_ptr<runtime::ScopedHooks> hooks_;
};

struct Operation {
  const char* name;
  Outcome (*run)(const FixtureDisk& disk);
};

// A last error that is only what this run set.
inline void reset_last_error() { set_last_error(0); }

inline std::string find_data_line(const FIND_DATA& d) {
  return std::string(d.file_name) + " " + d.start_time + " " + d.end_time + " " +
         std::to_string(d.file_size);
}

inline Outcome op_check_index(const FixtureDisk& disk) {
  reset_last_error();
  Outcome o;
  o.ok = VOLREC_CheckIndex((disk.path + "//index00.bin").c_str()) == 1;
  o.error = VOLREC_GetLastError();
  return o;
}

inline Outcome op_disk_info(const FixtureDisk& disk) {
  reset_last_error();
  Outcome o;
  VOLREC_DISK_INFO info{};
  o.ok = VOLREC_GetDiskInfo(disk.path.c_str(), &info) == 1;
  o.error = VOLREC_GetLastError();
  if (o.ok) {
    // What was read: a copy that could not be read is not sound, and the geometry comes
    // only from a sound one.
    o.items.push_back("layout " + std::to_string(info.layout));
    bool sound = false;
    for (int i = 0; i < 2; ++i) {
      if (info.info_copies[i] != VOLREC_COPY_SOUND) continue;
      o.items.push_back("copy " + std::to_string(i) + " sound");
      sound = true;
    }
    if (sound || info.file_block_size != 0)
      o.items.push_back("block " + std::to_string(info.file_block_size) + " area " +
                        std::to_string(info.file_area_start));
  }
  return o;
}

// The results of a file search of the fixture's channel; all types.
inline Outcome op_find_file(const FixtureDisk& disk) {
  reset_last_error();
  Outcome o;
  const int h = VOLREC_FindFile(disk.path.c_str(), disk.channel, 0, &disk.from, &disk.to);
  if (h >= 0) {
    o.ok = true;
    FIND_DATA d;
    while (VOLREC_FindNextFile(h, &d) == 1) o.items.push_back(find_data_line(d));
    VOLREC_FindClose(h);
  }
  o.error = VOLREC_GetLastError();
  return o;
}

inline Outcome op_find_log(const FixtureDisk& disk) {
  reset_last_error();
  Outcome o;
  TIME_PARA from = time_para(2000, 1, 1), to = time_para(2030, 1, 1);
  const int h = VOLREC_FindLog(disk.path.c_str(), LOG_SEARCH_ALL, 0, 0, &from, &to);
  if (h >= 0) {
    o.ok = true;
    DVRLOG log;
    while (VOLREC_FindNextLog(h, &log) == 1)
      o.items.push_back(std::string(log.time) + " " + std::to_string(log.major_type) + "/" +
                        std::to_string(log.minor_type) + " " + std::to_string(log.parameter));
    VOLREC_FindLogClose(h);
  }
  o.error = VOLREC_GetLastError();
  return o;
}

// Waits until a stream reports its end (100) or a read failure (200), within a bound
// that only a hung stream exceeds.
inline void wait_for_stream_end(int handle, Outcome* o) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const int pos = VOLREC_GetPos(handle);
    if (pos == 100 || pos == 200) {
      o->final_pos = pos;
      return;
    }
    if (std::chrono::steady_clock::now() > limit) {
      o->final_pos = pos;
      o->ended = false;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The first result name of a file search, or "" (the stream operations start from it).
inline std::string first_result(const FixtureDisk& disk) {
  if (!disk.stream_name.empty()) return disk.stream_name;
  const int h = VOLREC_FindFile(disk.path.c_str(), disk.channel, 0, &disk.from, &disk.to);
  if (h < 0) return {};
  FIND_DATA d;
  std::string name;
  if (VOLREC_FindNextFile(h, &d) == 1) name = d.file_name;
  VOLREC_FindClose(h);
  return name;
}

inline void collect_stream(const StreamRecorder& r, Outcome* o) {
  for (const auto& c : r.calls()) {
    if (c.type == STREAM_TYPE_HEADER) {
      o->items.push_back("header " + std::to_string(c.data.size()));
      o->segments.emplace_back();
    } else if (!o->segments.empty()) {
      o->segments.back().insert(o->segments.back().end(), c.data.begin(), c.data.end());
    }
  }
  o->data = r.data();
}

// Streams the first result of the search in 1 KiB blocks to its end.
inline Outcome op_stream_by_file(const FixtureDisk& disk) {
  reset_last_error();
  Outcome o;
  const std::string name = first_result(disk);
  if (name.empty()) {
    o.error = VOLREC_GetLastError();
    return o;
  }
  StreamRecorder r;
  const int h = VOLREC_GetStreamByFileEx(name.c_str(), 1, 0, StreamRecorder::callback_ex, &r);
  if (h >= 0) {
    o.ok = true;
    wait_for_stream_end(h, &o);
    VOLREC_Stop(h);
  }
  o.error = VOLREC_GetLastError();
  collect_stream(r, &o);
  return o;
}

// The whole bytes of every result of the fixture's search, each streamed by file: what a
// by-time stream may deliver parts of.
inline std::vector<Bytes> whole_segments(const FixtureDisk& disk) {
  std::vector<Bytes> out;
  const int h = VOLREC_FindFile(disk.path.c_str(), disk.channel, 0, &disk.from, &disk.to);
  if (h < 0) return out;
  std::vector<std::string> names;
  FIND_DATA d;
  while (VOLREC_FindNextFile(h, &d) == 1) names.push_back(d.file_name);
  VOLREC_FindClose(h);
  for (const auto& name : names) {
    FixtureDisk one = disk;
    one.stream_name = name;
    out.push_back(op_stream_by_file(one).data);
  }
  return out;
}

// Pauses a by-file stream at once, moves it by percent and by time, then lets it run out.
inline Outcome op_stream_positioned(const FixtureDisk& disk) {
  reset_last_error();
  Outcome o;
  const std::string name = first_result(disk);
  if (name.empty()) {
    o.error = VOLREC_GetLastError();
    return o;
  }
  StreamRecorder r;
  const int h = VOLREC_GetStreamByFileEx(name.c_str(), 1, 0, StreamRecorder::callback_ex, &r);
  if (h >= 0) {
    o.ok = true;
    VOLREC_GetStreamPause(h, 1);
    const size_t parked_at = r.count();  // calls before the moves
    VOLREC_SetPos(h, 50);
    VOLREC_SetPosByTime(h, &disk.middle);
    VOLREC_GetStreamPause(h, 0);
    wait_for_stream_end(h, &o);
    VOLREC_Stop(h);
    // segments: the data before the moves, and the data after them.
    o.segments.resize(2);
    const auto calls = r.calls();
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].type != STREAM_TYPE_DATA) continue;
      Bytes& part = o.segments[i < parked_at ? 0 : 1];
      part.insert(part.end(), calls[i].data.begin(), calls[i].data.end());
    }
  }
  o.error = VOLREC_GetLastError();
  o.data = r.data();
  return o;
}

inline Outcome op_stream_by_time(const FixtureDisk& disk) {
  reset_last_error();
  Outcome o;
  const char* const paths[4] = {disk.path.c_str(), nullptr, nullptr, nullptr};
  StreamRecorder r;
  const int h = VOLREC_GetStreamByTimeEx(paths, &disk.from, &disk.to, static_cast<int>(disk.channel),
                                         1, StreamRecorder::callback_ex, &r);
  if (h >= 0) {
    o.ok = true;
    wait_for_stream_end(h, &o);
    VOLREC_Stop(h);
  }
  o.error = VOLREC_GetLastError();
  collect_stream(r, &o);
  return o;
}

inline void PrintTo(const Operation& op, std::ostream* os) { *os << op.name; }

inline const std::vector<Operation>& all_operations() {
  static const std::vector<Operation> ops = {
      {"check_index", op_check_index},
      {"disk_info", op_disk_info},
      {"find_file", op_find_file},
      {"find_log", op_find_log},
      {"stream_by_file", op_stream_by_file},
      {"stream_positioned", op_stream_positioned},
      {"stream_by_time", op_stream_by_time},
  };
  return ops;
}

// The parameters of the suites that run every operation on every fixture disk.
inline auto every_disk_and_operation() {
  return ::testing::Combine(::testing::ValuesIn(fixture_disk_kinds()), ::testing::ValuesIn(all_operations()));
}
inline std::string disk_and_operation_name(
    const ::testing::TestParamInfo<std::tuple<DiskKind, Operation>>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

// Threads of this process, from /proc: a stream's worker must be gone once it is stopped.
inline int thread_count() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// Waits a little for detached workers to leave after their stream was stopped.
inline int settled_thread_count(int expected) {
  int n = thread_count();
  for (int i = 0; i < 2000 && n > expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    n = thread_count();
  }
  return n;
}

}  // namespace volrec::test
