#include "calcsim/format.h"

#include <cstdio>

#include "bytes/types.h"
#include "link/conversation.h"
#include "link/packet.h"
#include "link/variables.h"

namespace calcsim {

std::string Hex(const std::uint8_t* bytes, std::size_t n) {
  std::string text;
  char digits[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(digits, sizeof digits, i == 0 ? "%02X" : " %02X", bytes[i]);
    text += digits;
  }
  return text;
}

std::string Hex(std::uint8_t byte) { return Hex(&byte, 1); }

std::string Hex16(std::uint16_t value) {
  return Hex(static_cast<std::uint8_t>(value & 0xFF)) + " " +
         Hex(static_cast<std::uint8_t>(value >> 8));
}

// "09 (CTS)", or "3F" for a code that has no name.
std::string Command(std::uint8_t command) {
  const char* name = wire::CommandName(command);
  return name == nullptr ? Hex(command) : Hex(command) + " (" + name + ")";
}

// "CTS", or "3F" for a code that has no name.
std::string ShortName(std::uint8_t command) {
  const char* name = wire::CommandName(command);
  return name == nullptr ? Hex(command) : std::string(name);
}

// A command name padded to the width of the console's column.
std::string Column(const std::string& text) {
  std::string column = text;
  if (column.size() < 4) column.resize(4, ' ');
  return column + " ";
}

std::uint8_t HeaderByte(const Bytes& header, std::size_t at) {
  return at < header.size() ? header[at] : 0;
}

Bytes Padded(const Bytes& header, std::size_t size) {
  Bytes padded(size, 0);
  for (std::size_t i = 0; i < size; ++i) padded[i] = HeaderByte(header, i);
  return padded;
}

// The variable name up to its first zero byte.
std::string NameOf(const Bytes& header) {
  std::string name;
  for (std::size_t i = 0; i < wire::kNameSize; ++i) {
    std::uint8_t c = HeaderByte(header, wire::kHeaderName + i);
    if (c == 0) break;
    name += static_cast<char>(c);
  }
  return name;
}

// "type 05 program "HELLO"": what a variable header announces.
std::string Describe(const Bytes& header, wire::Family family) {
  std::uint8_t type = HeaderByte(header, wire::kHeaderType);
  std::string text = "type " + Hex(type);
  if (const char* kind = wire::KindName(type, wire::Where::kFile, family))
    text += std::string(" ") + kind;
  if (!wire::IsBackup(type, family))
    text += " " + wire::QuotedName(header.data(), header.size());
  if (header.size() > wire::kHeaderFlag &&
      (header[wire::kHeaderFlag] & wire::kFlagArchived) != 0)
    text += ", archived";
  return text;
}

std::string Count(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "the second copy": the copies of one packet, as the messages name them.
std::string CopyName(int copy) {
  static const char* const kOrdinals[] = {"first", "second", "third", "fourth"};
  return std::string("the ") +
         (copy >= 1 && copy <= wire::kCopies ? kOrdinals[copy - 1]
                                             : std::to_string(copy).c_str()) +
         " copy";
}

std::string MemoryFileName(const std::vector<std::uint8_t>& header,
                           wire::Family family) {
  std::string name = Hex(HeaderByte(header, wire::kHeaderType)) + "-";
  for (std::size_t i = 0; i < wire::kNameSize; ++i)
    name += Hex(HeaderByte(header, wire::kHeaderName + i));
  return name + (family == wire::Family::kTi83 ? ".83v" : ".8xv");
}

}  // namespace calcsim
