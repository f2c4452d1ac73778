// Runs the real programs as separate processes over a virtual cable file in
// a fresh temporary directory, and reads back what they printed and wrote.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/version.h"
#include "tests/support/process.h"

namespace e2e {

using testsupport::Bytes;
using testsupport::Names;
using testsupport::Process;
using testsupport::ReadFile;
using testsupport::Result;
using testsupport::WriteFile;
namespace fs = std::filesystem;

// What kestrum prints before anything arrives, and at its end.
inline const std::string kKestrumStart =
    "Kestrum v" PROJECT_VERSION_TEXT
    " by the varlow and kestrum developers\n\nUsing Port 0x378.\n";
inline const std::string kDone = "\n Done.\n\n";

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The computer's end: varlow or kestrum on the cable as ComputerEnd
  // sets it up. `limits` are the child's own (a file-size limit, another
  // user).
  Process Computer(const std::string& program, std::vector<std::string> args,
                   const fs::path& cwd,
                   const testsupport::ChildLimits& limits = {});
  // calcsim on the calculator's end of the same cable.
  Process Calculator(std::vector<std::string> args,
                     const testsupport::ChildLimits& limits = {});

  // Runs both and returns their results (computer, calculator).
  std::pair<Result, Result> Run(Process computer, Process calculator);

  // Ends the calculator once the computer's end is over, where the rest of
  // its run is a hang or a wait for bytes that no one is left to send, and
  // returns its result (what it printed until then, and the status it was
  // ended with): that rest is not waited out. A calcsim that hangs has
  // written out what it printed before the hang, and a hang takes no
  // signal: it is killed. A wait ends through calcsim's ending on SIGTERM,
  // with 128 + SIGTERM.
  Result Stop(Process& calculator);
  // Waits for the computer, then stops the calculator; their results
  // (computer, calculator).
  std::pair<Result, Result> RunThenStop(Process computer, Process calculator);

  fs::path dir;     // the test's own directory
  fs::path cable;   // the virtual cable file
  fs::path memory;  // calcsim's memory directory
  // The simulated gray cable between the computer's end and the virtual
  // cable, with E2E_CABLE=gray or silverlink: started anew with each
  // computer's end.
  std::optional<Process> gray_cable;
  // More of the simulated gray cable's options (--unplug-after N).
  std::vector<std::string> gray_options;
  // The settings of its terminal as the computer's end found it.
  termios gray_found{};
  void StopGrayCable();
  // Checks that the computer's end, ended, gave the cable back: both lines
  // released; through the gray cable, which has no lines, its terminal no
  // longer held exclusively and set as it was found; through the SilverLink
  // its interface released, the device closed and libusb ended, after the
  // last claim.
  void ExpectReleased();
  // Set by a test whose program leaves from a signal handler at once: a
  // SilverLink's claim is then given back by the kernel as the process
  // ends, which the fake does not see.
  bool left_at_once = false;
  // Set by a test about the receive limit before it starts the computer's
  // end: the program then keeps its own limit instead of the tests' long one.
  bool own_limit = false;
};

// The environment of a program on the computer's end of `cable`, chosen by
// E2E_CABLE, so that the whole suite runs once on each back end's code
// path: unset, LINK_CABLE=virtual:cable; "ppdev", LINK_CABLE unset and
// the fake ppdev device (/dev/parport0 at 0x378) preloaded in front of the
// cable; "serial", LINK_CABLE=serial:/dev/ttyFAKE0 and the fake serial
// port preloaded in front of it; "gray", LINK_CABLE=gray:TTY, the terminal
// end of a pseudo-terminal pair that a simulated gray cable relays to the
// cable (GrayTerminal); "silverlink", LINK_CABLE=silverlink and the fake
// libusb preloaded, its SilverLink's bulk data through that same terminal,
// its endpoints halted at first and every third read empty (Computer then
// returns once the program has opened the cable, or has ended).
testsupport::Env ComputerEnd(const fs::path& cable);

// The terminal that the simulated gray cable on `cable` makes.
fs::path GrayTerminal(const fs::path& cable);
// The fake SilverLink's log of its calls, with E2E_CABLE=silverlink.
fs::path SilverlinkCalls(const fs::path& cable);

// The cable file's two line bytes: the computer's end and the calculator's.
std::pair<int, int> Lines(const fs::path& cable);

// `file` with the provisional data-area length that kestrum writes first
// (the length of its header entry); its first BeginningSize bytes are what
// kestrum has written once a variable's VAR is in: the file's first 55
// bytes and the header entry.
Bytes Provisional(Bytes file);
std::size_t BeginningSize(const Bytes& file);

using testsupport::ExamplesDir;
using testsupport::Program;
using testsupport::RealWorldDir;

}  // namespace e2e
