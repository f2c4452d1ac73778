#include <cstdio>
#include <string>

#include "cli/cli.h"
#include "kestrum/kestrum.h"
#include "link/trace.h"

namespace {

constexpr char kHelp[] =
    "Usage: kestrum [port]\n"
    "       kestrum --help | --version\n"
    "\n"
    "Waits for a TI-83 to send and stores each variable that arrives, or a\n"
    "whole memory backup, in a variable file of its own in the current\n"
    "directory, named after the variable and its type (PROG.83P, L1.83L,\n"
    "PIC2.83I, GDB0.83G, BACKUP.83B, UNKNOWN.83_). Start sending on the\n"
    "calculator within about four seconds.\n"
    "\n"
    "Arguments:\n"
    "  [port]      the parallel port's base address, read as C's %i reads\n"
    "              it: 0x378 (the default), 888, 01570\n"
    "\n"
    "Environment:\n"
    "  LINK_CABLE  unset or empty: the parallel port at [port];\n"
    "              /dev/parportN: that port's device; virtual:PATH: the\n"
    "              virtual cable in the file PATH\n"
    "  LINK_TRACE  packets: every packet, both ways, on standard error;\n"
    "              vcd:FILE: every change of the two lines into FILE, a\n"
    "              Value Change Dump; packets,vcd:FILE: both\n"
    "\n"
    "While a body of more than 1024 bytes crosses, a progress line shows on\n"
    "standard error when it is a terminal.\n"
    "\n"
    "Exit status:\n"
    "  0         every variable was stored whole\n"
    "  1         the calculator stopped sending (\"Timeout.\"); the\n"
    "            incomplete variable is kept in NAME.partial\n"
    "  2         a bad port argument, LINK_CABLE or LINK_TRACE; a virtual\n"
    "            cable file cut short\n"
    "  3         a file that could not be created or written, no memory,\n"
    "            a checksum that stayed wrong\n"
    "  128+N     ended by signal N, both lines released first, the\n"
    "            incomplete variable kept: 129 SIGHUP, 130 SIGINT,\n"
    "            131 SIGQUIT, 138 SIGUSR1, 140 SIGUSR2, 141 SIGPIPE,\n"
    "            142 SIGALRM, 143 SIGTERM\n"
    "\n"
    "See kestrum(1).\n";

}  // namespace

int main(int argc, char** argv) {
  if (auto status = cli::Info(argc, argv, "kestrum", kHelp)) return *status;
  std::string error;
  if (!wire::trace::Start("kestrum", error)) {
    std::fprintf(stderr, "kestrum: %s\n", error.c_str());
    return 2;
  }
  kestrum::select_end = wire::trace::SelectComputerEnd;
  return kestrum::Run(argc, argv);
}
