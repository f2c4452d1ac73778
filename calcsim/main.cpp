// calcsim: a simulated TI-83 on the calculator's end of a virtual cable.
#include <cstdio>
#include <string>

#include "calcsim/calcsim.h"
#include "link/ending.h"

int main(int argc, char** argv) {
  calcsim::Mode mode = calcsim::Mode::kHelp;
  calcsim::Options options;
  std::string error;
  if (!calcsim::ParseCommandLine(argc, argv, mode, options, error)) {
    std::fprintf(stderr, "calcsim: %s\n\n%s", error.c_str(), calcsim::kUsage);
    return calcsim::kStatusUsage;
  }
  if (mode == calcsim::Mode::kHelp) {
    std::fputs(calcsim::kUsage, stdout);
    return calcsim::kStatusOk;
  }
  // One line per packet, shown as it crosses even when another program
  // writes to the same terminal.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  wire::InstallSignalHandlers();
  wire::End(mode == calcsim::Mode::kReceive ? calcsim::Receive(options)
                                            : calcsim::Send(options));
}
