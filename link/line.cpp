#include "link/line.h"

#include <cstdio>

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

// The time check of a receive: more than the limit since Get82 began ends
// the program.
inline void CheckReceive() {
  Poll();
  if (static_cast<std::uint16_t>(TickWord() - timeout) > settings.limit_ticks)
    TimedOut();
}

constexpr std::uint8_t kBothReleased = kLineA | kLineB;

// Polls, once a read has shown that the lines are not yet as `ready` wants
// them, until they are: a wait for a person, with no limit unless one is
// set, and one hint after a couple of seconds.
template <typename Ready>
void WaitForPerson(Ready ready, const char* hint) {
  const std::uint16_t began = TickWord();
  bool hinted = false;
  do {
    Poll();
    const std::uint16_t waited = static_cast<std::uint16_t>(TickWord() - began);
    if (settings.first_send_wait_ticks != 0 &&
        waited > settings.first_send_wait_ticks)
      TimedOut();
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
                    settings.hint);
      EndFirst();
      return;
    }
    do {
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
// person (WaitForPerson, with `hint`), and the receive limit then counts
// from that bit. Every wait acts on the read that ends it, so no status
// read goes unused.
std::uint8_t Receive(bool person, const char* hint) {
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
          hint);
      timeout = TickWord();
    }
    while (v == kBothReleased) {
      CheckReceive();
      v = InPort(status) & kBothReleased;
    }
    if (v == kLineB) {
      // Line A asserted, line B released: a 1 bit, answered on line B.
      data = static_cast<std::uint8_t>((data >> 1) | 0x80);
      OutPort(lpt_out, kAssertB);
      while ((InPort(status) & kLineA) == 0) CheckReceive();
    } else {
      // Line B asserted (or both): a 0 bit, answered on line A.
      data = static_cast<std::uint8_t>(data >> 1);
      OutPort(lpt_out, kAssertA);
      while ((InPort(status) & kLineB) == 0) CheckReceive();
    }
    OutPort(lpt_out, kIdle);
  }
  if (watch != nullptr) watch(Crossing::kReceived, data);
  return data;
}

void PauseAfterReceive() {
  if (settings.receive_pause_ms != 0) port::delay(settings.receive_pause_ms);
  Poll();
}

}  // namespace

std::uint8_t Get82() { return Receive(false, nullptr); }

void GetBytes(void* buf, std::int32_t n) {
  auto* bytes = static_cast<std::uint8_t*>(buf);
  for (std::int32_t a = 0; a < n; ++a) {
    bytes[a] = Get82();
    PauseAfterReceive();
  }
}

void GetReply(void* buf, std::int32_t n, const char* hint) {
  if (n <= 0) return;
  auto* bytes = static_cast<std::uint8_t*>(buf);
  bytes[0] = Receive(true, hint);
  PauseAfterReceive();
  GetBytes(bytes + 1, n - 1);
}

void GetLastBytes(void* buf, std::int32_t n) {
  if (n <= 0) return;
  GetBytes(buf, n - 1);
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
