// An in-process port for unit tests: deterministic and single-threaded. A
// scripted peer plays the calculator's end of the cable and moves one step
// on every InPort call; the tick word and the millisecond clock are set by
// the test, so that time-outs and pauses are checked exactly and at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "port/port.h"

namespace port {

class FakePort final : public Backend {
 public:
  // What the peer does next; steps run in order, then the peer stays silent.
  struct Step {
    enum class Kind {
      kReceive,     // acknowledge `count` bytes that the computer sends
      kSend,        // send `bytes` to the computer
      kTurnaround,  // keep the lines released for `count` reads
      kSendBit,     // drive `lines` for one bit, release on the answer
      kSilent,      // never answer again
    };
    Kind kind;
    std::vector<std::uint8_t> bytes;
    std::size_t count = 0;
    std::uint8_t lines = kIdle;
  };

  FakePort();

  void OutPort(std::uint16_t address, std::uint8_t value) override;
  std::uint8_t InPort(std::uint16_t address) override;
  std::uint16_t TickWord() override { return tick; }
  void delay(unsigned ms) override;
  // Counts on the fake's clock only: `us`, or 1 us for a yield.
  std::uint64_t Idle(unsigned us) override;

  // Script helpers.
  FakePort& Receive(std::size_t count);
  // Sends after `gap` reads of released lines, as a calculator leaves a gap
  // before it answers; with a gap of 0 the first bit is pending at once.
  FakePort& Send(std::vector<std::uint8_t> bytes, std::size_t gap = 1);
  FakePort& SendBit(std::uint8_t lines);
  FakePort& Silent();

  // Everything the computer wrote to the data register, in order.
  std::vector<std::uint8_t> writes;
  std::vector<std::uint16_t> out_addresses;
  std::vector<std::uint16_t> in_addresses;
  // Bytes that the peer received, in order.
  std::vector<std::uint8_t> received;
  // Every pause asked for, in milliseconds, and their sum.
  std::vector<unsigned> delays;
  std::uint64_t clock_ms = 0;
  // Every idling of a wait, in microseconds (0 a yield), and the time the
  // idling took on the fake's clock.
  std::vector<unsigned> idles;
  std::uint64_t idle_us = 0;
  // Number of InPort calls so far.
  std::uint64_t reads = 0;
  // The tick word; advanced by `ticks_per_read` on every InPort.
  std::uint16_t tick = 0;
  std::uint16_t ticks_per_read = 0;
  // Reads that a condition must hold before the peer reacts to it.
  std::uint32_t latency = 0;
  // Called at every InPort before the peer moves, for tests that change the
  // clock or the lines at a chosen moment.
  std::function<void(FakePort&)> on_read;
  // The lines that each end drives, data-register encoding.
  std::uint8_t computer = kIdle;
  std::uint8_t peer = kIdle;
  // Bytes and bits the peer is through with.
  std::size_t bytes_sent = 0;
  bool script_done() const { return steps_.empty(); }

 private:
  void Advance();
  bool Ready(bool condition);

  std::deque<Step> steps_;
  int phase_ = 0;
  int bit_ = 0;
  std::size_t index_ = 0;
  std::uint8_t assembling_ = 0;
  std::uint32_t held_ = 0;
  bool released_ = false;
};

}  // namespace port
