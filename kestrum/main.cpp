/*
 * Starts the kestrum program: it answers requests for information, sets up tracing, and hands the
 * rest to kestrum::Run. The order matters, because each step can end the program before the next
 * one has touched anything. Control reaches the port through the function pointer
 * port::select_computer_end, which is set here just before Run. The exit status comes from
 * whichever step ends the program, and the help text lists the values for the user.
 */
#include <cstdio>
#include <string>

#include "cli/cli.h"
#include "kestrum/kestrum.h"
#include "link/trace.h"
#include "port/select.h"

namespace {

// The text contains a bare %i, which would be read as a conversion if the text were ever used as a
// printf format. The three sample ports are one address: octal 01570 is 512 + 320 + 56 = 888,
// which is 0x378. The signal statuses follow wire::EndOnSignal, which adds the signal's number to
// 128, so SIGINT, number 2, gives 130.
constexpr char kHelp[] =
    "Usage: kestrum [--wait[=SECONDS]] [port]\n"
    "       kestrum --help | --version\n"
    "\n"
    "Waits for a TI-83 to send and stores each variable that arrives, or a\n"
    "whole memory backup, in a variable file of its own in the current\n"
    "directory, named after the variable and its type. Without --wait the\n"
    "calculator must begin within about four seconds; with it, start\n"
    "kestrum first and then choose what to send on the calculator (2nd LINK,\n"
    "SEND) at your own pace.\n"
    "\n"
    "File names: a list, picture or graph database is numbered by its second\n"
    "name byte, which counts from 0 for L1, Pic1 and GDB1, and is 9 for Pic0\n"
    "and GDB0:\n"
    "  on the calculator    file\n"
    "  L1 ... L6            L0.83L ... L5.83L\n"
    "  Pic1 ... Pic9, Pic0  PIC0.83I ... PIC8.83I, PIC9.83I\n"
    "  GDB1 ... GDB9, GDB0  GDB0.83G ... GDB9.83G\n"
    "  a list named CHS     L67.83L (67 is the code of C)\n"
    "  program PROG         PROG.83P\n"
    "  a memory backup      BACKUP.83B\n"
    "  any other variable   UNKNOWN.83_ (Str1, a real number, a matrix...)\n"
    "A second file of the same name in one run gets ~2, ~3: UNKNOWN~2.83_.\n"
    "varlow sends a file back under the variable's own name inside it:\n"
    "L0.83L goes back into L1.\n"
    "\n"
    "Options (before the port):\n"
    "  --wait          wait as long as it takes for the first packet\n"
    "  --wait=SECONDS  wait that long for it, 1 to 3599; once the calculator\n"
    "                  has begun, every byte has the usual four seconds\n"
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
    "  2         a bad option, port argument, LINK_CABLE or LINK_TRACE;\n"
    "            a virtual cable file cut short\n"
    "  3         a file that could not be created or written, no memory,\n"
    "            a checksum that stayed wrong, lengths that disagree, a\n"
    "            transfer that the calculator cancelled\n"
    "  128+N     ended by signal N, both lines released first, the\n"
    "            incomplete variable kept: 129 SIGHUP, 130 SIGINT,\n"
    "            131 SIGQUIT, 138 SIGUSR1, 140 SIGUSR2, 141 SIGPIPE,\n"
    "            142 SIGALRM, 143 SIGTERM\n"
    "\n"
    "See kestrum(1).\n";

}  // namespace

int main(int argc, char** argv) {
  // The condition asks whether there is a status, not whether it is nonzero, so a status of 0 ends
  // the program here too.
  if (auto status = cli::Info(argc, argv, "kestrum", kHelp)) return *status;
  std::string error;
  if (!wire::trace::Start("kestrum", error)) {
    std::fprintf(stderr, "kestrum: %s\n", error.c_str());
    return 2;
  }
  // This must come before Run. The tests put a fake in the same pointer to run kestrum without a
  // cable.
  port::select_computer_end = wire::trace::SelectComputerEnd;
  // A time-out or signal that goes through wire::End leaves by std::exit and does not return here,
  // so clean-up placed after this call would be skipped.
  return kestrum::Run(argc, argv);
}
