// The machine's own clock for back ends that run in real time.
#pragma once

#include <cstdint>

namespace port {

// Nanoseconds of CLOCK_MONOTONIC: the one clock that every timing of the
// programs reads (the tick word, the virtual cable's back-off, the progress
// line's rate, the line recorder's time stamps).
std::int64_t MonotonicNs();

// Low 16 bits of floor(t * 1193182 / 65536), t in seconds of CLOCK_MONOTONIC:
// the PC timer's tick count.
std::uint16_t MonotonicTickWord();

// Sleeps at least `ms` milliseconds; never spins.
void SleepMilliseconds(unsigned ms);

// Backend::Idle for back ends in real time: a sleep of `us` microseconds,
// or a yield for 0; returns CLOCK_MONOTONIC in microseconds.
std::uint64_t IdleMicroseconds(unsigned us);

}  // namespace port
