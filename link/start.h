// The start of a run on the computer's end, written once for the programs
// that carry the line driver.
#pragma once

#include <cstdint>
#include <string>

namespace wire {

// After the command line: "Using Port ..." and the back end (port::UsePort),
// then the port at `base` for the driver (lpt_out) with both lines idle, the
// signals that end a run caught, and a write past a file-size limit made to
// fail with its error instead of ending the program silently. False, with
// `error` set and nothing written to any port, when no back end attaches.
bool StartOnPort(std::uint16_t base, std::string& error);

}  // namespace wire
