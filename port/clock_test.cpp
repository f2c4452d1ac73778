/*
 * Compares the tick word and the millisecond sleep with CLOCK_MONOTONIC, read independently here.
 */
#include "port/clock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace port {
namespace {

double MonotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

TEST(ClockTest, TickWordFollowsThePcTimerRate) {
  double t = MonotonicSeconds();
  std::uint16_t tick = MonotonicTickWord();
  // The tick is read after the time, so it can only be ahead; the 16-bit difference survives a
  // wrap, as 0 - 65535 gives 1.
  auto expected = static_cast<std::uint16_t>(
      static_cast<unsigned long long>(t * 1193182.0 / 65536.0));
  // Read a moment apart, the two can differ by a tick.
  EXPECT_LE(static_cast<std::uint16_t>(tick - expected), 1);
}

TEST(ClockTest, DelaySleepsAtLeastTheMilliseconds) {
  for (unsigned ms : {1u, 2u, 15u}) {
    double before = MonotonicSeconds();
    SleepMilliseconds(ms);
    EXPECT_GE(MonotonicSeconds() - before, ms / 1000.0);
  }
}

}  // namespace
}  // namespace port
