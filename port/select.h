// Chooses the computer's back end from the LINK_CABLE environment variable:
// unset or empty, the parallel port whose base address the port argument
// gives, through its ppdev device; /dev/parportN, that device;
// serial:PATH, a serial link cable on the serial port whose tty device is
// PATH; gray:PATH, the gray serial cable on that serial port; silverlink,
// the one SilverLink USB cable attached, and silverlink:BUS:DEVICE the one
// at that place; virtual:PATH, the computer's end of the virtual cable in
// the file PATH.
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

// The file of the virtual cable that a LINK_CABLE value names
// ("virtual:PATH"), or null when it names none.
const char* VirtualCablePath(const char* value);

// What attaches the computer's end: SelectComputerEnd, or a test's own.
using SelectFunction = bool (*)(std::uint16_t base, std::string& error);
inline SelectFunction select_computer_end = SelectComputerEnd;

// The start of every program on the computer's end once its command line
// is read: the line "Using Port 0x378." for `base`, then the back end
// attached through select_computer_end. False, with `error` one clear line
// and nothing written to any port, when there is none.
bool UsePort(std::uint16_t base, std::string& error);

}  // namespace port
