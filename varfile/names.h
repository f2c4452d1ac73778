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

// The TI-83's own type bytes, as it lists and sends its variables. A
// variable file marks a backup with 0x0F; the calculator's 0x0F is its
// window settings and 0x13 its backup.
inline constexpr std::uint8_t kRealType = 0x00;
inline constexpr std::uint8_t kListType = 0x01;
inline constexpr std::uint8_t kMatrixType = 0x02;
inline constexpr std::uint8_t kYVariableType = 0x03;
inline constexpr std::uint8_t kStringType = 0x04;
inline constexpr std::uint8_t kProgramType = 0x05;
inline constexpr std::uint8_t kLockedProgramType = 0x06;
inline constexpr std::uint8_t kPictureType = 0x07;
inline constexpr std::uint8_t kGdbType = 0x08;
inline constexpr std::uint8_t kComplexType = 0x0C;
inline constexpr std::uint8_t kComplexListType = 0x0D;
inline constexpr std::uint8_t kWindowType = 0x0F;
inline constexpr std::uint8_t kSavedWindowType = 0x10;
inline constexpr std::uint8_t kTableSetupType = 0x11;
inline constexpr std::uint8_t kOwnBackupType = 0x13;
inline constexpr std::uint8_t kDirectoryType = 0x19;

// The kind of variable a TI-83 type byte stands for, in words ("real
// number", "list", "window settings" ...); null for a byte it does not use.
const char* KindName(std::uint8_t type);

// True for the types whose name field means nothing: the window and table
// settings (0x0F to 0x12), the backup (whose header holds sizes and an
// address there) and the directory of a listing's request.
bool HasNoName(std::uint8_t type);

// True for the settings that a TI-83 lists beside its variables, its window
// settings (0x0F), saved window settings (0x10) and table setup (0x11): a
// variable file has no kind for them, and its layout reads 0x0F as the
// mark of a backup, so a file of them would not hold them as what they
// are.
bool IsSettings(std::uint8_t type);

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
