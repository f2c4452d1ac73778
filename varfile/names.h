// Variable names as a person sees them on the TI-83, and back: the 8 name
// bytes of a variable header are tokens (5D 00 is L1, AA 00 is Str1) or,
// for programs and numbers, letters, digits and θ.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varfile {

inline constexpr std::size_t kVariableNameSize = 8;
using NameBytes = std::array<std::uint8_t, kVariableNameSize>;

// The name of a variable of `type` as the calculator shows it, in UTF-8:
// "L1", "ʟCHS", "[A]", "Y1", "X1T", "r1", "u", "Str1", "Pic1", "GDB1", "θ",
// a program's letters. Trailing zero bytes end the name. Bytes that are
// no token are shown as they are (0x5B as θ), or as \xHH where they are
// not printable ASCII or a backslash. An all-zero name is "\x00". Empty
// for a type that has no name.
std::string ShownName(std::uint8_t type, const std::uint8_t* name);

// One variable that a typed name can stand for: its 8 name bytes, and the
// type where the name fixes it (a string, a matrix, a picture ...; not for
// "L1", a list or a complex list, nor for "A", a number or a program).
struct TypedName {
  NameBytes name{};
  std::optional<std::uint8_t> type;
  bool operator==(const TypedName&) const = default;
};

// What a user types for a variable, as ShownName shows it ("L1", "Str1",
// "[A]", "ʟCHS", "HELLO", \xHH for any byte), with "theta" also for θ: the
// variables it stands for, the token's reading first. A token's text that
// is also a program's name ("L1", "Y1", "GDB1") has both readings. A name
// that a list could have, typed without its small L ("CHS"), reads last as
// that named list. Empty if it names nothing: empty, longer than 8 bytes,
// or with a character that no name shows.
std::vector<TypedName> ReadName(const std::string& typed);

}  // namespace varfile
