// The cable self-test: with the calculator unplugged or off, the computer's
// end asserts each line in turn and reads the status register back. On a
// real cable an end senses its own assertions, so a good line shows
// asserted exactly while it is driven, and the other line stays released.
#pragma once

#include <cstdint>
#include <string>

#include "port/port.h"

namespace linkprobe {

// The program's command lines, as its help and its usage errors give them.
inline constexpr char kUsage[] =
    "Usage: linkprobe [port]\n"
    "       linkprobe --help | --version\n";

// The exit status when a line does not work; usage errors and a cable
// that cannot be had end with port::kExitSetUp.
inline constexpr int kExitLineFails = 1;

// The status register's two line bits (released = 1) with the data register
// at each step of the test.
struct Readings {
  std::uint8_t idle = 0;        // both lines released
  std::uint8_t a = 0;           // line A asserted
  std::uint8_t b = 0;           // line B asserted
  std::uint8_t idle_again = 0;  // both released once more
};

enum class Verdict { kWorks, kStuckAsserted, kStuckReleased, kCrossed };

enum class Line { kA, kB };

// Drives the steps through the current back end: 3, 2, 1 and 3 again, with
// a settling pause before each read. The data register ends at idle; the
// value 0 is never written.
Readings Measure(std::uint16_t base);

Verdict Judge(const Readings& readings, Line line);

// One line of plain words on what the readings say about `line`, naming
// its pins on `connector`.
std::string Describe(
    const Readings& readings, Line line,
    const port::Connector& connector = port::kParallelConnector);

// A sentence on the port itself when the readings point at it rather than
// at either line: on a serial port, lines that never moved at all (a cable
// not plugged in, or an adapter that does not pass the control lines);
// "" otherwise.
std::string PortAdvice(const Readings& readings,
                       const port::Connector& connector);

// The closing line of a run: both lines work, the cable fails, or (when the
// lines move together, which a calculator that is on also makes them do)
// the cable fails or the calculator is on.
std::string Closing(const Readings& readings);

// The program: `linkprobe [port]`. Returns 0 when both lines work, 1 when
// one fails, 2 for usage errors and a cable that cannot be had.
int Run(int argc, char** argv);

}  // namespace linkprobe
