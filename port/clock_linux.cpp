#include <sched.h>

#include <cerrno>
#include <ctime>

#include "port/clock.h"

namespace port {

std::int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::uint16_t MonotonicTickWord() {
  // Ticks of 65536/1193182 s; 128-bit arithmetic keeps nanoseconds exact.
  unsigned __int128 ns = static_cast<unsigned __int128>(MonotonicNs());
  unsigned __int128 ticks = ns * 1193182u / (65536ull * 1000000000ull);
  return static_cast<std::uint16_t>(ticks);
}

void SleepMilliseconds(unsigned ms) {
  if (ms == 0) return;
  timespec until{};
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += ms / 1000;
  until.tv_nsec += static_cast<long>(ms % 1000) * 1000000;
  if (until.tv_nsec >= 1000000000) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000;
  }
  // An absolute deadline: a signal that interrupts the sleep cannot shorten
  // the pause.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) ==
         EINTR) {
  }
}

std::uint64_t IdleMicroseconds(unsigned us) {
  if (us == 0) {
    sched_yield();
  } else {
    // A signal may cut the sleep short: the wait then reads the lines and
    // sees to the signal at once.
    timespec pause{static_cast<time_t>(us / 1000000),
                   static_cast<long>(us % 1000000) * 1000};
    nanosleep(&pause, nullptr);
  }
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

}  // namespace port
