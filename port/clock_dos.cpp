// The clock on DOS: the C++ library's steady clock. How finely it moves is
// the library's affair (it may move only with the 55 ms timer tick), so
// nothing waits on it for less than that; the driver's limits count the
// BIOS tick word itself.
#include <chrono>

#include "port/clock.h"

namespace port {

std::int64_t MonotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace port
