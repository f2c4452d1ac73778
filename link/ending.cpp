#include "link/ending.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "link/line.h"
#include "port/port.h"

namespace wire {
namespace {

void OnSignal(int signo) {
  if (signalled != 0) {
    // The program did not reach its next poll in time: release the lines
    // and go, with nothing that is unsafe inside a signal handler.
    if (port::current != nullptr) port::OutPort(lpt_out, port::kIdle);
    _exit(128 + signo);
  }
  signalled = signo;
}

// A back end that loses its port ends the program through End, so that the
// program's clean-up runs.
[[maybe_unused]] const bool lost_hooked = (port::lost = End, true);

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

void InstallSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void EndOnSignal() {
  int signo = signalled;
  std::fputs("\nInterrupted.\n", stdout);
  End(128 + signo);
}

}  // namespace wire
