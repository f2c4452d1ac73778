// The ending signals on DOS: Ctrl-C and Ctrl-Break raise SIGINT, and
// SIGTERM is there for a program that raises it. DOS has no pipes whose
// reader can go away and no file-size limit, and the C signal call is all
// there is to catch a signal with.
#include <csignal>

#include "link/signals.h"
#include "port/exit_status.h"

namespace wire::signals {
namespace {

void (*ending)(int signo) = nullptr;

// DJGPP numbers its signals from 288 on, which would give exit statuses
// (128 + the number: 423 for Ctrl-C) that nobody expects; the statuses are
// those of SIGINT's and SIGTERM's numbers everywhere else.
constexpr int kInterrupt = 2;
constexpr int kTerminate = 15;

// The C signal call may put the default back before a handler runs; the
// handler is put in place again once the ending has had the signal, so
// that a later Ctrl-C reaches the ending too.
void OnSignal(int signo) {
  ending(signo);
  std::signal(signo, OnSignal);
}

}  // namespace

void Catch(void (*handler)(int signo)) {
  ending = handler;
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
}

bool RaisedByWrites(int) { return false; }

void IgnoreFileSizeLimit() {}

int ExitStatus(int signo) {
  if (signo == SIGINT) return port::kExitSignalBase + kInterrupt;
  if (signo == SIGTERM) return port::kExitSignalBase + kTerminate;
  return port::kExitSignalBase + signo;
}

}  // namespace wire::signals
