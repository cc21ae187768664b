// The subcommands. Each adds itself to the command line and hands back what to run once the
// line is parsed; the run returns the exit status or throws Failure.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

#include "cli.h"
#include "disks.h"
#include "volrec/volrec.h"

namespace volrec::cli {

struct Context {
  Common common;
  Disks disks;
};

struct Command {
  CLI::App* app;
  std::function<int()> run;
};

Command add_info(CLI::App& parent, Context& ctx);
Command add_check(CLI::App& parent, Context& ctx);
Command add_find(CLI::App& parent, Context& ctx);
Command add_logs(CLI::App& parent, Context& ctx);
Command add_extract(CLI::App& parent, Context& ctx);
Command add_export(CLI::App& parent, Context& ctx);
Command add_sample(CLI::App& parent, Context& ctx);
Command add_recover(CLI::App& parent, Context& ctx);
Command add_verify(CLI::App& parent, Context& ctx);
Command add_report(CLI::App& parent, Context& ctx);
Command add_timeline(CLI::App& parent, Context& ctx);

// --json, --csv (one of them) and --debug, on every subcommand.
void add_common_flags(CLI::App* app, Common& common, bool lists = true);
// A time option checked as an ISO 8601 reading.
CLI::Option* add_time_option(CLI::App* app, const std::string& name, std::string& value,
                             const std::string& help);
TIME_PARA time_value(const std::string& text, const TIME_PARA& fallback);
// --from and --to (the recorder's whole time when left out); --from after --to is refused.
struct Window {
  TIME_PARA from, to;
};
Window window_value(const std::string& from, const std::string& to);

}  // namespace volrec::cli
