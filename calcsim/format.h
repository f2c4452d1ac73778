// How calcsim shows what crosses the cable: bytes in hexadecimal, command
// codes by name, variable headers by type and name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bytes/family.h"

namespace calcsim {

using Bytes = std::vector<std::uint8_t>;

// "02 56 0B 00": bytes in upper-case hexadecimal, one space apart.
std::string Hex(const std::uint8_t* bytes, std::size_t n);
std::string Hex(std::uint8_t byte);
// A 16-bit value as it crosses: low byte first, "34 12".
std::string Hex16(std::uint16_t value);
// "09 (CTS)", or "3F" for a code that has no name.
std::string Command(std::uint8_t command);
// "CTS", or "3F" for a code that has no name.
std::string ShortName(std::uint8_t command);
// A command name padded to the width of the console's column.
std::string Column(const std::string& text);
// Byte `at` of a header, 0 past its end.
std::uint8_t HeaderByte(const Bytes& header, std::size_t at);
// A header of `size` bytes from `header`: bytes it lacks count as 0 (an
// 11-byte header's version and flag in a 13-byte one), bytes past `size`
// are left out.
Bytes Padded(const Bytes& header, std::size_t size);
// The variable name up to its first zero byte, as it is.
std::string NameOf(const Bytes& header);
// "type 05 program "HELLO"": what a variable header announces, its type
// read as `family` reads it; ", archived" behind a header whose flag says so.
std::string Describe(const Bytes& header,
                     wire::Family family = wire::Family::kTi83);
// "1 byte", "3 bytes".
std::string Count(std::size_t n, const char* one, const char* many);
// "the second copy".
std::string CopyName(int copy);

}  // namespace calcsim
