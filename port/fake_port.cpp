#include "port/fake_port.h"

namespace port {

FakePort::FakePort() = default;

void FakePort::OutPort(std::uint16_t address, std::uint8_t value) {
  writes.push_back(value);
  out_addresses.push_back(address);
  computer = value & kIdle;
  // The peer sees a release even if the computer asserts a line again
  // before its next read, as a real peer polling all along would.
  if (computer == kIdle) released_ = true;
}

void FakePort::delay(unsigned ms) {
  delays.push_back(ms);
  clock_ms += ms;
}

std::uint64_t FakePort::Idle(unsigned us) {
  idles.push_back(us);
  idle_us += us == 0 ? 1 : us;
  return clock_ms * 1000 + idle_us;
}

FakePort& FakePort::Receive(std::size_t count) {
  steps_.push_back({Step::Kind::kReceive, {}, count});
  return *this;
}

FakePort& FakePort::Send(std::vector<std::uint8_t> bytes, std::size_t gap) {
  if (gap > 0) steps_.push_back({Step::Kind::kTurnaround, {}, gap});
  steps_.push_back({Step::Kind::kSend, std::move(bytes)});
  return *this;
}

FakePort& FakePort::SendBit(std::uint8_t lines) {
  steps_.push_back({Step::Kind::kSendBit, {}, 0, lines});
  return *this;
}

FakePort& FakePort::Silent() {
  steps_.push_back({Step::Kind::kSilent, {}});
  return *this;
}

std::uint8_t FakePort::InPort(std::uint16_t address) {
  in_addresses.push_back(address);
  ++reads;
  tick = static_cast<std::uint16_t>(tick + ticks_per_read);
  if (on_read) on_read(*this);
  Advance();
  return StatusFor(computer & peer);
}

// True once `condition` has held for `latency` reads in a row.
bool FakePort::Ready(bool condition) {
  if (!condition) {
    held_ = 0;
    return false;
  }
  if (held_ < latency) {
    ++held_;
    return false;
  }
  held_ = 0;
  return true;
}

void FakePort::Advance() {
  while (!steps_.empty()) {
    Step& step = steps_.front();
    switch (step.kind) {
      case Step::Kind::kSilent:
        return;
      case Step::Kind::kTurnaround:
        if (computer != kIdle) return;
        if (step.count-- > 0) return;
        steps_.pop_front();
        continue;
      case Step::Kind::kReceive:
        if (step.count == 0) break;
        if (phase_ == 0) {
          // A bit begins when the computer asserts a line: line A for a 1,
          // line B for a 0; the answer is the other line.
          if (!Ready(computer != kIdle)) return;
          bool one = computer == kAssertA;
          assembling_ =
              static_cast<std::uint8_t>((assembling_ >> 1) | (one ? 0x80 : 0));
          peer = one ? kAssertB : kAssertA;
          phase_ = 1;
          released_ = false;
          return;
        }
        if (!Ready(computer == kIdle || released_)) return;
        peer = kIdle;
        phase_ = 0;
        if (++bit_ == 8) {
          received.push_back(assembling_);
          assembling_ = 0;
          bit_ = 0;
          --step.count;
        }
        return;
      case Step::Kind::kSend:
      case Step::Kind::kSendBit: {
        bool raw = step.kind == Step::Kind::kSendBit;
        if (!raw && index_ == step.bytes.size()) break;
        bool one = !raw && ((step.bytes[index_] >> bit_) & 1);
        std::uint8_t lines = raw ? step.lines : (one ? kAssertA : kAssertB);
        // The answer asserts the line that this bit leaves released; a bit
        // with both lines asserted is answered on line A.
        std::uint8_t answer = (lines == kAssertA) ? kAssertB : kAssertA;
        if (phase_ == 0) {
          if (!Ready(computer == kIdle)) return;
          peer = lines;
          phase_ = 1;
          return;
        }
        if (phase_ == 1) {
          if (!Ready(computer == answer)) return;
          peer = kIdle;
          phase_ = 2;
          released_ = false;
          return;
        }
        if (!Ready(computer == kIdle || released_)) return;
        phase_ = 0;
        if (raw) {
          steps_.pop_front();
          continue;
        }
        if (++bit_ == 8) {
          bit_ = 0;
          ++index_;
          ++bytes_sent;
        }
        continue;
      }
    }
    steps_.pop_front();
    phase_ = 0;
    bit_ = 0;
    index_ = 0;
  }
}

}  // namespace port
