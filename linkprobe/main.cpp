#include <string>

#include "cli/cli.h"
#include "link/start.h"
#include "linkprobe/probe.h"

namespace {

const std::string kHelp =
    std::string(linkprobe::kUsage) +
    "\n"
    "Tests the link cable with the calculator unplugged or off: asserts each\n"
    "of the two lines in turn, reads the status register back, and says in\n"
    "plain words whether each line works, is stuck, or is crossed with the\n"
    "other.\n"
    "\n"
    "Arguments:\n"
    "  [port]      the parallel port's base address, read as C's %i reads\n"
    "              it: 0x378 (the default), 888, 01570\n"
    "\n"
    "Environment:\n"
    "  LINK_CABLE  unset or empty: the parallel port at [port];\n"
    "              /dev/parportN: that port's device; serial:PATH: a serial\n"
    "              link cable on the serial port PATH (serial:/dev/ttyS0);\n"
    "              virtual:PATH: the virtual cable in the file PATH\n"
    "  LINK_TRACE  not read: linkprobe moves no bytes\n"
    "\n"
    "Exit status:\n"
    "  0  both lines work\n"
    "  1  a line does not work\n"
    "  2  usage, a bad port argument, no usable cable\n"
    "\n"
    "See linkprobe(1).\n";

}  // namespace

int main(int argc, char** argv) {
  if (auto status = cli::Info(argc, argv, "linkprobe", kHelp.c_str()))
    return *status;
  wire::OpenClosedStandardDescriptors("linkprobe");
  return linkprobe::Run(argc, argv);
}
