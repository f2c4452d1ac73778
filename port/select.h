// Chooses the computer's back end from the LINK_CABLE environment variable.
#pragma once

#include <cstdint>
#include <string>

#include "port/port.h"

namespace port {

// Attaches the back end that LINK_CABLE names and makes it `current`.
// `base` is the port base address from the command line. On failure returns
// false and sets `error` to one clear line.
bool SelectComputerEnd(std::uint16_t base, std::string& error);

}  // namespace port
