// volrec logs DISK: the recorder's event log with readable fields.
#include <cstring>
#include <map>
#include <memory>

#include "commands.h"
#include "iso_time.h"
#include "library.h"
#include "log_windows.h"
#include "report.h"

namespace volrec::cli {
namespace {

// The four families of log entries the recorder writes; 0x80 and 0x81 carry no name.
const std::map<unsigned, std::string> kMajorNames = {
    {1, "alarm"}, {2, "exception"}, {3, "operation"}, {4, "information"}};

// The minor types the log tables list, by the family whose table lists them.
struct MinorRange {
  // Both ends are inclusive, as minor_name tests >= low and <= high: 0x06 is still an alarm, while
  // 0x07 lies in no range.
  unsigned low, high;
  const char* family;
};
// The ranges do not overlap, so the order of the rows makes no difference; a new row that
// overlapped one would be shadowed by whichever stands first. Values in the gaps, such as 0x45 to
// 0x4F, come out as "unlisted".
constexpr MinorRange kMinorTables[] = {
    {0x01, 0x06, "alarm"},     {0x21, 0x2A, "exception"}, {0x41, 0x44, "operation"},
    {0x50, 0x5A, "operation"}, {0x70, 0x94, "operation"}, {0xA1, 0xA5, "information"}};

// The family is taken from the minor type alone, so it can disagree with the entry's own major
// type: major 3 with minor 0x21 gives major_name "operation" and minor_name "exception".
std::string minor_name(unsigned minor) {
  for (const auto& r : kMinorTables)
    if (minor >= r.low && minor <= r.high) return r.family;
  return "unlisted";
}

// A code outside the map is given as its number instead of failing, so 0x80 becomes "0x80". The
// buffer also has room for a full 32-bit value, which takes ten characters and the terminator.
std::string major_name(unsigned major) {
  auto it = kMajorNames.find(major);
  if (it != kMajorNames.end()) return it->second;
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%02x", major);
  return buf;
}

// A name field of 16 bytes, not necessarily terminated; bytes that are not printable ASCII
// are shown as \xNN so every entry stays on one line.
std::string name_text(const char* p) {
  std::string s;
  // The index is tested before the byte is read, so a name that fills its field without a zero
  // stops at 16 and nothing past the field is touched.
  for (size_t i = 0; i < 16 && p[i]; ++i) {
    // Without this cast a byte such as 0xE9 would be negative where char is signed, and would
    // print as ffffffe9 instead of e9.
    unsigned char c = static_cast<unsigned char>(p[i]);
    // The backslash is escaped too, as \x5c, so a name that really contains the four characters
    // \x41 cannot be confused with an escaped byte.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      s += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      s += buf;
    }
  }
  return s;
}

std::string dotted(uint32_t a) {
  if (a == 0) return "";
  char buf[20];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
  return buf;
}

// Turns the text of --major or --minor into its code; names are accepted for the major type alone.
// Callers handle the empty string themselves, because stoul would refuse it here.
unsigned parse_type(const std::string& text, bool major) {
  if (major) {
    for (const auto& [code, name] : kMajorNames)
      if (text == name) return code;
  }
  try {
    size_t used = 0;
    // Base 0 lets the prefix choose the base: "33" and "0x21" are the same value, and a leading
    // zero means octal, so "010" is 8.
    unsigned long v = std::stoul(text, &used, 0);
    // Requiring the whole text to be used refuses "3x", which stoul would read as 3. Values above
    // 0xFFFF are refused before the cast can narrow them.
    if (used == text.size() && v <= 0xFFFF) return static_cast<unsigned>(v);
  } catch (const std::exception&) {
  }
  // Reached both when stoul throws and when it reads a number that the test above turns down, so
  // either case gives the same usage message.
  throw Failure(kUsage, std::string("bad --") + (major ? "major" : "minor") + " '" + text +
                            "': a number" + (major ? " or alarm, exception, operation, information" : ""));
}

}  // namespace

// Gives one entry as raw numbers with their readable forms beside them. The timeline's log_event
// builds on these same keys, so renaming one here changes that subcommand as well.
nlohmann::json entry_json(const DVRLOG& e) {
  char minor[16];
  std::snprintf(minor, sizeof minor, "0x%02x", e.minor_type);
  return {{"time", iso_from_digits(e.time, sizeof e.time)},
          {"major", e.major_type},
          {"major_name", major_name(e.major_type)},
          {"minor", e.minor_type},
          {"minor_hex", minor},
          {"minor_name", minor_name(e.minor_type)},
          {"local_name", name_text(e.local_name)},
          {"remote_name", name_text(e.remote_name)},
          {"remote_address", dotted(e.remote_address)},
          {"parameter", e.parameter},
          {"detail1", e.detail1},
          {"detail2", e.detail2},
          {"detail3", e.detail3},
          {"detail4", e.detail4}};
}

