// A whole log window, however many entries it holds. One log search hands out at most 2000
// entries; the window is read as successive searches, each starting at the second where the
// previous one stopped, the entries of that second it already gave taken once.
#pragma once

#include <cstddef>
#include <vector>

#include "disks.h"
#include "library.h"
#include "volrec/volrec.h"

namespace volrec::cli {

// A second holding more matching entries than one search hands out: the first 2000 in the
// log's order were taken, `unreached` more could not be.
struct CrowdedSecond {
  TIME_PARA second{};
  size_t unreached = 0;
  bool at_least = false;  // some entries could not be counted either: unreached is a floor
};

struct WholeLog {
  std::vector<DVRLOG> entries;  // in the library's order
  std::vector<CrowdedSecond> crowded;
  bool undated = false;  // an entry's time could not be read, so the rest was not searched
  LogLacks lacks;        // what the searches passed over
};

// The entries of the library's search mode (0 all, 1 by type, 2 by time, 3 both) over the
// window, every one of them where the log allows. What the searches passed over goes to
// *lacks when given (gathered over several disks), else to .lacks.
WholeLog read_whole_log(const Disk& disk, int mode, unsigned major, unsigned minor,
                        const TIME_PARA& from, const TIME_PARA& to, LogLacks* lacks = nullptr);

}  // namespace volrec::cli
