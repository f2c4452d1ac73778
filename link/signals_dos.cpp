// The ending signals on DOS: Ctrl-C and Ctrl-Break raise SIGINT, and
// SIGTERM is there for a program that raises it. DOS has no pipes whose
// reader can go away and no file-size limit, and the C signal call is all
// there is to catch a signal with.
#include <csignal>

#include "link/signals.h"

namespace wire::signals {
namespace {

void (*ending)(int signo) = nullptr;

// DJGPP numbers its signals from 288 on, which would give exit statuses
// (128 + the number, modulo 256) that nobody expects; the ending gets the
// numbers that the exit statuses 130 and 143 stand for everywhere.
constexpr int kInterrupt = 2;
constexpr int kTerminate = 15;

// The C signal call may put the default back before a handler runs; the
// handler is put in place again once the ending has had the signal, so
// that a later Ctrl-C reaches the ending too.
void OnSignal(int signo) {
  ending(signo == SIGINT ? kInterrupt : kTerminate);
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

}  // namespace wire::signals