// Registers the options and returns the subcommand with the function that runs it. That function
// is called after this one has returned, so the options live in a shared_ptr; ctx is held by
// reference and must outlive it.
Command add_logs(CLI::App& parent, Context& ctx) {
  struct Opts {
    std::string disk, from, to, major, minor;
    // Means that --mode was not given; the range check on the option keeps a user from entering
    // it.
    int mode = -1;
  };
  auto o = std::make_shared<Opts>();
  auto* app = parent.add_subcommand("logs", "the recorder's event log");
  app->add_option("DISK", o->disk, "disk folder, raw disk or image")->required();
  app->add_option("-m,--mode", o->mode,
                  "0 all entries, 1 by type, 2 by time, 3 by type and time (default: from the "
                  "options given)")
      ->check(CLI::Range(0, 3));
  app->add_option("--major", o->major, "major type: 1 alarm, 2 exception, 3 operation, 4 information");
  app->add_option("--minor", o->minor, "minor type (a number, 0x.. allowed)");
  add_time_option(app, "--from", o->from, "earliest time (default: the beginning)");
  add_time_option(app, "--to", o->to, "latest time (default: the end)");
  add_common_flags(app, ctx.common);
  app->footer(
      "Every entry of the window, oldest first. A single second holding more than 2000 matching "
      "entries gives its first 2000; the rest of that second is named on stderr (exit 3).");
  return {app, [&ctx, o]() {
            auto [from, to] = window_value(o->from, o->to);
            // Zero stands for no major type, so "--major 0" acts like leaving the option out when
            // the mode is worked out below.
            unsigned major = o->major.empty() ? 0 : parse_type(o->major, true);
            unsigned minor = o->minor.empty() ? 0 : parse_type(o->minor, false);
            int mode = o->mode;
            if (mode < 0) {
              // Bit 1 stands for a type filter and bit 2 for a time filter. "--major alarm --from
              // ..." gives 1 | 2 = 3, "--to" alone gives 2 and no filter gives 0. An explicit
              // --mode skips this.
              mode = (major || minor ? 1 : 0) | (o->from.empty() && o->to.empty() ? 0 : 2);
            }
            Disk d = ctx.disks.open(o->disk);
            const WholeLog whole = read_whole_log(d, mode, major, minor, from, to);
            const auto& entries = whole.entries;
            nlohmann::json rows = nlohmann::json::array();
            for (const auto& e : entries) rows.push_back(entry_json(e));
            std::vector<Column> cols;
            if (ctx.common.csv) {
              cols = {{"time", ""},        {"major", ""},         {"major_name", ""},
                      {"minor", ""},       {"minor_hex", ""},     {"minor_name", ""},
                      {"local_name", ""},
                      {"remote_name", ""}, {"remote_address", ""}, {"parameter", ""},
                      {"detail1", ""},     {"detail2", ""},       {"detail3", ""},
                      {"detail4", ""}};
            } else {
              // The table's combined fields are added to the rows themselves, so the JSON object
              // written below for a log with lacks carries who, details and minor_text too.
              for (auto& r : rows) {
                std::string who = r["local_name"];
                // The remote name wins when both are set; the local one shows when there is no
                // remote name.
                if (!r["remote_name"].get<std::string>().empty()) who = r["remote_name"];
                r["who"] = who;
                std::string details;
                for (const char* k : {"detail1", "detail3", "detail4"})
                  if (r[k] != 0) details += (details.empty() ? "" : " ") + std::string(k) + "=" + r[k].dump();
                r["details"] = details;
                r["minor_text"] = r["minor_hex"].get<std::string>() + " (" + r["minor_name"].get<std::string>() + ")";
              }
              cols = {{"time", "TIME"},          {"major_name", "TYPE"},    {"minor_text", "MINOR"},
                      {"who", "USER"},           {"remote_address", "ADDRESS"},
                      {"parameter", "PARAMETER"}, {"details", "DETAILS"}};
            }
            const LogLacks& lacks = whole.lacks;
            if (ctx.common.format() == Format::Json && !lacks.empty()) {
              // Entries listed short of what the log holds come with what they lack.
              nlohmann::json j = {{"disk", d.given}, {"entries", rows}, {"complete", false}, {"log_lacks", lacks.json()}};
              Output::write(j.dump(2) + "\n");
            } else if (!entries.empty() || ctx.common.format() != Format::Text) {
              // An empty result still goes through here for JSON and CSV, so programs get a
              // document to parse; plain text prints nothing and leaves the message to the failure
              // below.
              Output::write(render_rows(ctx.common.format(), cols, rows));
            }
            print_log_lacks("logs", lacks);
            // Must come before the plain "no log entries match": with parts passed over, an empty
            // result does not show that the log has no match, so the status is kDisk and not
            // kNothing.
            if (entries.empty() && !lacks.empty())
              throw Failure(kDisk, "no log entries match, but the log was not read whole: " +
                                       std::to_string(lacks.total) + " passed over");
            if (entries.empty()) throw Failure(kNothing, "no log entries match");
            // These warnings go to stderr after the rows are written, so standard output holds
            // just the entries.
            for (const CrowdedSecond& c : whole.crowded)
              std::fprintf(stderr,
                           "volrec logs: %s holds more than %zu matching entries; %s%zu of them "
                           "could not be reached\n",
                           format_iso_time(c.second).c_str(), kLogSearchLimit,
                           c.at_least ? "at least " : "", c.unreached);
            if (whole.undated)
              std::fprintf(stderr,
                           "volrec logs: an entry's time cannot be read; the entries after the "
                           "first %zu were not searched\n",
                           entries.size());
            if (!lacks.empty()) {
              std::fprintf(stderr, "volrec logs: the log was not read whole: %llu passed over\n",
                           static_cast<unsigned long long>(lacks.total));
              return kDisk;
            }
            // The rows are already out, but a crowded second or an unreadable time means some
            // entries are missing from them, so the status tells a script not to take the list as
            // complete.
            return whole.crowded.empty() && !whole.undated ? kOk : kDisk;
          }};
}

}  // namespace volrec::cli
