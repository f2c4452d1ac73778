#include "calcsim/faults.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "calcsim/format.h"
#include "calcsim/run.h"
#include "link/line.h"
#include "port/port.h"
#include "port/virtual_cable.h"

namespace calcsim {
namespace {

// calcsim's end of the cable as a slow or failing calculator drives it. It
// stands in front of the cable (or the tests' fake port) while a fault asks
// for it. Every assertion that follows the idle value begins one bit of
// calcsim's part of the handshake: a bit that it sends, or its
// acknowledgement of a bit that it receives. Before that assertion it may
// pause, or hang.
class FaultyLines final : public port::Backend {
 public:
  void Attach(port::Backend* inner) {
    inner_ = inner;
    last_ = port::kIdle;
    Arm(0, 0);
  }

  // For the byte about to cross: a pause of `pause_ms` spread over its
  // eight bits, and a hang before its bit `hang_before` (2 to 8; 0:
  // none), that is, once the bits before it have crossed.
  void Arm(unsigned pause_ms, unsigned hang_before) {
    pause_ms_ = pause_ms;
    hang_before_ = hang_before;
    bit_ = 0;
  }

  void OutPort(std::uint16_t address, std::uint8_t value) override {
    if (value != port::kIdle && last_ == port::kIdle) BeforeBit();
    last_ = value;
    inner_->OutPort(address, value);
  }
  std::uint8_t InPort(std::uint16_t address) override {
    return inner_->InPort(address);
  }
  std::uint16_t TickWord() override { return inner_->TickWord(); }
  void delay(unsigned ms) override { inner_->delay(ms); }
  std::uint64_t Idle(unsigned us) override { return inner_->Idle(us); }

 private:
  void BeforeBit() {
    ++bit_;
    if (hang_before_ != 0 && bit_ == hang_before_) {
      hang_before_ = 0;
      Hang("after " + std::to_string(crossed) + " bytes and " +
               Count(bit_ - 1, "bit", "bits"),
           "--hang-after");
    }
    if (pause_ms_ != 0 && bit_ <= 8)
      inner_->delay(pause_ms_ * bit_ / 8 - pause_ms_ * (bit_ - 1) / 8);
  }

  port::Backend* inner_ = nullptr;
  std::uint8_t last_ = port::kIdle;
  unsigned pause_ms_ = 0;
  unsigned hang_before_ = 0;
  unsigned bit_ = 0;
};

FaultyLines faulty_lines;

// Before each byte: hangs when --hang-after says so, at once
// or (the result, for FaultyLines) before one of the byte's bits.
unsigned HangBeforeByte() {
  if (run.hang_after < 0 ||
      crossed != static_cast<std::uint64_t>(run.hang_after))
    return 0;
  if (run.hang_bits == 0)
    Hang("after " + std::to_string(crossed) + " bytes", "--hang-after");
  return run.hang_bits + 1;
}

}  // namespace

// The command byte that goes out at the step at hand in place of
// `command`: another one when --wrong-packet asks for it.
std::uint8_t CommandAt(std::uint8_t command) {
  for (const WrongPacket& wrong : run.wrong_packets)
    if (wrong.at.label == label && wrong.at.occurrence == reached[label])
      return wrong.command;
  return command;
}

// What a line shows behind a packet that went out with another command
// byte than the step's.
std::string InPlaceOf(std::uint8_t command, std::uint8_t expected) {
  if (command == expected) return std::string();
  return " in place of the " + ShortName(expected) + " (--wrong-packet)";
}

std::uint8_t MaskOf(const std::vector<Flip>& flips, std::uint64_t byte) {
  std::uint8_t mask = 0;
  for (const Flip& flip : flips)
    if (flip.byte == byte) mask ^= flip.mask;
  return mask;
}

unsigned SlownessOf(std::uint64_t byte) {
  unsigned ms = 0;
  for (const SlowBytes& slow : run.slow)
    if (byte >= slow.first && byte <= slow.last) ms = std::max(ms, slow.ms);
  return ms;
}

// True if copy `copy` of body packet `packet` is to carry a wrong checksum.
bool BadCopy(std::uint64_t packet, int copy) {
  for (const BadChecksum& bad : run.bad_checksums)
    if (bad.packet == packet && copy <= static_cast<int>(bad.copies))
      return true;
  return false;
}

void In(std::uint8_t* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    unsigned hang_before = HangBeforeByte();
    if (lines_faulty) faulty_lines.Arm(0, hang_before);
    wire::GetBytes(bytes + i, 1);
    just_received = true;
    ++crossed;
    ++received;
    if (std::uint8_t mask = MaskOf(run.flips_in, received)) {
      std::uint8_t flipped = bytes[i] ^ mask;
      std::printf(
          "calcsim: noise on byte %llu received: %s taken as %s "
          "(--flip-in)\n",
          static_cast<unsigned long long>(received), Hex(bytes[i]).c_str(),
          Hex(flipped).c_str());
      bytes[i] = flipped;
      ++flipped_in;
    }
  }
  if (lines_faulty) faulty_lines.Arm(0, 0);
}

void Out(const std::uint8_t* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    unsigned hang_before = HangBeforeByte();
    if (just_received) {
      // The computer may not yet have seen the release of calcsim's last
      // acknowledgement; asserting a line at once could leave both ends
      // waiting on each other.
      if (run.turnaround_ms != 0) port::delay(run.turnaround_ms);
      just_received = false;
    }
    ++sent;
    std::uint8_t byte = bytes[i];
    if (std::uint8_t mask = MaskOf(run.flips, sent)) {
      std::printf(
          "calcsim: noise on byte %llu sent: %s goes out as %s "
          "(--flip)\n",
          static_cast<unsigned long long>(sent), Hex(byte).c_str(),
          Hex(static_cast<std::uint8_t>(byte ^ mask)).c_str());
      byte ^= mask;
    }
    if (lines_faulty) faulty_lines.Arm(SlownessOf(sent), hang_before);
    wire::PutBytes(&byte, 1);
    ++crossed;
  }
  if (lines_faulty) faulty_lines.Arm(0, 0);
}

unsigned SlowestMs(const Options& options) {
  unsigned ms = 0;
  for (const SlowBytes& slow : options.slow) ms = std::max(ms, slow.ms);
  return ms;
}

bool Attach(const Options& options) {
  if (options.cable.empty()) {
    if (port::current == nullptr) {
      std::fputs("calcsim: no cable to attach to\n", stderr);
      return false;
    }
  } else {
    std::string error;
    port::VirtualCable* cable = port::VirtualCable::Attach(
        options.cable, port::CableEnd::kCalculator, error);
    if (cable == nullptr) {
      std::fprintf(stderr, "calcsim: %s\n", error.c_str());
      return false;
    }
    port::current = cable;
  }
  if ((options.hang_bits != 0 || !options.slow.empty()) &&
      port::current != &faulty_lines) {
    faulty_lines.Attach(port::current);
    port::current = &faulty_lines;
  }
  lines_faulty = port::current == &faulty_lines;
  return true;
}

}  // namespace calcsim
