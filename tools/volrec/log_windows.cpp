#include "log_windows.h"

#include <ctime>
#include <optional>
#include <utility>

#include "disk_probe.h"
#include "iso_time.h"
#include "library.h"

namespace volrec::cli {
namespace {

// The minor types the recorder writes under each major type; a crowded second is counted by
// them when one major type alone fills a search.
struct MinorRange {
  unsigned first, last;
};
struct MajorMinors {
  unsigned major;
  std::vector<MinorRange> minors;  // empty: no minor types known
};
const std::vector<MajorMinors> kLogTypes = {
    {1, {{1, 6}}},
    {2, {{0x21, 0x2A}}},
    {3, {{0x41, 0x44}, {0x50, 0x5A}, {0x70, 0x94}}},
    {4, {{0xA1, 0xA5}}},
    {0x80, {}},
    {0x81, {}},
};

bool time_of(const DVRLOG& e, TIME_PARA* out) {
  std::string why;
  auto t = parse_iso_time(iso_from_digits(e.time, sizeof e.time), &why);
  if (!t) return false;
  *out = *t;
  return true;
}

bool same_second(const DVRLOG& e, const TIME_PARA& s) {
  TIME_PARA t;
  return time_of(e, &t) && compare_time(t, s) == 0;
}

TIME_PARA shifted(const TIME_PARA& t, long long seconds) {
  const time_t s = static_cast<time_t>(seconds_of(t) + seconds);
  std::tm tm{};
  gmtime_r(&s, &tm);
  return TIME_PARA{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

class LogReader {
 public:
  LogReader(const Disk& disk, unsigned major, unsigned minor, LogLacks* lacks)
      : disk_(disk), major_(major), minor_(minor), lacks_(lacks) {}

  std::vector<DVRLOG> search(int mode, unsigned major, unsigned minor, const TIME_PARA& from,
                             const TIME_PARA& to) const {
    return find_logs(disk_, mode, major, minor, from, to, lacks_);
  }

  // The Moro layout keeps only entries strictly inside a window: a window reaching second s
  // then starts a second before it and ends a second after it.
  TIME_PARA start_at(const TIME_PARA& s) {
    return exclusive() && compare_time(s, kEarliest) > 0 ? shifted(s, -1) : s;
  }
  TIME_PARA end_at(const TIME_PARA& s) {
    return exclusive() && compare_time(s, kLatest) < 0 ? shifted(s, 1) : s;
  }

  // How many entries of the filters second s holds, counted a type at a time; `reached`
  // are those taken.
  CrowdedSecond count(const TIME_PARA& s, const std::vector<DVRLOG>& reached) {
    CrowdedSecond c;
    c.second = s;
    const TIME_PARA from = start_at(s), to = end_at(s);
    auto count_type = [&](unsigned major, unsigned minor, bool* full) {
      const size_t n = search(3, major, minor, from, to).size();
      *full = n >= kLogSearchLimit;
      return n;
    };
    // The majors asked for whole, and those counted by their minor types.
    std::vector<const MajorMinors*> by_minor;
    std::vector<unsigned> whole;
    size_t total = 0;
    std::vector<MajorMinors> types = kLogTypes;
    if (major_ != 0) {
      types = {MajorMinors{major_, {}}};  // a major outside the tables: counted whole
      for (const auto& t : kLogTypes)
        if (t.major == major_) types = {t};
    }
    for (const auto& t : types) {
      bool full = false;
      const size_t n = count_type(t.major, minor_, &full);
      if (full && minor_ == 0 && !t.minors.empty()) {
        by_minor.push_back(&t);
        for (const auto& r : t.minors)
          for (unsigned minor = r.first; minor <= r.last; ++minor) {
            total += count_type(t.major, minor, &full);
            c.at_least = c.at_least || full;
          }
      } else {
        whole.push_back(t.major);
        total += n;
        c.at_least = c.at_least || full;
      }
    }
    // Entries of types no search above counted (a major type outside the tables, a minor
    // type outside its major's): those taken are counted, others cannot be.
    for (const DVRLOG& e : reached) {
      bool counted = false;
      for (unsigned m : whole) counted = counted || e.major_type == m;
      for (const MajorMinors* t : by_minor)
        for (const auto& r : t->minors)
          counted = counted || (e.major_type == t->major && e.minor_type >= r.first &&
                                e.minor_type <= r.last);
      if (!counted) {
        ++total;
        c.at_least = true;
      }
    }
    c.unreached = total > reached.size() ? total - reached.size() : 0;
    return c;
  }

 private:
  bool exclusive() {
    if (exclusive_ < 0) exclusive_ = probe_disk(disk_.library).layout == 1 ? 1 : 0;
    return exclusive_ == 1;
  }

  const Disk& disk_;
  unsigned major_, minor_;  // as the search applies them (0: any)
  int exclusive_ = -1;  // -1 until the layout is asked
  LogLacks* lacks_;
};

}  // namespace

WholeLog read_whole_log(const Disk& disk, int mode, unsigned major, unsigned minor,
                        const TIME_PARA& from, const TIME_PARA& to, LogLacks* lacks) {
  // Modes 0 and 2 search every type, whatever was passed.
  const bool typed = mode == 1 || mode == 3;
  if (!typed) major = minor = 0;
  WholeLog out;
  LogReader reader(disk, major, minor, lacks ? lacks : &out.lacks);
  // The caller's own search first; only a full one is continued, by time (modes 0 and 1 do
  // not window by time: the rest of theirs reaches to the latest time a window can name).
  std::vector<DVRLOG> batch = reader.search(mode, major, minor, from, to);
  const int next_mode = mode == 0 || mode == 2 ? 2 : 3;
  const TIME_PARA next_to = mode == 0 || mode == 1 ? kLatest : to;
  std::optional<TIME_PARA> repeated;  // the second the batch begins with, already taken in part
  size_t taken_of_repeated = 0;
  for (;;) {
    size_t skip = taken_of_repeated;
    for (const DVRLOG& e : batch) {
      if (skip > 0 && repeated && same_second(e, *repeated)) {
        --skip;
        continue;
      }
      out.entries.push_back(e);
    }
    if (batch.size() < kLogSearchLimit) break;
    TIME_PARA first, last;
    if (!time_of(batch.front(), &first) || !time_of(batch.back(), &last)) {
      out.undated = true;
      break;
    }
    // The entries of the last second taken so far; they stand at the end, in the log's order.
    std::vector<DVRLOG> of_last;
    for (size_t i = out.entries.size(); i-- > 0 && same_second(out.entries[i], last);)
      of_last.insert(of_last.begin(), out.entries[i]);
    TIME_PARA start;
    if (compare_time(first, last) == 0) {
      // One second fills a whole search: what it holds beyond cannot be reached.
      out.crowded.push_back(reader.count(last, of_last));
      if (compare_time(last, kLatest) >= 0) break;
      start = reader.start_at(shifted(last, 1));
      repeated.reset();
      taken_of_repeated = 0;
    } else {
      start = reader.start_at(last);
      repeated = last;
      taken_of_repeated = of_last.size();
    }
    if (compare_time(start, next_to) > 0) break;
    batch = reader.search(next_mode, major, minor, start, next_to);
  }
  return out;
}

}  // namespace volrec::cli
