// The port argument of the command line: the parallel port's base I/O
// address, written as C's "%i" conversion reads it: decimal (888),
// hexadecimal after 0x or 0X (0x378), octal after a leading 0 (01570).
#pragma once

#include <cstdint>
#include <string>

namespace port {

inline constexpr std::uint16_t kDefaultBase = 0x378;

// Reads `arg` as "%i" does: leading white space and a sign are accepted and
// the number ends at the first character that does not fit it. An argument
// that holds no number, or a number outside 0 to 0xFFFF, is refused with a
// message that names it (and, when it looks like a file name, says to quote
// the pattern, since a shell that expands a wildcard gives several names).
// An argument that begins with a number but names an existing file ("2.83P")
// is refused in the same way. A program that takes no file names passes a
// null `program` and gets neither.
bool ParseBaseAddress(const char* arg, std::uint16_t& base, std::string& error,
                      const char* program);

// The lowest base address where a parallel port can live: the I/O addresses
// below it belong to the PC's own controllers (timer, keyboard, DMA).
inline constexpr std::uint16_t kLowestParallelBase = 0x100;

// For a port argument below kLowestParallelBase, the words that say so
// (it is still the port, as "%i" read it); "" otherwise.
std::string NoParallelPortAt(std::uint16_t base);

// A whole text read as a number as "%i" reads it (0x1F, 31 or 037), with
// no sign and nothing behind it; false unless it is one of 0 to `max`.
bool ParseNumber(const std::string& text, std::uint64_t max,
                 std::uint64_t& value);

}  // namespace port
