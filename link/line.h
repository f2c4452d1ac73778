// The line driver: one byte at a time over the cable's two lines, each bit
// moved with a four-step handshake that the receiving end acknowledges.
#pragma once

#include <csignal>
#include <cstdint>

namespace wire {

// Port base address: the data register is here, the status register at
// lpt_out + 1.
inline std::uint16_t lpt_out = 0;

// Tick word read when the current Get82 began.
inline std::uint16_t timeout = 0;

// A receive fails once the tick word stands more than this past `timeout`.
inline constexpr std::uint16_t kTimeoutTicks = 72;

// The project's tests run both ends of the cable as processes on a machine
// that may be loaded: a program whose other end is merely slow must not
// time out there unless the test is about the limit. LINK_TEST_LIMIT_TICKS
// (set by the test harness only, never by a user) gives the receive limit
// in ticks, 72 to 65534 (it can only lengthen the limit); unset, empty or
// anything else leaves kTimeoutTicks.
inline constexpr const char* kTestLimitVariable = "LINK_TEST_LIMIT_TICKS";
// The receive limit that `text` (the variable's value, or null) gives.
std::uint16_t ReceiveLimitTicksOf(const char* text);
// The receive limit of this run: kTimeoutTicks unless the environment
// holds the tests' limit.
std::uint16_t ReceiveLimitTicks();

// The end that has just received a packet answers after a pause of its own
// (the receive pause, calcsim's turnaround): the other end must see the
// release of the last acknowledgement before the answer asserts a line,
// which may be the same line, or both ends wait on each other. A loaded
// machine may hold a process back for longer than that pause.
// LINK_TEST_TURNAROUND_MS (set by the test harness only, never by a user)
// adds a pause of 1 to 1000 ms before the first byte that this end sends
// after one it received, where its first bit goes out on the line of the
// last acknowledgement; unset, empty or anything else adds none.
inline constexpr const char* kTestTurnaroundVariable =
    "LINK_TEST_TURNAROUND_MS";
// The pause that `text` (the variable's value, or null) gives.
unsigned TestTurnaroundMsOf(const char* text);
// The pause of this run: 0 unless the environment holds the tests' one.
unsigned TestTurnaroundMs();

// What differs between the programs that carry this driver.
struct Settings {
  unsigned receive_pause_ms = 0;  // after each byte that GetBytes receives
  unsigned send_pause_ms = 0;     // after each byte that PutBytes sends
  // Before the first byte sent after a byte received, where it begins on
  // the line of the last acknowledgement.
  unsigned turnaround_ms = TestTurnaroundMs();
  // Limit of a receive, and of the later waits of a send, in ticks.
  std::uint16_t limit_ticks = ReceiveLimitTicks();
  // Limit of every wait for a person at the calculator: the first wait of a
  // send, and the wait for the first bit of GetReply. 0 waits as long as it
  // takes.
  std::uint16_t first_send_wait_ticks = 0;
  // Ticks of a wait for a person after which one hint goes to standard
  // error.
  std::uint16_t hint_after_ticks = 37;
  // The hint of the first wait of a send.
  const char* hint = "Waiting for the calculator to receive...";
  // Reports a receive or send time-out and ends the program; returns never.
  void (*on_timeout)() = nullptr;
};

inline Settings settings;

// Steps of the handshake that the other end has answered in this run (it
// wraps; only whether there was any counts). A wait before the first backs
// off as a wait for a person from its start.
inline std::uint32_t steps_answered = 0;

// Which way a byte crossed the cable.
enum class Crossing : std::uint8_t { kSent, kReceived };

// Called with every byte once it has crossed, both ways, while set: the
// packet trace and the progress line watch the cable through it. Unset, it
// costs one load and one compare per byte.
inline void (*watch)(Crossing way, std::uint8_t byte) = nullptr;

// Sends the eight bits of `data`, least significant first.
void Put82(char data);
// Receives one byte; on a time-out the program ends.
std::uint8_t Get82();
// Receives `n` bytes into `buf`, pausing after each; n <= 0 moves nothing.
void GetBytes(void* buf, std::int32_t n);
// As GetBytes, but a signal that comes during the last byte or the pause
// after it ends the program only at the caller's next poll: the end of a
// packet, after which the caller keeps what arrived whole.
void GetLastBytes(void* buf, std::int32_t n);
// Sends `n` bytes from `buf`, pausing after each; n <= 0 moves nothing.
void PutBytes(const void* buf, std::int32_t n);
// Receives `n` bytes as GetBytes does, but waits for the first bit as for a
// person: the calculator answers only once its user has (a question on its
// screen). That wait has the limit of every wait for a person and gives
// `hint` (if not null) once after hint_after_ticks; the receive limit of
// every later bit and byte counts from the first bit.
void GetReply(void* buf, std::int32_t n, const char* hint);
// As GetReply, with `limit_ticks` (0: none) in place of the limit of every
// wait for a person: a wait of its own, as for the first packet of a run.
void GetReply(void* buf, std::int32_t n, const char* hint,
              std::uint16_t limit_ticks);

// The tick count nearest to `seconds` (1 to 3599 fit 16 bits): the timer
// ticks 1193182 / 65536 times a second.
constexpr std::uint16_t TicksOf(unsigned seconds) {
  return static_cast<std::uint16_t>((seconds * 1193182ull + 32768) / 65536);
}

// The default time-out report: "\nTimeout." and exit status 1.
[[noreturn]] void TimeoutEnd();

}  // namespace wire
