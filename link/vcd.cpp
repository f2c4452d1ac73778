/*
 * Passes port traffic on to the inner back end and writes a change of the four line signals to the
 * dump whenever one shows. Writes and reads are first cut down to their line bits and compared
 * with the last ones; only a difference gets a time stamp, and then the levels that changed. A
 * write also leads to a read of the lines, so both kinds of change meet in Stamp and Set, which
 * share the last stamp and the known levels.
 */
#include "link/vcd.h"

#include <ctime>

namespace wire {
namespace {

// Identifier codes of the four signals in the dump.
constexpr char kCode[] = {'a', 'b', 'A', 'B'};

}  // namespace

LineRecorder::LineRecorder(std::FILE* out, const char* scope, NanoClock clock)
    : out_(out), clock_(clock), start_(clock()) {
  char date[64] = "";
  std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
  std::fprintf(out_,
               "$date %s $end\n"
               "$version %s line recorder $end\n"
               "$comment the %s end of the link cable: cable.line_A and "
               "cable.line_B as this end senses them (status bits 5 and 4), "
               "%s.drive_A and %s.drive_B as it drives them (data bits 0 "
               "and 1); 1 released, 0 asserted $end\n"
               "$timescale 1ns $end\n"
               "$scope module cable $end\n"
               "$var wire 1 a line_A $end\n"
               "$var wire 1 b line_B $end\n"
               "$upscope $end\n"
               "$scope module %s $end\n"
               "$var wire 1 A drive_A $end\n"
               "$var wire 1 B drive_B $end\n"
               "$upscope $end\n"
               "$enddefinitions $end\n"
               "#0\n"
               "$dumpvars\nxa\nxb\nxA\nxB\n$end\n",
               date, scope, scope, scope, scope, scope);
  // The header has already written #0, so changes at time 0 need no stamp of their own.
  stamped_ = 0;
}

// Stamps in the dump must rise, so a change at the same time as the last one, or before it, goes
// under the stamp already written.
void LineRecorder::Stamp() {
  std::int64_t t = clock_() - start_;
  if (t <= stamped_) return;
  std::fprintf(out_, "#%lld\n", static_cast<long long>(t));
  stamped_ = t;
}

void LineRecorder::Set(Signal signal, int level) {
  if (levels_[signal] == level) return;
  levels_[signal] = level;
  // kCode is indexed by Signal, so its order must stay that of the enum.
  std::fprintf(out_, "%d%c\n", level, kCode[signal]);
}

void LineRecorder::OutPort(std::uint16_t address, std::uint8_t value) {
  inner_->OutPort(address, value);
  const std::uint8_t lines = value & port::kIdle;
  // Without driven_any_ a first write of 0 would equal the initial last_driven_ and leave both
  // drive lines at x.
  if (driven_any_ && lines == last_driven_) return;
  driven_any_ = true;
  last_driven_ = lines;
  Stamp();
  Set(kDriveA, lines & 1);
  Set(kDriveB, (lines >> 1) & 1);
  // The status register is one above the data register: 0x378 is written, 0x379 read. The read
  // comes after the write has gone through, so it shows the write's effect.
  Sense(inner_->InPort(static_cast<std::uint16_t>(address + 1)));
}

std::uint8_t LineRecorder::InPort(std::uint16_t address) {
  const std::uint8_t status = inner_->InPort(address);
  Sense(status);
  return status;
}

void LineRecorder::Sense(std::uint8_t status) {
  const std::uint8_t lines = status & port::kLines;
  if (sensed_any_ && lines == last_sensed_) return;
  sensed_any_ = true;
  last_sensed_ = lines;
  Stamp();
  Set(kLineA, (lines & port::kLineA) != 0);
  Set(kLineB, (lines & port::kLineB) != 0);
}

void LineRecorder::Finish() {
  // One microsecond after the last change, or now if that is later.
  std::int64_t t = clock_() - start_;
  if (t <= stamped_) t = stamped_ + 1000;
  std::fprintf(out_, "#%lld\n", static_cast<long long>(t));
  stamped_ = t;
  std::fflush(out_);
}

}  // namespace wire
