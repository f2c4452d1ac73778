#include "link/line.h"

#include <cstdio>
#include <cstdlib>

#include "link/ending.h"
#include "port/exit_status.h"
#include "port/port.h"

namespace wire {
namespace {

using port::InPort;
using port::kAssertA;
using port::kAssertB;
using port::kIdle;
using port::kLineA;
using port::kLineB;
using port::OutPort;
using port::TickWord;

[[noreturn]] void TimedOut() {
  if (settings.on_timeout) settings.on_timeout();
  TimeoutEnd();
}

// Set by a receive, cleared by a send: the next send may pause for the
// turnaround first. The last bit received, which this end acknowledged on
// the other line.
bool just_received = false;
bool last_bit_received = false;

// Set while the last byte of a packet crosses (GetLastBytes): a signal then
// waits for the caller's next poll, so that the packet is kept whole.
bool holding_signal = false;

// The time check of a receive: more than the limit since Get82 began ends
// the program, as does a signal (unless held) or a lost port.
inline void CheckReceive() {
  if (!holding_signal) {
    Poll();
  } else if (port::lost != 0) {
    End(port::lost);
  }
  if (static_cast<std::uint16_t>(TickWord() - timeout) > settings.limit_ticks) {
    // A byte that never came ends the run; a signal held for it ends the run
    // as itself, since the person asked for that first.
    if (holding_signal) Poll();
    TimedOut();
  }
}

constexpr std::uint8_t kBothReleased = kLineA | kLineB;

// What a wait does between reads that show the lines unchanged. A running
// transfer is answered within a read or two, and the back-off never starts.
// The other end that is merely busy (a pause after a byte, a turnaround
// before an answer: a few milliseconds at most) is answered as soon as it
// moves, by reads that give the processor away in between. An end that has
// been silent for longer is a person, or nobody: the reads are spaced by
// sleeps, longer the longer the silence lasts, so that a wait of minutes
// costs next to nothing while the first bit after it is still answered
// within 2 ms. docs/performance.md gives the reasons for each figure.
class BackOff {
 public:
  // Reads that spin before the first yield.
  static constexpr unsigned kSpins = 64;
  struct Step {
    std::uint64_t silent_us;  // from this much silence on
    unsigned sleep_us;        // sleep this long between reads (0: yield)
  };
  static constexpr Step kSteps[] = {
      {100000, 1850}, {20000, 1000}, {3000, 250}, {0, 0}};

  // A wait ends when the lines show the other end's step (or the program
  // ends): from then on the other end has answered. Each wait's BackOff
  // lives only as long as its loop.
  ~BackOff() { ++steps_answered; }

  // After a read that has not ended the wait.
  void Unchanged() {
    if (spins_ < kSpins) {
      ++spins_;
      return;
    }
    const std::uint64_t now = port::Idle(sleep_us_);
    if (!began_) {
      began_ = true;
      since_ = now;
      // Before the other end has answered anything in this run it is a
      // person (setting the calculator to receive, choosing what to send),
      // not a machine between two steps: the wait takes its longest sleep
      // at once.
      // The clock's arithmetic wraps, so this holds from its first value.
      if (steps_answered == 0) since_ -= kSteps[0].silent_us;
    }
    for (const Step& step : kSteps) {
      if (now - since_ >= step.silent_us) {
        sleep_us_ = step.sleep_us;
        break;
      }
    }
  }

