// Program stream recordings: the start-code scans and map parsing (times, stream types)
// over a buffer, and the key-frame searches and time bisection over a file.
#include "media/ps_format.h"
#include "media/ps_search.h"
#include "media_fuzz.h"
#include "oracle.h"
#include "support/ps_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace volrec;
  using fuzz::in_region;
  using fuzz::require;
  using fuzz::start_code_at;
  const fuzz::MediaInput m = fuzz::parse_media_input(data, size);
  const unsigned char* rec = m.recording.data();
  const auto n = static_cast<unsigned>(m.recording.size());
  for (SEEK_MODE dir : {SEEK_FORWARD, SEEK_BACKWARD}) {
    unsigned at = 0, t = 0;
    if (SeekPSM_Ps(rec, n, dir, &at) == 0) {
      ParsePSM_Ps(rec + at, n - at, &t);
      int video = 0, audio = 0;
      ParseStreamTypes_Ps(rec + at, n - at, &video, &audio);
    }
    SeekPSH_Ps(rec, n, dir, &at);
  }
  fuzz::MediaDisk disk(m);
  if (auto f = disk.open()) {
    uint64_t pos = 0;
    unsigned t = 0;
    if (FindIFrameSequence_Ps(f.get(), m.low, m.high, &pos, &t) == 0)
      require(in_region(pos, m.low, m.high) && start_code_at(m.recording, pos, kStreamIdMap),
              "a forward key frame is a map inside [low, high)");
    if (FindIFrameReverse_Ps(f.get(), m.low, m.high, &pos, &t) == 0)
      require(in_region(pos, m.low, m.high) && start_code_at(m.recording, pos, kStreamIdMap),
              "a backward key frame is a map inside [low, high)");
    if (FindPSHReverse_Ps(f.get(), m.low, m.high, &pos) == 0)
      require(in_region(pos, m.low, m.high) && start_code_at(m.recording, pos, kStreamIdPack),
              "a backward pack is a pack header inside [low, high)");
  }
  constexpr uint64_t kUnset = ~uint64_t{0};
  uint64_t result = kUnset;
  const int rc = PreciseFileByTime_Ps(disk.path(), m.low, m.high, m.time, m.mode(), &result);
  if (rc == 0) {
    // The pack of the key frame, or (for the end of a time) the region's end.
    require((m.mode() == 2 && result == m.high) ||
                (in_region(result, m.low, m.high) && start_code_at(m.recording, result, kStreamIdPack)),
            "a time's position is a pack inside [low, high), or high for an end");
  } else {
    // Written on failure only when no pack precedes the key frame: then the key frame.
    require(result == kUnset ||
                (in_region(result, m.low, m.high) && start_code_at(m.recording, result, kStreamIdMap)),
            "a failed time search leaves its result, or gives a key frame inside [low, high)");
  }
  // Inside the file, however it reads, the positioning gives what the bisection over the
  // window searches gives. (Past the file's end the windows' own reads decide, and the model
  // takes a failed read for no key frame.) The model reads a window for each key frame it
  // steps over: one that would take long is left unfinished and not compared.
  if (m.high <= m.recording.size()) {
    constexpr uint64_t kModelReads = 64;
    uint64_t reads = 0;
    runtime::Hooks limited = runtime::installed_hooks();
    limited.fail_read_if = [&reads](const std::string&, uint64_t, uint64_t) {
      return ++reads > kModelReads;
    };
    uint64_t model = kUnset;
    int model_rc = -1;
    {
      runtime::ScopedHooks scoped(limited);
      model_rc = test::model_position(disk.path(), m.low, m.high, m.time, m.mode(), &model);
    }
    if (reads <= kModelReads)
      require(rc == model_rc && result == model,
              "a time's position inside the file is the one the window searches give");
  }
  return 0;
}
