// volrec: reads the disks of the recorder family from the command line.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "iso_time.h"
#include "stream_job.h"
#include "volrec/volrec.h"

#ifndef VOLREC_TOOL_VERSION
#define VOLREC_TOOL_VERSION "0.0.0"
#endif

namespace volrec::cli {

// Flags shared by the subcommands. CLI11 writes into common during the parse, so common must still
// be alive then. A command that prints no rows passes lists as false and gets only --debug.
void add_common_flags(CLI::App* app, Common& common, bool lists) {
  if (lists) {
    auto* json = app->add_flag("--json", common.json, "machine-readable output as JSON");
    auto* csv = app->add_flag("--csv", common.csv, "machine-readable output as CSV");
    // A command line giving both forms is refused during the parse, so commands need not rank
    // them.
    json->excludes(csv);
  }
  app->add_flag("--debug", common.debug, "show the library's debug lines on stderr");
}

// Only checks the text: value keeps the string as typed and time_value() converts it later. An
// option that is not given leaves value as it was, and an empty one means "no bound" there.
CLI::Option* add_time_option(CLI::App* app, const std::string& name, std::string& value,
                             const std::string& help) {
  return app->add_option(name, value, help)
      ->type_name("TIME")
      ->check(CLI::Validator(
          [](std::string& text) {
            std::string why;
            // For CLI11 an empty string from a validator means accepted; anything else becomes the
            // error text.
            return parse_iso_time(text, &why) ? std::string() : "bad time '" + text + "': " + why;
          },
          "ISO 8601", ""));
}

// Parses again because the validator keeps no result. The throw covers text that reached here
// without passing through add_time_option().
TIME_PARA time_value(const std::string& text, const TIME_PARA& fallback) {
  if (text.empty()) return fallback;
  std::string why;
  auto t = parse_iso_time(text, &why);
  if (!t) throw Failure(kUsage, "bad time '" + text + "': " + why);
  return *t;
}

// A missing bound leaves its side open, from kEarliest or up to kLatest. Equal bounds pass, since
// only a --from strictly later than --to is refused.
Window window_value(const std::string& from, const std::string& to) {
  Window w{time_value(from, kEarliest), time_value(to, kLatest)};
  if (compare_time(w.from, w.to) > 0) throw Failure(kUsage, "--from lies after --to");
  return w;
}

namespace {

void debug_line(const char* line, void*) {
  size_t n = std::strlen(line);
  std::fwrite(line, 1, n, stderr);
  // Testing n == 0 first keeps line[n - 1] from reading before the start of an empty line.
  if (n == 0 || line[n - 1] != '\n') std::fputc('\n', stderr);
}

// CLI11 reports a bad command line over several lines; we give one.
std::string one_line(std::string s) {
  size_t nl = s.find('\n');
  if (nl != std::string::npos) s.resize(nl);
  return s;
}

}  // namespace
}  // namespace volrec::cli

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The test is nested because a compiler without __has_feature could not parse the call within a
// single condition. GCC announces the sanitizer through __SANITIZE_ADDRESS__ instead.
#define VOLREC_LEAK_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(VOLREC_LEAK_CHECKED)
// Sanitizer builds: libewf 20140813 never frees the buffer of a chunk it cannot find or decode
// (a damaged or cut-short set), nor a failed glob's list. Its leaks, not ours.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libewf_chunk_data_initialize\nleak:libewf_glob\n";
}
#endif

int main(int argc, char** argv) {
  using namespace volrec::cli;
  CLI::App app{
      "volrec reads the disks of the recorder family (Moro, Saba and v2.0 layouts) without "
      "writing to them: a folder of the recorder's files, a raw disk such as //dev//sdb, or an "
      "image of one.\n\nTimes are ISO 8601 readings without a zone (2010-06-15T12:30:45), as "
      "the recorder showed them.\nExit status: 0 success, 1 nothing matched (check: index not "
      "sound), 2 usage error, 3 disk cannot be read; a one-line reason goes to stderr.",
      "volrec"};
  app.set_version_flag("--version", std::string("volrec ") + VOLREC_TOOL_VERSION);
  // Exactly one subcommand must be given, which the dispatch loop after the parse relies on.
  app.require_subcommand(1);
  app.set_help_all_flag("--help-all", "help of every subcommand");

  Context ctx;
  std::vector<Command> commands = {add_info(app, ctx),    add_check(app, ctx),
                                   add_find(app, ctx),    add_logs(app, ctx),
                                   add_extract(app, ctx), add_export(app, ctx),
                                   add_sample(app, ctx),  add_recover(app, ctx),
                                   add_verify(app, ctx),  add_report(app, ctx),
                                   add_timeline(app, ctx)};
  // The help and version requests derive from ParseError, so their handlers must come first;
  // otherwise asking for help would end as a usage error.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // Names the subcommand the parse had entered, so that the message points to that subcommand's
    // own help. It stays empty when the error came before any subcommand.
    std::string where;
    for (const auto& c : commands)
      if (c.app->parsed()) where = " " + c.app->get_name();
    // A first argument that is no option, with no subcommand entered, is taken for a mistyped
    // subcommand name.
    if (where.empty() && argc > 1 && argv[1][0] != '-') {
      std::string names;
      for (const auto& c : commands) names += (names.empty() ? "" : ", ") + c.app->get_name();
      std::fprintf(stderr, "volrec: unknown subcommand '%s' (one of %s; see volrec --help)\n", argv[1], names.c_str());
      return kUsage;
    }
    std::fprintf(stderr, "volrec%s: %s (see volrec%s --help)\n", where.c_str(),
                 one_line(e.what()).c_str(), where.c_str());
    return kUsage;
  }

  for (const auto& c : commands) {
    if (!c.app->parsed()) continue;
    const std::string name = c.app->get_name();
    if (ctx.common.debug) VOLREC_SetDebugOutput(debug_line, nullptr);
    Output::install(ctx.common.debug);
    int status;
    // Failures are caught here, around the run alone, so that the output and debug hooks below are
    // still undone. A Failure brings its own exit status; other exceptions count as a disk error.
    try {
      status = c.run();
    } catch (const Failure& f) {
      std::fprintf(stderr, "volrec %s: %s\n", name.c_str(), one_line(f.what()).c_str());
      status = f.status();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "volrec %s: %s\n", name.c_str(), one_line(e.what()).c_str());
      status = kDisk;
    }
    Output::restore();
    // A worker left behind may still be running, so the process must end without destroying what
    // that worker uses. _exit() runs no destructors or exit handlers and does not flush stdio,
    // hence the flush before it.
    if (stream_abandoned()) {
      std::fflush(nullptr);
      _exit(status);
    }
    VOLREC_SetDebugOutput(nullptr, nullptr);
    return status;
  }
  return kUsage;
}
