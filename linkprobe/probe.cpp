/*
 * Tests the two lines of a link cable by driving them and reading back what they show. Run checks
 * the arguments, opens the port and takes four readings in one go; everything after that works on
 * those readings alone. Judge turns them into a verdict for one line, and the texts, the closing
 * sentence and the exit status all follow from that verdict. The port must be open before anything
 * is measured, and the lines are released again before results are printed.
 */
#include "linkprobe/probe.h"

#include <signal.h>

#include <cstdio>

#include "cli/options.h"
#include "cli/version.h"
#include "port/address.h"
#include "port/byte_cable.h"
#include "port/exit_status.h"
#include "port/port.h"
#include "port/select.h"

namespace linkprobe {
namespace {

// What the test drives and reads for each line.
struct Wire {
  char name;
  std::uint8_t drive;  // data register value that asserts it
  std::uint8_t mask;   // its status bit
};

constexpr Wire kWires[] = {
    {'A', port::kAssertA, port::kLineA},
    {'B', port::kAssertB, port::kLineB},
};

const Wire& WireOf(Line line) { return kWires[line == Line::kA ? 0 : 1]; }
const Wire& OtherOf(Line line) { return kWires[line == Line::kA ? 1 : 0]; }

const port::LinePins& PinsOf(const port::Connector& connector,
                             const Wire& wire) {
  return wire.name == 'A' ? connector.a : connector.b;
}

// Long enough for any cable to settle, short enough not to be noticed.
constexpr unsigned kSettleMs = 10;

std::uint8_t ReadAfter(std::uint16_t base, std::uint8_t value) {
  port::OutPort(base, value);
  port::delay(kSettleMs);
  // The status register sits one above the data register. Masking off the other bits lets whole
  // readings be compared with each other, as PortAdvice does.
  return port::InPort(static_cast<std::uint16_t>(base + 1)) & port::kLines;
}

bool Asserted(std::uint8_t status, const Wire& wire) {
  // The lines are active low: a status bit of 0 means asserted.
  return (status & wire.mask) == 0;
}

// The reading taken while `wire` was driven.
std::uint8_t WhileDriving(const Readings& r, const Wire& wire) {
  return wire.drive == port::kAssertA ? r.a : r.b;
}

}  // namespace

// Each reading drives at most one line. The second idle reading catches a line that does not let
// go after the test, and it also leaves both lines released.
Readings Measure(std::uint16_t base) {
  Readings r;
  r.idle = ReadAfter(base, port::kIdle);
  r.a = ReadAfter(base, port::kAssertA);
  r.b = ReadAfter(base, port::kAssertB);
  r.idle_again = ReadAfter(base, port::kIdle);
  return r;
}

Verdict Judge(const Readings& r, Line line) {
  const Wire& self = WireOf(line);
  const Wire& other = OtherOf(line);
  // This has to come first: a line that is always asserted would also show its own and the other
  // line's assertion, and would pass for crossed.
  if (Asserted(r.idle, self) || Asserted(r.idle_again, self))
    return Verdict::kStuckAsserted;
  bool follows = Asserted(WhileDriving(r, self), self);
  bool shows_other = Asserted(WhileDriving(r, other), self);
  bool lands_on_other = Asserted(WhileDriving(r, self), other);
  // With swapped wires, driving A shows only on B and driving B only on A, so for A both
  // conditions hold and the verdict is crossed. If just one holds, or neither, the line counts as
  // stuck released.
  if (!follows)
    return shows_other && lands_on_other ? Verdict::kCrossed
                                         : Verdict::kStuckReleased;
  // The line follows its own drive; if it follows the other line's as well, the two are joined
  // somewhere.
  return shows_other ? Verdict::kCrossed : Verdict::kWorks;
}

namespace {

// A line that shows its own assertion and the other line's: what touching
// wires and a calculator that is on both read as.
bool MovesTogether(const Readings& r, Line line) {
  const Wire& self = WireOf(line);
  // kCrossed covers two cases, and the line's own reading tells them apart: swapped wires leave it
  // released while it is driven, touching wires do not.
  return Judge(r, line) == Verdict::kCrossed &&
         Asserted(WhileDriving(r, self), self);
}

}  // namespace

std::string Describe(const Readings& r, Line line,
                     const port::Connector& connector) {
  const Wire& self = WireOf(line);
  const Wire& other = OtherOf(line);
  const port::LinePins& pins = PinsOf(connector, self);
  const int sense_pin = pins.sense.number;
  const int other_sense_pin = PinsOf(connector, other).sense.number;
  char head[64];
  std::snprintf(
      head, sizeof head, "Line %c (%s pin %d, %s pin %d): ", self.name,
      pins.drive.signal, pins.drive.number, pins.sense.signal, sense_pin);
  std::string text = head;
  // snprintf cuts a message off at 319 characters, so a longer text needs a larger buffer.
  char detail[320];
  switch (Judge(r, line)) {
    case Verdict::kWorks:
      return text + "works.";
    case Verdict::kStuckAsserted:
      std::snprintf(detail, sizeof detail,
                    "stuck asserted: it reads asserted while nothing drives "
                    "it. Unplug the calculator or turn it off; if it still "
                    "fails, pin %d touches ground.",
                    sense_pin);
      return text + detail;
    case Verdict::kStuckReleased:
      std::snprintf(detail, sizeof detail,
                    "stuck released: asserting it does not show on pin %d. "
                    "A wire is broken or not connected, or the plug is "
                    "loose.",
                    sense_pin);
      return text + detail;
    case Verdict::kCrossed:
      // Swapped wires: driving this line shows on the other line's sense pin. In the other branch
      // it is the other line's assertion that shows up on this line's pin.
      if (!MovesTogether(r, line)) {
        std::snprintf(detail, sizeof detail,
                      "crossed with line %c: asserting it shows on pin %d "
                      "instead of pin %d. The wires of the two lines are "
                      "swapped.",
                      other.name, other_sense_pin, sense_pin);
      } else {
        // A calculator that is on answers each line asserted by asserting
        // the other, just as touching wires would show it.
        std::snprintf(detail, sizeof detail,
                      "crossed with line %c: asserting line %c shows on pin "
                      "%d as well. A calculator that is on and attached, or "
                      "in the middle of a transfer, makes this reading: run "
                      "linkprobe again with the calculator off or unplugged. "
                      "If it still reads so, the wires of the two lines "
                      "touch.",
                      other.name, other.name, sense_pin);
      }
      return text + detail;
  }
  return text;
}

std::string PortAdvice(const Readings& r, const port::Connector& connector) {
  // All four readings are equal, whatever their level, so lines that are both stuck asserted count
  // too. An empty result means there is nothing to advise.
  bool unmoved = r.a == r.idle && r.b == r.idle && r.idle_again == r.idle;
  if (connector.kind != port::PortKind::kSerial || !unmoved) return "";
  return "Neither line followed the port at all: the cable is not plugged "
         "into this port, or the port does not pass its control lines "
         "through, as most USB-to-serial adapters do not; a serial cable "
         "needs a serial port on the motherboard or on a PCI or PCIe card.";
}

std::string Closing(const Readings& readings) {
  const Verdict a = Judge(readings, Line::kA);
  const Verdict b = Judge(readings, Line::kB);
  if (a == Verdict::kWorks && b == Verdict::kWorks) return "Both lines work.";
  // One line that moves with the other is enough to mention the calculator as a possible cause.
  if (MovesTogether(readings, Line::kA) || MovesTogether(readings, Line::kB))
    return "The cable does not work, or the calculator is on; see above.";
  return "The cable does not work; see above.";
}

int Run(int argc, char** argv) {
  std::fputs("Linkprobe v" PROJECT_VERSION_TEXT ": link cable self-test\n\n",
             stdout);
  std::string error;
  // linkprobe has no option of its own: one is taken for what it is, not
  // for a port.
  int first = 1;
  if (!cli::ReadOptions(argc, argv, first, {}, error)) {
    cli::CommandLineError("linkprobe", error, kUsage);
    return port::kExitSetUp;
  }
  // The word at `first` may be the port, so the search for a misplaced option starts one further
  // on.
  if (const char* misplaced = cli::OptionAfter(argc, argv, first + 1)) {
    cli::CommandLineError(
        "linkprobe", cli::Misplaced(misplaced, "the port", "linkprobe [port]"),
        kUsage);
    return port::kExitSetUp;
  }
  // At most one word may be left: with two words after the program name, argc - first is 3 - 1 = 2
  // and the usage is shown.
  if (argc - first > 1) {
    std::printf("Usage: %s [port].\n", argv[0]);
    return port::kExitSetUp;
  }
  std::uint16_t base = port::kDefaultBase;
  if (argc > first &&
      !port::ParseBaseAddress(argv[first], base, error, "linkprobe")) {
    // Flushed so that the heading comes out before the error when both streams go to the same
    // place.
    std::fflush(stdout);
    std::fprintf(stderr, "linkprobe: %s\n", error.c_str());
    return port::kExitSetUp;
  }
  if (!port::UsePort(base, error)) {
    std::fflush(stdout);
    std::fprintf(stderr, "linkprobe: %s\n", error.c_str());
    return port::kExitSetUp;
  }
  if (port::ByteCable* cable = port::current->byte_cable()) {
    // The cable runs the handshake itself: no line reaches the computer.
    std::printf(
        "This cable carries whole bytes and runs the lines itself: the "
        "computer cannot see them, so they cannot be tested.\n%s\n",
        cable->Status().c_str());
    return 0;
  }
  std::fputs(
      "The calculator must be unplugged or off: this test drives both "
      "lines.\n\n",
      stdout);
  // A signal that comes during the test ends the program once the lines
  // are released again.
  sigset_t ending, before;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGHUP);
  // Blocked signals stay pending while Measure runs, so none of these three can end the program
  // with a line still asserted. The old mask is kept to be put back as it was.
  sigprocmask(SIG_BLOCK, &ending, &before);
  Readings r = Measure(base);
  const port::Connector& connector = port::current->connector();
  delete port::current;
  port::current = nullptr;
  // Done before the signals are let in again, because a signal that kills the program would lose
  // text still in the buffer.
  std::fflush(stdout);
  // A signal that arrived during the test takes effect here, before any result is printed.
  sigprocmask(SIG_SETMASK, &before, nullptr);
  // A port lost while measuring has said so; its readings mean nothing.
  if (port::lost != 0) return port::lost;

  for (Line line : {Line::kA, Line::kB})
    std::printf("%s\n", Describe(r, line, connector).c_str());
  if (std::string advice = PortAdvice(r, connector); !advice.empty())
    std::printf("%s\n", advice.c_str());
  // The exit status rests on the verdicts alone; the advice about the port does not change it.
  const bool good = Judge(r, Line::kA) == Verdict::kWorks &&
                    Judge(r, Line::kB) == Verdict::kWorks;
  std::printf("\n%s\n", Closing(r).c_str());
  return good ? port::kExitOk : kExitLineFails;
}

}  // namespace linkprobe
