#include "link/cable_bytes.h"

#include <cstdio>

#include "link/ending.h"
#include "link/line.h"
#include "port/port.h"

namespace wire {
namespace {

// Whether the calculator has sent a byte in this run: until it has, the
// cable's silence after a write is a person's (setting it to receive).
bool heard = false;

[[noreturn]] void CableTimedOut() {
  if (settings.on_timeout) settings.on_timeout();
  TimeoutEnd();
}

// The poll of a wait, unless a signal is held for the packet's last byte:
// then only a lost port ends it.
void CablePoll(bool holding) {
  if (!holding) {
    Poll();
  } else if (port::lost != 0) {
    End(port::lost);
  }
}

std::uint8_t ReadByte(port::ByteCable& cable, bool person, const char* hint,
                      std::uint16_t limit_ticks, bool holding) {
  std::uint8_t byte = 0;
  std::uint16_t began = port::TickWord();
  bool hinted = false;
  while (cable.Read(&byte, 1, kCableSliceUs) == 0) {
    CablePoll(holding);
    const auto waited = static_cast<std::uint16_t>(port::TickWord() - began);
    if (person) {
      if (limit_ticks != 0 && waited > limit_ticks) CableTimedOut();
      if (!hinted && hint != nullptr && waited > settings.hint_after_ticks) {
        std::fprintf(stderr, "\n%s\n", hint);
        hinted = true;
      }
    } else if (waited > settings.limit_ticks) {
      // A signal held for this byte ends the run as itself: the person
      // asked for that first.
      if (holding) Poll();
      CableTimedOut();
    }
  }
  heard = true;
  if (watch != nullptr) watch(Crossing::kReceived, byte);
  return byte;
}

// Set by a write, cleared by a read: whether the next read follows a
// write.
bool after_write = false;

}  // namespace

void CablePut(port::ByteCable& cable, const std::uint8_t* bytes,
              std::size_t n) {
  after_write = true;
  std::uint16_t began = port::TickWord();
  std::size_t done = 0;
  while (done < n) {
    const std::size_t written =
        cable.Write(bytes + done, n - done, kCableSliceUs);
    if (watch != nullptr)
      for (std::size_t a = done; a < done + written; ++a)
        watch(Crossing::kSent, bytes[a]);
    done += written;
    Poll();
    if (written != 0) {
      began = port::TickWord();
    } else if (static_cast<std::uint16_t>(port::TickWord() - began) >
               settings.limit_ticks) {
      CableTimedOut();
    }
  }
}

void CableGet(port::ByteCable& cable, std::uint8_t* bytes, std::size_t n,
              const CableRead& how) {
  const bool first_send_wait = after_write && !heard;
  after_write = false;
  for (std::size_t a = 0; a < n; ++a) {
    bool person = false;
    const char* hint = nullptr;
    std::uint16_t limit = 0;
    if (a == 0 && how.person) {
      person = true;
      hint = how.hint;
      limit = how.limit_ticks;
    } else if (a == 0 && first_send_wait) {
      person = true;
      hint = settings.hint;
      limit = settings.first_send_wait_ticks;
    }
    bytes[a] =
        ReadByte(cable, person, hint, limit, how.hold_last && a + 1 == n);
  }
  CablePoll(how.hold_last);
}

}  // namespace wire
