// calcsim's faults, in front of the packet layer: every byte of a run
// crosses through In and Out, where bytes are flipped, slowed or cut off by
// a silence, and a body packet's checksum may be spoiled; a packet may go
// out with another command byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "calcsim/calcsim.h"
#include "calcsim/format.h"
#include "link/packet.h"

namespace calcsim {

// Receives and sends bytes one at a time, as the faults of the run ask.
void In(std::uint8_t* bytes, std::size_t n);
void Out(const std::uint8_t* bytes, std::size_t n);

// The packet layer's bytes as calcsim moves them: every byte one at a
// time through In and Out, where the faults sit. With `spoil_checksum` set
// the next body packet goes out with its checksum inverted.
class FaultyBytes final : public wire::ByteStream {
 public:
  void PutHead(const std::uint8_t* bytes, std::size_t n) override {
    Out(bytes, n);
  }
  void Put(const std::uint8_t* bytes, std::size_t n) override {
    if (!spoil_checksum || n < 2) return Out(bytes, n);
    spoil_checksum = false;
    Bytes spoiled(bytes, bytes + n);
    spoiled[n - 2] ^= 0xFF;
    spoiled[n - 1] ^= 0xFF;
    Out(spoiled.data(), n);
  }
  void Get(std::uint8_t* bytes, std::size_t n) override { In(bytes, n); }
  void GetLast(std::uint8_t* bytes, std::size_t n) override { In(bytes, n); }
  void GetReply(std::uint8_t* bytes, std::size_t n, const char*,
                std::uint16_t) override {
    In(bytes, n);
  }

  bool spoil_checksum = false;
};

inline FaultyBytes faulty_bytes;
// Set while the faulty lines stand in front of the cable.
inline bool lines_faulty = false;

// The command byte that goes out at the step at hand in place of
// `command`: another one when --wrong-packet asks for it.
std::uint8_t CommandAt(std::uint8_t command);
// What a line shows behind a packet that went out with another command
// byte than the step's.
std::string InPlaceOf(std::uint8_t command, std::uint8_t expected);
// The bits that `flips` flip in byte `byte` (from 1).
std::uint8_t MaskOf(const std::vector<Flip>& flips, std::uint64_t byte);
// The pause that --slow-bytes spreads over byte `byte` that calcsim sends.
unsigned SlownessOf(std::uint64_t byte);
// True if copy `copy` of body packet `packet` is to carry a wrong checksum.
bool BadCopy(std::uint64_t packet, int copy);
// The longest pause --slow-bytes asks for.
unsigned SlowestMs(const Options& options);

// Attaches calcsim's end of the cable (or keeps the tests' port), with the
// faulty lines in front of it when a fault needs them. False, with a line
// on standard error, when there is none.
bool Attach(const Options& options);

}  // namespace calcsim
