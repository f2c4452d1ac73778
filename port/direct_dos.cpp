// Status bits 5 (pin 12) and 4 (pin 13) reach the register as the
// connector shows them: neither is inverted, so the lines need no
// translation. The other six bits are set, as the driver expects of bits
// that mean nothing (a port that is not there reads 0xFF or, in an
// emulator, 0x87).
#include "port/direct_dos.h"

#include <dos.h>
#include <dpmi.h>
#include <go32.h>
#include <pc.h>
#include <sys/farptr.h>

#include "port/clock.h"

namespace port {
namespace {

// The BIOS data area's tick count is the 32-bit word at 0040:006C; its low
// half is the tick word.
constexpr unsigned long kTickCount = 0x46C;

}  // namespace

void Direct::OutPort(std::uint16_t address, std::uint8_t value) {
  outportb(address, value);
}

std::uint8_t Direct::InPort(std::uint16_t address) {
  const std::uint8_t status = inportb(address);
  return static_cast<std::uint8_t>((status & kLines) | ~kLines);
}

std::uint16_t Direct::TickWord() {
  return static_cast<std::uint16_t>(_farpeekw(_dos_ds, kTickCount));
}

// The global delay of <dos.h>, not this member.
void Direct::delay(unsigned ms) { ::delay(ms); }

// DOS runs nothing else, but a DPMI host that does (a DOS box of Windows or
// an emulator) takes a yield as leave to run its other work; plain DOS
// returns from it at once. Every idling is one yield, whatever its length:
// a sleep made of yields would end only when the clock shows its time
// passed, and the clock may move in steps of the 55 ms timer tick, far
// longer than the driver's sleeps; a read of the lines between two yields
// costs nothing here.
std::uint64_t Direct::Idle(unsigned /*us*/) {
  __dpmi_yield();
  return static_cast<std::uint64_t>(MonotonicNs() / 1000);
}

}  // namespace port
