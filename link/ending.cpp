#include "link/ending.h"

#include <cstdio>
#include <cstdlib>

#include "link/line.h"
#include "link/signals.h"
#include "port/exit_status.h"
#include "port/port.h"

namespace wire {
namespace {

// Signals that came after the first one, less those that the program's own
// writes raised.
volatile std::sig_atomic_t later = 0;

// The ending signals wait while this runs, so it is never re-entered.
void OnSignal(int signo) {
  if (signalled == 0) {
    signalled = signo;
    later = 0;
    return;
  }
  // A double Ctrl-C, or timeout signalling the whole process group, must
  // not cut the ending short: the partial file would lose what is still
  // buffered, and the console the messages.
  if (signals::RaisedByWrites(signo)) return;
  later = later + 1;
  if (later < 2) return;
  // A third signal: the ending cannot finish (a console that takes no more
  // output, say). Release the lines and go, with nothing that is unsafe
  // inside a signal handler.
  if (port::current != nullptr) {
    port::OutPort(lpt_out, port::kIdle);
    port::current->Abandon();
  }
  std::_Exit(signals::ExitStatus(signalled));
}

}  // namespace

void ExitProcess(int status) { std::exit(status); }

void End(int status) {
  if (port::current != nullptr) port::OutPort(lpt_out, port::kIdle);
  if (cleanup != nullptr) {
    auto run = cleanup;
    cleanup = nullptr;
    run(status);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  terminate(status);
  std::abort();
}

void InstallSignalHandlers() { signals::Catch(OnSignal); }

void EndOnSignal() {
  int signo = signalled;
  std::fputs("\nInterrupted.\n", stdout);
  End(signals::ExitStatus(signo));
}

}  // namespace wire
