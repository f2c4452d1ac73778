/*
 * Puts together the help text of linkprobe and hands it, with the function that does the test, to
 * the entry point wire::Main, whose result becomes the exit status.
 */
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
    "Arguments:\n" +
    cli::kPortHelp +
    "\n"
    "Environment:\n" +
    cli::kLinkCableHelp +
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
  // Trace::kNone goes with the help text above, which says that LINK_TRACE is not read.
  return wire::Main("linkprobe", kHelp.c_str(), argc, argv, linkprobe::Run,
                    wire::Trace::kNone);
}
