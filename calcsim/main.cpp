// calcsim: a simulated TI-83 on the calculator's end of a virtual cable.
#include <cstdio>
#include <string>

#include "calcsim/calcsim.h"
#include "cli/cli.h"
#include "link/ending.h"
#include "link/line.h"
#include "link/start.h"
#include "link/trace.h"
#include "port/virtual_cable.h"

namespace {

const std::string kHelp =
    std::string(calcsim::kUsage) +
    "\n"
    "Environment:\n"
    "  LINK_CABLE  virtual:PATH, the cable file when --cable is not given\n" +
    cli::kLinkTraceHelp +
    "\n"
    "See calcsim(1).\n";

// What follows --help, --version and the standard descriptors: the command
// line, the packet trace and line recorder that LINK_TRACE asks for, and
// the side that calcsim plays, which ends the program.
int Play(int argc, char** argv) {
  calcsim::Mode mode = calcsim::Mode::kHelp;
  calcsim::Options options;
  std::string error;
  if (!calcsim::ParseCommandLine(argc, argv, mode, options, error)) {
    std::fprintf(stderr, "calcsim: %s\n\n%s", error.c_str(), calcsim::kUsage);
    return calcsim::kStatusUsage;
  }
  if (mode == calcsim::Mode::kHelp) {
    std::fputs(kHelp.c_str(), stdout);
    return calcsim::kStatusOk;
  }
  if (!wire::trace::Start("calcsim", error)) {
    std::fprintf(stderr, "calcsim: %s\n", error.c_str());
    return calcsim::kStatusUsage;
  }
  if (wire::trace::RecordingLines()) {
    // The line recorder stands in front of the cable, so the cable is
    // attached here, and calcsim then plays on port::current.
    port::VirtualCable* cable = port::VirtualCable::Attach(
        options.cable, port::CableEnd::kCalculator, error);
    if (cable == nullptr) {
      std::fprintf(stderr, "calcsim: %s\n", error.c_str());
      return calcsim::kStatusUsage;
    }
    port::current = cable;
    wire::trace::RecordLines();
    // Attaching released this end's lines; saying so once more through the
    // recorder puts the released lines at the start of the recording.
    port::OutPort(wire::lpt_out, port::kIdle);
    options.cable.clear();
  }
  // One line per packet, shown as it crosses even when another program
  // writes to the same terminal.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  wire::InstallSignalHandlers();
  wire::End(mode == calcsim::Mode::kReceive ? calcsim::Receive(options)
            : mode == calcsim::Mode::kSend  ? calcsim::Send(options)
                                            : calcsim::Silent(options));
}

}  // namespace

int main(int argc, char** argv) {
  return wire::Main("calcsim", kHelp.c_str(), argc, argv, Play,
                    wire::Trace::kNone);
}
