/*
 * Puts the program's help text together and starts the program. The text joins the usage line,
 * paragraphs kept here and pieces shared through cli; main passes it on with varlow::Run to
 * wire::Main and returns what that gives as the exit status. No file or cable is touched in this
 * code itself.
 */
#include <string>

#include "cli/cli.h"
#include "link/start.h"
#include "varlow/varlow.h"

namespace {

// The first piece is made a std::string so that each + after it joins text; neighbouring literals
// are joined by the compiler with nothing between them, so every line needs its own \n. The string
// is built before main runs, and the pieces from cli must hold their text by then. The wording has
// to follow the code: the list under --calc=83 mirrors what Ti83Cannot refuses, and status 3 is
// port::kExitIncomplete. The signal rows are 128 plus the number, as Linux counts on x86 and ARM:
// SIGINT is 2 and gives 130, SIGUSR1 is 10 and gives 138.
const std::string kHelp =
    std::string(varlow::kUsage) +
    "\n"
    "Sends every variable of every TI-83, TI-83 Plus or TI-84 Plus variable\n"
    "file that <filename> names to the calculator in receive mode, all in\n"
    "one transmission, and then ends the transmission; each file goes in\n"
    "its own calculator's form unless --calc says otherwise.\n"
    "\n"
    "Arguments:\n"
    "  <filename>  a file, or a pattern with the wildcards * and ?; quote it\n"
    "              (varlow \"*.83p\") so that the shell leaves it alone\n" +
    cli::kPortHelp +
    "\n"
    "Options, before <filename>:\n"
    "  --wait=SECONDS\n"
    "              wait at most SECONDS (1 to 3599) for the person at the\n"
    "              calculator: to set it to receive, and to answer it when\n"
    "              it asks about a variable of a name it already has.\n"
    "              Without it varlow waits as long as it takes; Ctrl-C\n"
    "              ends a wait.\n"
    "  --calc=83   send every file in the TI-83's form: of a TI-83 Plus\n"
    "              file only what a TI-83 can take (no AppVar, group,\n"
    "              window settings of type 0x0B or 0x0F, archived variable\n"
    "              or TI-83 Plus token), or the file is not sent (status 3);\n"
    "              with --silent: the requests go to a TI-83\n"
    "  --calc=83+, --calc=84+\n"
    "              send every file in the TI-83 Plus form (machine byte 0x23,\n"
    "              13-byte headers; a TI-83's with version 0 and flag 0);\n"
    "              with --silent: the requests go to a TI-83 Plus or\n"
    "              TI-84 Plus\n"
    "  --silent    send without the calculator's receive screen, at any\n"
    "              screen that takes a key press: the calculator's variables\n"
    "              are listed first, and a variable whose name it has is\n"
    "              left alone (status 3); backups are refused; without\n"
    "              --calc the requests go to a TI-83, and a TI-83 Plus file\n"
    "              is not sent\n"
    "  --replace   with --silent: send over a variable of the same name\n"
    "  --dry-run   no cable: each variable that would be sent (name, kind,\n"
    "              size; of a TI-83 Plus file also version, archive and\n"
    "              whether a TI-83 could take it), or why a file would be\n"
    "              refused; with --calc, what that choice would send\n"
    "  An option after <filename> or [port] is a usage error.\n"
    "\n"
    "Environment:\n" +
    cli::kLinkCableHelp + cli::kLinkTraceHelp + "\n" + cli::kProgressHelp +
    "\n"
    "Exit status:\n"
    "  0         every matched file was sent\n"
    "  1         the calculator stopped answering, or the --wait passed\n"
    "            (\"Timeout.\")\n"
    "  2         usage, a bad port argument, --wait, --calc, LINK_CABLE or\n"
    "            LINK_TRACE; a virtual cable file cut short\n"
    "  3         a file skipped or refused by the calculator, or one it\n"
    "            cannot take (--calc; --silent: a name taken, out of\n"
    "            memory, a backup), a TI-83 answering a TI-83 Plus\n"
    "            packet or the other family answering a request, no file\n"
    "            matched, or nothing sent at all (then\n"
    "            the run ends at once, without ending a transmission)\n"
    "  128+N     ended by signal N, both lines released first: 129 SIGHUP,\n"
    "            130 SIGINT, 131 SIGQUIT, 138 SIGUSR1, 140 SIGUSR2,\n"
    "            141 SIGPIPE, 142 SIGALRM, 143 SIGTERM\n"
    "\n"
    "Examples:\n"
    "  varlow \"*.83p\"                    the calculator set to receive\n"
    "  varlow --silent \"*.83p\"           at its home screen\n"
    "  varlow --dry-run \"*.83p\"          what would be sent\n"
    "  varlow --calc=83 \"*.8xp\"          TI-83 Plus programs to a TI-83\n"
    "\n"
    "See varlow(1).\n";

}  // namespace

// The pointer from kHelp.c_str() holds for the whole call, because the string is constant and
// outlives main. varlow::Run is handed over as a function, not called here, so wire::Main decides
// when it runs and what comes before it.
int main(int argc, char** argv) {
  return wire::Main("varlow", kHelp.c_str(), argc, argv, varlow::Run,
                    wire::Trace::kAround);
}
