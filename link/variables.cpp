/*
 * Finds the row of a type byte by a plain scan of the table, and turns names from headers into
 * console text by cutting them at the first zero and then escaping what is left.
 */
#include "link/variables.h"

#include <cstdio>

#include "link/packet.h"

namespace wire {

VariableType TypeOf(std::uint8_t type) {
  for (const VariableType& row : kVariableTypes)
    if (row.type == type) return row;
  return {type, nullptr, Naming::kFixed, "UNKNOWN", ".83_"};
}

const char* TypeName(std::uint8_t type) { return TypeOf(type).kind; }

std::string Printable(std::string_view name) {
  std::string shown;
  for (char raw : name) {
    // Where char is signed, a byte such as 0xC1 would otherwise reach %02X as a negative number
    // and print more than two digits.
    const auto c = static_cast<unsigned char>(raw);
    if (c >= 0x20 && c < 0x7F) {
      shown += raw;
    } else {
      // A backslash, an x, two hex digits and the final zero fill exactly five chars.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      shown += escaped;
    }
  }
  return shown;
}

std::string QuotedName(const std::uint8_t* header, std::size_t length) {
  std::string name;
  for (std::size_t a = kHeaderName;
       a < length && a < kHeaderName + kNameSize && header[a] != 0; ++a)
    name += static_cast<char>(header[a]);
  return "\"" + Printable(name) + "\"";
}

}  // namespace wire
