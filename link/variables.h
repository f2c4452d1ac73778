// The kinds of variable a type byte announces, how a received variable's
// file is named after it, and how a calculator's names reach the console.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace wire {

// How the file of a received variable is named.
enum class Naming : std::uint8_t {
  kFixed,       // the stem alone: "BACKUP.83B", "UNKNOWN.83_"
  kSecondByte,  // the stem and the name's second byte in decimal: "L3.83L"
  kName,        // the variable's own name: "HELLO.83P"
};

struct VariableType {
  std::uint8_t type;
  const char* kind;  // what it is: "list", "program" ...
  Naming naming;
  const char* stem;       // of kFixed and kSecondByte names
  const char* extension;  // ".83L" ...
};

// Every type byte the programs know. A backup is marked 0x0F in variable
// files and 0x13 by the TI-83 itself; both are stored as BACKUP.83B. A
// type that has no file kind of its own goes to UNKNOWN.83_.
inline constexpr VariableType kVariableTypes[] = {
    {0x00, "real number", Naming::kFixed, "UNKNOWN", ".83_"},
    {0x01, "list", Naming::kSecondByte, "L", ".83L"},
    {0x02, "matrix", Naming::kFixed, "UNKNOWN", ".83_"},
    {0x03, "Y-variable", Naming::kFixed, "UNKNOWN", ".83_"},
    {0x04, "string", Naming::kFixed, "UNKNOWN", ".83_"},
    {0x05, "program", Naming::kName, "", ".83P"},
    {0x06, "protected program", Naming::kName, "", ".83P"},
    {0x07, "picture", Naming::kSecondByte, "PIC", ".83I"},
    {0x08, "graph database", Naming::kSecondByte, "GDB", ".83G"},
    {0x0C, "complex number", Naming::kFixed, "UNKNOWN", ".83_"},
    {0x0D, "complex list", Naming::kFixed, "UNKNOWN", ".83_"},
    {0x0F, "backup", Naming::kFixed, "BACKUP", ".83B"},
    {0x10, "saved window settings", Naming::kFixed, "UNKNOWN", ".83_"},
    {0x11, "table setup", Naming::kFixed, "UNKNOWN", ".83_"},
    {0x13, "backup", Naming::kFixed, "BACKUP", ".83B"},
    {0x19, "directory", Naming::kFixed, "UNKNOWN", ".83_"},
};

// The row of `type`; a type that the table lacks gets a row of no kind
// that names its file UNKNOWN.83_.
VariableType TypeOf(std::uint8_t type);

// The kind of variable a type byte announces ("list", "program", ...), or
// null for a type the table lacks.
const char* TypeName(std::uint8_t type);

// A name from the calculator as the console shows it: printable ASCII as it
// is, every other byte (below 0x20, 0x7F and above) as \xHH, so that a name
// cannot move the cursor or rewrite the console.
std::string Printable(std::string_view name);

// The name in a variable header of `length` bytes, up to its first zero
// byte and at most 8 bytes, Printable and in double quotes.
std::string QuotedName(const std::uint8_t* header, std::size_t length);

}  // namespace wire
