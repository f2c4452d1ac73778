// The four operations through which the line driver reaches the machine:
// the data register (OutPort), the status register (InPort), the timer tick
// word (TickWord) and a pause (delay), and the idling of a wait that sees
// no change (Idle). One back end serves them, chosen once at start-up.
#pragma once

#include <cstdint>

namespace port {

class ByteCable;

// Status register bits, as a back end hands them to the driver: 1 while the
// line is released, 0 while it is asserted. The other six bits mean nothing.
inline constexpr std::uint8_t kLineA = 0x20;  // connector pin 12
inline constexpr std::uint8_t kLineB = 0x10;  // connector pin 13
inline constexpr std::uint8_t kLines = kLineA | kLineB;

// Data register values; bits 2 to 7 are always clear.
inline constexpr std::uint8_t kIdle = 3;     // both lines released
inline constexpr std::uint8_t kAssertA = 2;  // line A asserted
inline constexpr std::uint8_t kAssertB = 1;  // line B asserted

// The status register for the lines as they stand, given in the data
// register's encoding (bit 0 line A, bit 1 line B, 1 = released): line A
// on kLineA, line B on kLineB, the six other bits 1.
inline constexpr std::uint8_t StatusFor(std::uint8_t lines) {
  return static_cast<std::uint8_t>(~kLines | ((lines & 1) ? kLineA : 0) |
                                   ((lines & 2) ? kLineB : 0));
}

// Where a line runs on the computer's connector, for what the programs tell
// a user about the cable: the signal that drives it and the one that senses
// it, each with its pin.
struct Pin {
  const char* signal;
  int number;
};
struct LinePins {
  Pin drive;
  Pin sense;
};
enum class PortKind { kParallel, kSerial };
struct Connector {
  PortKind kind;
  LinePins a;
  LinePins b;
};

// The parallel port's 25-pin connector, which the register values above
// stand for; the virtual cable stands in for it too.
inline constexpr Connector kParallelConnector = {PortKind::kParallel,
                                                 {{"data", 2}, {"status", 12}},
                                                 {{"data", 3}, {"status", 13}}};

class Backend {
 public:
  virtual ~Backend() = default;
  // Writes the data register at `address` (the port's base address).
  virtual void OutPort(std::uint16_t address, std::uint8_t value) = 0;
  // Reads the status register at `address` (base address + 1).
  virtual std::uint8_t InPort(std::uint16_t address) = 0;
  // The low 16 bits of the timer tick count, about 18.2 ticks a second.
  virtual std::uint16_t TickWord() = 0;
  // Sleeps at least `ms` milliseconds.
  virtual void delay(unsigned ms) = 0;
  // Lets the processor go while a wait of the driver reads the lines
  // unchanged: for at least `us` microseconds, or with 0 only until the
  // others that want it have run (a yield). On DOS every idling is one
  // yield to the DPMI host. Returns the back end's clock
  // afterwards, in microseconds from any start, which the driver's back-off
  // measures the silence by. The tests' fake only moves its own clock.
  virtual std::uint64_t Idle(unsigned us) = 0;
  // The connector that the lines run on.
  virtual const Connector& connector() const { return kParallelConnector; }
  // Gives up what the back end holds beyond the lines, for a program that
  // goes at once from a signal handler (the lines are already released):
  // only calls that are safe there. The port itself closes with the process.
  virtual void Abandon() {}
  // The cable's byte stream where the cable carries whole bytes and the
  // computer drives no lines (the line driver is then not used); null for a
  // cable on the lines.
  virtual ByteCable* byte_cable() { return nullptr; }
};

// The back end in use; null until a program has chosen one.
inline Backend* current = nullptr;

// The exit status a program ends with once its back end has lost the port
// in the middle of a run (a card pulled, the cable file cut): 0 while the
// port answers. The back end says why on standard error, sets this and from
// then on touches the port no more; the line driver ends the program
// through its ending at its next poll, so that the clean-up runs.
inline int lost = 0;

inline void OutPort(std::uint16_t address, std::uint8_t value) {
  current->OutPort(address, value);
}
inline std::uint8_t InPort(std::uint16_t address) {
  return current->InPort(address);
}
inline std::uint16_t TickWord() { return current->TickWord(); }
inline void delay(unsigned ms) { current->delay(ms); }
inline std::uint64_t Idle(unsigned us) { return current->Idle(us); }

}  // namespace port
