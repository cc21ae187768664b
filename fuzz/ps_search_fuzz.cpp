// Program stream recordings: the start-code scans and map parsing over a buffer, and the
// key-frame searches and time bisection over a file.
#include "media/ps_format.h"
#include "media/ps_search.h"
#include "media_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace volrec;
  const fuzz::MediaInput m = fuzz::parse_media_input(data, size);
  const unsigned char* rec = m.recording.data();
  const auto n = static_cast<unsigned>(m.recording.size());
  for (SEEK_MODE dir : {SEEK_FORWARD, SEEK_BACKWARD}) {
    unsigned at = 0, t = 0;
    if (SeekPSM_Ps(rec, n, dir, &at) == 0) ParsePSM_Ps(rec + at, n - at, &t);
    SeekPSH_Ps(rec, n, dir, &at);
  }
  fuzz::MediaDisk disk(m);
  if (auto f = disk.open()) {
    uint64_t pos = 0;
    unsigned t = 0;
    FindIFrameSequence_Ps(f.get(), m.low, m.high, &pos, &t);
    FindIFrameReverse_Ps(f.get(), m.low, m.high, &pos, &t);
    FindPSHReverse_Ps(f.get(), m.low, m.high, &pos);
  }
  uint64_t result = 0;
  PreciseFileByTime_Ps(disk.path(), m.low, m.high, m.time, m.mode(), &result);
  return 0;
}
