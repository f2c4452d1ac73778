// The progress line: while a long packet body crosses the cable, one line
// on the terminal of standard error that is rewritten in place with the
// variable, the bytes done of all, the percentage and the rate.
//
// The line is drawn where the cursor stands, behind the console text that
// the program has begun ("Sending BIG.83P ..."), so it is rewritten from a
// saved cursor position rather than from the start of the line: a carriage
// return would overwrite that text. When the body is done the line is
// erased and the cursor stands where it stood before, so the program's own
// text goes on unchanged ("OK").
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace wire {

// Nanoseconds of a monotonic clock: port::MonotonicNs, or a test's own.
using NanoClock = std::int64_t (*)();

// True if standard error is a terminal that takes the line's cursor
// controls. One file per platform answers it: on DOS never, since the DOS
// console knows no cursor controls without a driver of its own.
bool ProgressTerminal();

// "\"BIG\" 12288 of 30000 bytes, 40%, 5210 B/s"; the rate is left out while
// no time has passed.
std::string ProgressText(const std::string& label, std::uint32_t done,
                         std::uint32_t total, std::int64_t elapsed_ns);

class ProgressLine {
 public:
  // Bodies longer than this show the line.
  static constexpr std::uint32_t kLeast = 1024;
  // Bytes between two looks at the clock: the caller counts them down and
  // calls Update when they have crossed.
  static constexpr std::uint32_t kStep = 64;
  // Least time between two drawings after the first.
  static constexpr std::int64_t kIntervalNs = 100000000;

  ProgressLine(std::FILE* out, NanoClock clock) : out_(out), clock_(clock) {}

  // A body of `total` bytes begins to cross; nothing is drawn yet.
  void Begin(const std::string& label, std::uint32_t total);
  // `done` bytes of the body have crossed. The first call draws the line;
  // later ones redraw it once kIntervalNs have passed since the last
  // drawing.
  void Update(std::uint32_t done);
  // The body is done (or cut off): the line is erased if it was drawn.
  void End();
  // The program ends while the body crosses: the line stays as it was
  // drawn, since the cursor has moved on with the program's last words.
  void Leave() { running_ = false; }

  bool running() const { return running_; }
  // Drawings since the line was made, for tests.
  int drawings() const { return drawings_; }

 private:
  void Draw(std::uint32_t done, std::int64_t now);

  std::FILE* out_;
  NanoClock clock_;
  bool running_ = false;
  bool drawn_ = false;
  std::string label_;
  std::uint32_t total_ = 0;
  std::int64_t start_ = 0;
  std::int64_t last_ = 0;
  int drawings_ = 0;
};

}  // namespace wire
