// The packets' bytes through a cable that carries whole bytes: the per-byte
// pauses of the line driver are not made, and its limits are kept by time.
// Each read waits in slices short enough to answer a signal at once and to
// end at its limit: 72 ticks for a byte, the limit of every wait for a
// person (--wait) where the line driver waits for one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "port/byte_cable.h"

namespace wire {

// The longest single wait on the cable, in microseconds.
inline constexpr unsigned kCableSliceUs = 20000;

// Writes all `n` bytes. A cable that takes none for longer than the receive
// limit ends the program with a time-out.
void CablePut(port::ByteCable& cable, const std::uint8_t* bytes, std::size_t n);

// How a read begins and ends.
struct CableRead {
  // The first byte is waited for as for a person, with `hint` once after
  // hint_after_ticks and `limit_ticks` (0: none); every later byte has the
  // receive limit from the end of the wait before it.
  bool person = false;
  const char* hint = nullptr;
  std::uint16_t limit_ticks = 0;
  // A signal during the last byte ends the program only at the caller's
  // next poll, once the packet is taken whole.
  bool hold_last = false;
};

// Reads `n` bytes. Until the calculator has sent anything in this run, the
// first byte of a read that follows a write is waited for as for a person
// (the line driver waits so for the calculator to take the first bit).
void CableGet(port::ByteCable& cable, std::uint8_t* bytes, std::size_t n,
              const CableRead& how);

}  // namespace wire
