// The far end of the cable for fuzz targets: an in-process back end whose
// peer sends the fuzzer's bytes, one after another, and takes every byte
// that the program under test sends. It plays whichever end the program
// does not: the calculator for kestrum and varlow, the computer for
// calcsim, since the handshake is the same both ways.
//
// The peer answers every step of the handshake at once and keeps no record
// of the bits, so a byte costs the program's own reads and writes and
// little more; nothing allocates after the first run. It begins a byte of
// its own only when the program reads the lines while it releases both
// and nothing is under way (the program waits to receive); a program that
// asserts a line first has begun to send, and the peer takes that byte.
// Once the fuzzer's bytes are used up it sends nothing more.
//
// The tick word moves one tick a read, so a wait for a silent peer ends
// within a few dozen reads; a pause costs nothing and only moves the
// millisecond clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "port/port.h"

namespace fuzz {

class Peer final : public port::Backend {
 public:
  Peer();

  // Starts a run: the lines released, `bytes` to send, nothing received,
  // the clocks at 0.
  void Reset(const std::uint8_t* bytes, std::size_t size);

  void OutPort(std::uint16_t address, std::uint8_t value) override;
  std::uint8_t InPort(std::uint16_t address) override;
  std::uint16_t TickWord() override { return tick_; }
  void delay(unsigned ms) override { clock_ms_ += ms; }
  // Costs nothing: the tick word alone ends a wait.
  std::uint64_t Idle(unsigned us) override { return idle_us_ += us + 1; }

  // The program's lines as it last wrote them, data-register encoding.
  std::uint8_t program_lines() const { return program_; }
  // Bytes the peer has sent whole, and the bytes it has taken, in order.
  std::size_t sent() const { return next_ - (sending_ ? 1 : 0); }
  const std::vector<std::uint8_t>& received() const { return received_; }
  std::uint64_t clock_ms() const { return clock_ms_; }

 private:
  void Step(bool reading);

  const std::uint8_t* bytes_ = nullptr;
  std::size_t size_ = 0;
  std::size_t next_ = 0;
  std::vector<std::uint8_t> received_;
  std::uint8_t program_ = port::kIdle;
  std::uint8_t peer_ = port::kIdle;
  // A byte under way: being sent or being taken, its bit and its phase
  // (false: the bit is on the lines; true: answered, waiting for the
  // release).
  bool sending_ = false;
  bool taking_ = false;
  bool answered_ = false;
  // False from the end of a byte taken until the program has read the
  // lines once more.
  bool settled_ = true;
  int bit_ = 0;
  std::uint8_t byte_ = 0;
  std::uint16_t tick_ = 0;
  std::uint64_t clock_ms_ = 0;
  std::uint64_t idle_us_ = 0;
};

}  // namespace fuzz
