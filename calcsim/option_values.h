// The values of calcsim's options read and checked: the numbers, the
// faults (hangs, flipped bits, bad checksums, slow bytes, wrong packets,
// names) and the refusals, each with the error that says what to give.
#pragma once

#include <cstdint>
#include <string>

#include "calcsim/calcsim.h"

namespace calcsim {

// A decimal number of at most 19 digits, no sign, up to `max`.
bool ParseUnsigned(const std::string& text, std::uint64_t max,
                   std::uint64_t& value);

// A finite number of seconds, as strtod reads it.
bool ParseSeconds(const std::string& text, double& seconds);

// Reads the value of one fault option, by the name ParseFault knows it by,
// into `options`; false with `error` set when the value is no good.
bool ParseFault(const std::string& name, const std::string& value, bool receive,
                Options& options, std::string& error);

// --refuse: "NAME=skip", "NAME=exit" or "NAME=memory".
bool ParseRefusal(const std::string& value, Options& options,
                  std::string& error);

}  // namespace calcsim