 private:
  unsigned spins_ = 0;
  bool began_ = false;
  std::uint64_t since_ = 0;
  unsigned sleep_us_ = 0;
};

// Polls, once a read has shown that the lines are not yet as `ready` wants
// them, until they are: a wait for a person, with no limit unless one is
// set (`limit_ticks`, 0 for none), and one hint after a couple of seconds.
template <typename Ready>
void WaitForPerson(Ready ready, const char* hint, std::uint16_t limit_ticks) {
  const std::uint16_t began = TickWord();
  bool hinted = false;
  BackOff back_off;
  do {
    back_off.Unchanged();
    Poll();
    const std::uint16_t waited = static_cast<std::uint16_t>(TickWord() - began);
    if (limit_ticks != 0 && waited > limit_ticks) TimedOut();
    if (!hinted && hint != nullptr && waited > settings.hint_after_ticks) {
      std::fprintf(stderr, "\n%s\n", hint);
      hinted = true;
    }
  } while (!ready());
}

// Waits until the status bit `line` reads `released`.
//
// The first wait of a send may last as long as the user needs to set the
// calculator to receive (or the first-wait limit, where one is set), with
// one hint after a couple of seconds. Every later wait of the same byte
// shares one limit, counted from the end of the first wait.
class SendWaits {
 public:
  void Wait(std::uint8_t line, bool released) {
    std::uint16_t port = static_cast<std::uint16_t>(lpt_out + 1);
    if (((InPort(port) & line) != 0) == released) {
      if (first_) EndFirst();
      return;
    }
    if (first_) {
      WaitForPerson([&] { return ((InPort(port) & line) != 0) == released; },
                    settings.hint, settings.first_send_wait_ticks);
      EndFirst();
      return;
    }
    BackOff back_off;
    do {
      back_off.Unchanged();
      Poll();
      if (static_cast<std::uint16_t>(TickWord() - start_) >
          settings.limit_ticks)
        TimedOut();
    } while (((InPort(port) & line) != 0) != released);
  }

 private:
  void EndFirst() {
    first_ = false;
    start_ = TickWord();
  }

