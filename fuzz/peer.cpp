#include "fuzz/peer.h"

namespace fuzz {

using port::kAssertA;
using port::kAssertB;
using port::kIdle;
using port::kLineA;
using port::kLineB;
using port::kLines;

Peer::Peer() { received_.reserve(1 << 16); }

void Peer::Reset(const std::uint8_t* bytes, std::size_t size) {
  bytes_ = bytes;
  size_ = size;
  next_ = 0;
  received_.clear();
  program_ = kIdle;
  peer_ = kIdle;
  sending_ = false;
  taking_ = false;
  answered_ = false;
  settled_ = true;
  bit_ = 0;
  byte_ = 0;
  tick_ = 0;
  clock_ms_ = 0;
  idle_us_ = 0;
}

void Peer::OutPort(std::uint16_t, std::uint8_t value) {
  program_ = value & kIdle;
  Step(false);
}

std::uint8_t Peer::InPort(std::uint16_t) {
  ++tick_;
  Step(true);
  const std::uint8_t wired = program_ & peer_;
  return static_cast<std::uint8_t>(~kLines | ((wired & 1) ? kLineA : 0) |
                                   ((wired & 2) ? kLineB : 0));
}

// Moves the peer on as far as the program's lines let it.
void Peer::Step(bool reading) {
  if (sending_) {
    if (!answered_) {
      // A receiver answers a 1 (line A) on line B, a 0 (line B) on line A.
      const bool one = (byte_ >> bit_) & 1;
      if (program_ != (one ? kAssertB : kAssertA)) return;
      peer_ = kIdle;
      answered_ = true;
      return;
    }
    if (program_ != kIdle) return;
    answered_ = false;
    if (++bit_ == 8) {
      sending_ = false;
      return;
    }
    peer_ = ((byte_ >> bit_) & 1) ? kAssertA : kAssertB;
    return;
  }
  if (!taking_) {
    if (program_ == kIdle) {
      if (!reading || next_ == size_) return;
      // The read that shows the release of a byte taken belongs to that
      // byte: the sender looks for it before its next byte.
      if (!settled_) {
        settled_ = true;
        return;
      }
      byte_ = bytes_[next_++];
      sending_ = true;
      bit_ = 0;
      peer_ = (byte_ & 1) ? kAssertA : kAssertB;
      return;
    }
    taking_ = true;
    bit_ = 0;
    byte_ = 0;
  }
  if (!answered_) {
    if (program_ == kIdle) return;
    // Line A asserted is a 1, answered on line B; anything else a 0,
    // answered on line A.
    const bool one = program_ == kAssertA;
    byte_ = static_cast<std::uint8_t>((byte_ >> 1) | (one ? 0x80 : 0));
    peer_ = one ? kAssertB : kAssertA;
    answered_ = true;
    return;
  }
  if (program_ != kIdle) return;
  peer_ = kIdle;
  answered_ = false;
  if (++bit_ == 8) {
    received_.push_back(byte_);
    taking_ = false;
    settled_ = false;
  }
}

}  // namespace fuzz
