/*
 * Takes a program from its command line to its own run function. Main answers the informational
 * options, fills the standard descriptors and then calls the run, directly or through RunTraced.
 * StartOnPort readies the port and the signals for a run that drives the lines.
 */
#include "link/start.h"

#include <cstdio>

#include "cli/cli.h"
#include "link/ending.h"
#include "link/line.h"
#include "link/signals.h"
#include "link/trace.h"
#include "port/exit_status.h"
#include "port/port.h"
#include "port/select.h"

namespace wire {

bool StartOnPort(std::uint16_t base, std::string& error) {
  if (!port::UsePort(base, error)) return false;
  lpt_out = base;
  port::OutPort(lpt_out, port::kIdle);
  InstallSignalHandlers();
  signals::IgnoreFileSizeLimit();
  return true;
}

int RunTraced(const char* program, int argc, char** argv,
              int (*run)(int argc, char** argv)) {
  std::string error;
  if (!trace::Start(program, error)) {
    std::fprintf(stderr, "%s: %s\n", program, error.c_str());
    return port::kExitSetUp;
  }
  // Set before the run, because a back end chosen earlier would get no line recorder.
  port::select_computer_end = trace::SelectComputerEnd;
  return run(argc, argv);
}

int Main(const char* program, const char* help, int argc, char** argv,
         int (*run)(int argc, char** argv), Trace trace) {
  if (auto status = cli::Info(argc, argv, program, help)) return *status;
  OpenClosedStandardDescriptors(program);
  return trace == Trace::kAround ? RunTraced(program, argc, argv, run)
                                 : run(argc, argv);
}

}  // namespace wire
