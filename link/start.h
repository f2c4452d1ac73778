// The start of a run, written once: each program's main, the standard
// descriptors that every program needs, and the computer's end of the cable
// for the programs that carry the line driver.
#pragma once

#include <cstdint>
#include <string>

namespace wire {

// Opens /dev/null on each of descriptors 0, 1 and 2 that the program was
// started without (`varlow FILE 1>&-`), so that neither the cable file nor
// a variable file takes one of them and gets console text written into
// it. Each main calls it before it opens anything. When /dev/null cannot be
// opened the program ends with status 2, `program` naming it on standard
// error where there is one.
void OpenClosedStandardDescriptors(const char* program);

// After the command line: "Using Port ..." and the back end (port::UsePort),
// then the port at `base` for the driver (lpt_out) with both lines idle, the
// signals that end a run caught, and a write past a file-size limit made to
// fail with its error instead of ending the program silently. False, with
// `error` set and nothing written to any port, when no back end attaches.
bool StartOnPort(std::uint16_t base, std::string& error);

// What main does in a program that moves packets, once --help and
// --version are seen to: the packet trace and the line recorder that
// LINK_TRACE asks for, put in front of whichever back end the run chooses,
// then `run`, whose status it returns. A LINK_TRACE that cannot be had
// ends with status 2 and its reason on standard error.
int RunTraced(const char* program, int argc, char** argv,
              int (*run)(int argc, char** argv));

// Whether Main puts the run behind LINK_TRACE.
enum class Trace : std::uint8_t {
  kAround,  // as RunTraced does, in front of whichever back end the run chooses
  kNone,    // left to the run: calcsim reads it itself, linkprobe not at all
};

// Each program's main: --help (or -h) and --version answered with `help`
// or "PROGRAM VERSION" and nothing more done (cli::Info), the standard
// descriptors opened, then `run`, behind RunTraced with Trace::kAround;
// returns the exit status.
int Main(const char* program, const char* help, int argc, char** argv,
         int (*run)(int argc, char** argv), Trace trace);

}  // namespace wire
