// The tokens of a program, as the calculator reads them from the start of
// its data: which ones the TI-83 Plus family added, so that a program from
// a TI-83 Plus file is known to run on a TI-83 before it is sent there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace varfile {

// A token of a program's data: where it begins, and its bytes (1 or 2; a
// two-byte token that the data cuts short has 1).
struct Token {
  std::size_t offset = 0;
  std::uint8_t bytes[2] = {};
  std::size_t length = 0;
};

// True for a byte that begins a two-byte token: 5C to 5E, 60 to 63, 7E, AA,
// BB and EF.
bool BeginsTwoByteToken(std::uint8_t byte);

// The first token that a TI-83 lacks in the program whose data (the 2-byte
// token count, then the tokens) is the `size` bytes at `data`: BB 68 to
// BB F5, and every token that begins with EF (a lone EF at the end
// included). The walk covers the bytes that the token count gives, as far
// as the data reaches. None when every token is the TI-83's too.
std::optional<Token> FirstPlusToken(const std::uint8_t* data, std::size_t size);

}  // namespace varfile
