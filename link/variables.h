// How a calculator's names in a variable header reach the console.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace wire {

// The name in a variable header of `length` bytes, up to its first zero
// byte and at most 8 bytes, escaped as a calculator's bytes and in double
// quotes.
std::string QuotedName(const std::uint8_t* header, std::size_t length);

}  // namespace wire