  bool first_ = true;
  std::uint16_t start_ = 0;
};

}  // namespace

void TimeoutEnd() {
  std::fputs("\nTimeout.", stdout);
  End(port::kExitTimeout);
}

void Put82(char data) {
  auto bits = static_cast<std::uint8_t>(data);
  if (just_received) {
    just_received = false;
    // The first bit goes out on the line of this end's last acknowledgement
    // (a 1 bit on line A after a 0 bit answered there, a 0 on line B after
    // a 1): a peer that has not yet seen that line released would take the
    // bit for the acknowledgement. On the other line it cannot.
    const bool same_line = ((bits & 1) != 0) != last_bit_received;
    if (same_line && settings.turnaround_ms != 0)
      port::delay(settings.turnaround_ms);
  }
  SendWaits waits;
  for (int bit = 0; bit < 8; ++bit, bits >>= 1) {
    if (bits & 1) {
      // A 1 bit on line A; the peer answers on line B.
      OutPort(lpt_out, kAssertA);
      waits.Wait(kLineB, false);
      OutPort(lpt_out, kIdle);
      waits.Wait(kLineB, true);
    } else {
      // A 0 bit on line B; the peer answers on line A.
      OutPort(lpt_out, kAssertB);
      waits.Wait(kLineA, false);
      OutPort(lpt_out, kIdle);
      waits.Wait(kLineA, true);
    }
  }
  if (watch != nullptr) watch(Crossing::kSent, static_cast<std::uint8_t>(data));
}

namespace {

// Receives one byte. With `person` the first bit is waited for as for a
// person (WaitForPerson, with `hint` and `limit_ticks`), and the receive
// limit then counts from that bit. Every wait acts on the read that ends
// it, so no status read goes unused.
std::uint8_t Receive(bool person, const char* hint, std::uint16_t limit_ticks) {
  const std::uint16_t status = static_cast<std::uint16_t>(lpt_out + 1);
  std::uint8_t data = 0;
  timeout = TickWord();
  for (int bit = 0; bit < 8; ++bit) {
    std::uint8_t v = InPort(status) & kBothReleased;
    if (person && bit == 0 && v == kBothReleased) {
      WaitForPerson(
          [&] {
            v = InPort(status) & kBothReleased;
            return v != kBothReleased;
          },
          hint, limit_ticks);
      timeout = TickWord();
    }
    {
      BackOff bit_waits;
      while (v == kBothReleased) {
        bit_waits.Unchanged();
        CheckReceive();
        v = InPort(status) & kBothReleased;
      }
    }
    if (v == kLineB) {
      // Line A asserted, line B released: a 1 bit, answered on line B.
      data = static_cast<std::uint8_t>((data >> 1) | 0x80);
      OutPort(lpt_out, kAssertB);
      BackOff release_waits;
      while ((InPort(status) & kLineA) == 0) {
        release_waits.Unchanged();
        CheckReceive();
      }
    } else {
      // Line B asserted (or both): a 0 bit, answered on line A.
      data = static_cast<std::uint8_t>(data >> 1);
      OutPort(lpt_out, kAssertA);
      BackOff release_waits;
      while ((InPort(status) & kLineB) == 0) {
        release_waits.Unchanged();
        CheckReceive();
      }
    }
    OutPort(lpt_out, kIdle);
  }
  just_received = true;
  last_bit_received = (data & 0x80) != 0;
  if (watch != nullptr) watch(Crossing::kReceived, data);
  return data;
}

void PauseAfterReceive() {
  if (settings.receive_pause_ms != 0) port::delay(settings.receive_pause_ms);
  Poll();
}

}  // namespace

std::uint16_t ReceiveLimitTicksOf(const char* text) {
  if (text == nullptr || *text < '0' || *text > '9') return kTimeoutTicks;
  char* end = nullptr;
  const unsigned long ticks = std::strtoul(text, &end, 10);
  // It only ever lengthens the limit, and stays below the 16-bit tick
  // difference's largest value, which no wait can exceed.
  if (*end != '\0' || ticks < kTimeoutTicks || ticks > 0xFFFE)
    return kTimeoutTicks;
  return static_cast<std::uint16_t>(ticks);
}

std::uint16_t ReceiveLimitTicks() {
  return ReceiveLimitTicksOf(std::getenv(kTestLimitVariable));
}

unsigned TestTurnaroundMsOf(const char* text) {
  if (text == nullptr || *text < '0' || *text > '9') return 0;
  char* end = nullptr;
  const unsigned long ms = std::strtoul(text, &end, 10);
  if (*end != '\0' || ms > 1000) return 0;
  return static_cast<unsigned>(ms);
}

unsigned TestTurnaroundMs() {
  return TestTurnaroundMsOf(std::getenv(kTestTurnaroundVariable));
}

std::uint8_t Get82() { return Receive(false, nullptr, 0); }

void GetBytes(void* buf, std::int32_t n) {
  auto* bytes = static_cast<std::uint8_t*>(buf);
  for (std::int32_t a = 0; a < n; ++a) {
    bytes[a] = Get82();
    PauseAfterReceive();
  }
}

void GetReply(void* buf, std::int32_t n, const char* hint) {
  GetReply(buf, n, hint, settings.first_send_wait_ticks);
}

void GetReply(void* buf, std::int32_t n, const char* hint,
              std::uint16_t limit_ticks) {
  if (n <= 0) return;
  auto* bytes = static_cast<std::uint8_t*>(buf);
  bytes[0] = Receive(true, hint, limit_ticks);
  PauseAfterReceive();
  GetBytes(bytes + 1, n - 1);
}

void GetLastBytes(void* buf, std::int32_t n) {
  if (n <= 0) return;
  GetBytes(buf, n - 1);
  holding_signal = true;
  // A time-out or a lost port may still end the byte; the flag goes with it.
  struct Release {
    ~Release() { holding_signal = false; }
  } release;
  static_cast<std::uint8_t*>(buf)[n - 1] = Get82();
  if (settings.receive_pause_ms != 0) port::delay(settings.receive_pause_ms);
}

void PutBytes(const void* buf, std::int32_t n) {
  const auto* bytes = static_cast<const std::uint8_t*>(buf);
  for (std::int32_t a = 0; a < n; ++a) {
    Put82(static_cast<char>(bytes[a]));
    if (settings.send_pause_ms != 0) port::delay(settings.send_pause_ms);
    // A peer that answers every bit at once never makes Put82 wait, so the
    // signal check comes here too.
    Poll();
  }
}

}  // namespace wire
