// The line recorder: a back end that stands between the line driver and the
// real back end and writes every change of the two lines, with a time
// stamp, as a Value Change Dump that waveform viewers (GTKWave) open.
//
// It records both sides of this end: what it drives (the data register's
// bits 0 and 1, as OutPort writes them) and what it senses (status bits 5
// and 4: the lines as both ends together leave them). The lines are sensed
// at every read of the driver and once more right after every write that
// changes what this end drives, so that a line this end releases shows
// released at once, or still asserted when the other end has taken it
// over, and not only at the driver's next read. A level of 1 is a released
// line, 0 an asserted one, as on the wire. Sensed changes carry the time of
// the first read that saw them.
#pragma once

#include <cstdint>
#include <cstdio>

#include "link/progress.h"
#include "port/port.h"

namespace wire {

class LineRecorder final : public port::Backend {
 public:
  // Writes the header to `out`, with `scope` naming this end, and takes
  // time 0 from `clock`. Levels are unknown (x) until the first write and
  // the first read.
  LineRecorder(std::FILE* out, const char* scope, NanoClock clock);

  // The back end whose traffic passes through; calls before it is set are
  // not allowed.
  void Attach(port::Backend* inner) { inner_ = inner; }
  port::Backend* inner() const { return inner_; }

  void OutPort(std::uint16_t address, std::uint8_t value) override;
  std::uint8_t InPort(std::uint16_t address) override;
  std::uint16_t TickWord() override { return inner_->TickWord(); }
  void delay(unsigned ms) override { inner_->delay(ms); }
  std::uint64_t Idle(unsigned us) override { return inner_->Idle(us); }
  const port::Connector& connector() const override {
    return inner_->connector();
  }
  void Abandon() override { inner_->Abandon(); }
  port::ByteCable* byte_cable() override { return inner_->byte_cable(); }

  // Writes a last time stamp, so that viewers show the final levels for a
  // while, and flushes the file.
  void Finish();

 private:
  // Levels of the four signals: 0, 1, or -1 for unknown.
  enum Signal { kLineA, kLineB, kDriveA, kDriveB, kSignals };
  void Set(Signal signal, int level);
  void Sense(std::uint8_t status);
  void Stamp();

  std::FILE* out_;
  NanoClock clock_;
  port::Backend* inner_ = nullptr;
  std::int64_t start_ = 0;
  std::int64_t stamped_ = -1;
  int levels_[kSignals] = {-1, -1, -1, -1};
  std::uint8_t last_sensed_ = 0;
  bool sensed_any_ = false;
  std::uint8_t last_driven_ = 0;
  bool driven_any_ = false;
};

}  // namespace wire
