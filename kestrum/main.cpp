/*
 * Joins the receiver to the command line. The help text is put together once, before main begins,
 * and main hands it to wire::Main with the program's name, the arguments and a pointer to
 * kestrum::Run. No option is parsed and no packet is read here: Run takes the options from the
 * same argv, so a change to an option there needs its lines in the help changed by hand. What
 * wire::Main returns becomes the exit status of the process.
 */
#include <string>

#include "cli/cli.h"
#include "kestrum/kestrum.h"
#include "link/start.h"

namespace {

// The std::string in front makes every + append to a string from left to right; neighbouring
// literals are joined before any + applies, so a shared cli text needs a + on both sides. The
// table gives the TI-83's names in their POSIX form. A TI-83 Plus list with the name bytes 5D 00
// is stored as L1.8xl, not L0, and on DOS the second UNKNOWN.83_ becomes UNKNOW~2.83_, since the
// stem has 8 characters at most. The signal statuses are 128 plus the number, so SIGINT, 2, gives
// 130; 138 and 140 rest on Linux's usual 10 and 12 for SIGUSR1 and SIGUSR2, which differ on some
// other systems.
const std::string kHelp =
    std::string(kestrum::kUsage) +
    "\n"
    "Waits for a TI-83 to send and stores each variable that arrives, or a\n"
    "whole memory backup, in a variable file of its own in the current\n"
    "directory (or DIR), named after the variable and its type. Without\n"
    "--wait the calculator must begin within about four seconds; with it,\n"
    "start kestrum first and then choose what to send on the calculator\n"
    "(2nd LINK, SEND) at your own pace.\n"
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
    "A second file of the same name in one run gets ~2, ~3: UNKNOWN~2.83_;\n"
    "a file from before the run is replaced, unless --no-clobber is given.\n"
    "varlow sends a file back under the variable's own name inside it:\n"
    "L0.83L goes back into L1.\n"
    "\n"
    "Without touching the calculator: at any screen that takes a key press\n"
    "(the home screen, a menu) it answers --screenshot, --list and --get at\n"
    "once, without its link menu:\n"
    "  kestrum --screenshot screen.png --scale 4\n"
    "  kestrum --list\n"
    "  kestrum --get L1 --get Str1 --get theta --get PROG\n"
    "  kestrum --png --get-all\n"
    "\n"
    "Options (before the port); STORING is --png, --directory=DIR and\n"
    "--no-clobber:\n"
    "  --wait          wait as long as it takes for the first packet\n"
    "  --wait=SECONDS  wait that long for it, 1 to 3599; once the calculator\n"
    "                  has begun, every byte has the usual four seconds\n"
    "  --png           also write a PNG beside every picture stored:\n"
    "                  PIC0.83I gets PIC0.png (96 x 63)\n"
    "  --directory=DIR store every file in DIR instead of the current\n"
    "                  directory (the partial files too); DIR must exist\n"
    "  --no-clobber    keep every file that was there before the run: a\n"
    "                  variable whose name is taken (or, with --png, its\n"
    "                  PNG's) goes to ~2, ~3 as within one run\n"
    "  --screenshot FILE.png\n"
    "                  the calculator's screen (96 x 64) as a PNG; FILE is\n"
    "                  replaced only by renaming a whole new file over it\n"
    "  --scale N       each pixel of the screenshot N x N, 1 (the default)\n"
    "                  to 64\n"
    "  --list          one line a variable: its name as the calculator shows\n"
    "                  it, its kind, its size in bytes; then the free memory\n"
    "  --get NAME      list, then fetch the variable NAME (as --list shows\n"
    "                  it; theta for θ) and store it as a transfer from the\n"
    "                  calculator's link menu stores it; repeatable\n"
    "  --get-all       list, then fetch every variable listed\n"
    "\n"
    "Arguments:\n" +
    cli::kPortHelp +
    "\n"
    "Environment:\n" +
    cli::kLinkCableHelp + cli::kLinkTraceHelp + "\n" + cli::kProgressHelp +
    "\n"
    "Exit status:\n"
    "  0         every variable was stored whole\n"
    "  1         the calculator stopped sending (\"Timeout.\"); the\n"
    "            incomplete variable is kept in NAME.partial\n"
    "  2         a bad option, port argument, LINK_CABLE or LINK_TRACE;\n"
    "            a --directory that is missing or cannot be written;\n"
    "            a virtual cable file cut short\n"
    "  3         a file that could not be created or written, no memory,\n"
    "            a name the calculator does not have, a variable it did\n"
    "            not send,\n"
    "            a checksum that stayed wrong, lengths that disagree, a\n"
    "            transfer that the calculator cancelled\n"
    "  128+N     ended by signal N, both lines released first, the\n"
    "            incomplete variable kept: 129 SIGHUP, 130 SIGINT,\n"
    "            131 SIGQUIT, 138 SIGUSR1, 140 SIGUSR2, 141 SIGPIPE,\n"
    "            142 SIGALRM, 143 SIGTERM\n"
    "\n"
    "See kestrum(1).\n";

}  // namespace

// The tests' fixture calls Run directly, with an argv that begins with the program's name and ends
// in a null pointer, so behaviour added here instead of in Run would go untested by it.
int main(int argc, char** argv) {
  // The pointer from c_str() stays good for the whole call because kHelp is const and lives until
  // after main returns; a temporary string kept only as a pointer would not.
  return wire::Main("kestrum", kHelp.c_str(), argc, argv, kestrum::Run,
                    wire::Trace::kAround);
}
