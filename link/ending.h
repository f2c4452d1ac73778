// The one way a program ends early: the time-out, a file it cannot create,
// memory it cannot get, a signal. Every ending releases both lines first,
// then runs the program's clean-up, then ends the process.
#pragma once

#include <csignal>
#include <cstdint>

#include "port/port.h"

namespace wire {

// The program's clean-up, run with the exit status before the process ends
// (for example to close and name a partial file).
inline void (*cleanup)(int status) = nullptr;

// Ends the process; tests and fuzz targets put their own function here (one
// that throws, say) to observe an ending without the process going away.
// It must not return.
[[noreturn]] void ExitProcess(int status);
inline void (*terminate)(int status) = ExitProcess;

// Writes the idle value to the port (if one is attached), runs `cleanup`,
// flushes the console and calls `terminate`.
[[noreturn]] void End(int status);

// The signal that asked the program to end, as the platform numbers it, 0
// while none has.
inline volatile std::sig_atomic_t signalled = 0;

// Every signal that asks the program to end (link/signals.h lists them)
// ends it through End, at the driver's next poll or pause, with the exit
// status signals::ExitStatus gives the first such signal (128 + its POSIX
// number). A second signal changes nothing, so that the ending finishes
// (the partial file closed, the messages written); a third, for an ending
// that cannot finish, releases the lines and ends the process at once, with
// the same status. SIGPIPE after the first signal does not count: the
// ending's own writes to a closed pipe raise it.
void InstallSignalHandlers();

// Called by the driver when `signalled` is set: prints "\nInterrupted." and
// ends the program.
[[noreturn]] void EndOnSignal();

// The driver's poll, between reads of the port: ends the program for a
// signal that asked it to end, or with port::lost once the back end has
// lost its port (it has said why).
inline void Poll() {
  if (signalled) EndOnSignal();
  if (port::lost != 0) End(port::lost);
}

}  // namespace wire
