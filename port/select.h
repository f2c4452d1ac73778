// Chooses the computer's back end from the LINK_CABLE environment variable:
// unset or empty, the parallel port whose base address the port argument
// gives, through its ppdev device; /dev/parportN, that device;
// serial:PATH, a serial link cable on the serial port whose tty device is
// PATH; virtual:PATH, the computer's end of the virtual cable in the file
// PATH.
#pragma once

#include <cstdint>
#include <string>

#include "port/port.h"

namespace port {

// Attaches the back end that LINK_CABLE names and makes it `current`.
// `base` is the port base address from the command line; it selects the
// device only when LINK_CABLE is unset or empty. On failure returns false,
// has written nothing to any port, and sets `error` to one clear line.
bool SelectComputerEnd(std::uint16_t base, std::string& error);

}  // namespace port
