// The clock on DOS: the C++ library's steady clock, which DJGPP keeps from
// the PC timer.
#include <chrono>

#include "port/clock.h"

namespace port {

std::int64_t MonotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace port
