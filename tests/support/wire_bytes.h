// Wire bytes written out by hand for the tests: packets as either machine
// sends them, the 11-byte variable header and the variable file, built
// from the bytes up so that a mistake in the programs' own framing cannot
// hide behind the same mistake here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

// The machine bytes that open every packet.
constexpr std::uint8_t kFromComputer = 0x02;
constexpr std::uint8_t kFromCalculator = 0x83;

inline Bytes Cat(std::initializer_list<Bytes> pieces) {
  Bytes all;
  for (const Bytes& piece : pieces)
    all.insert(all.end(), piece.begin(), piece.end());
  return all;
}

// The low 16 bits of `value`, low byte first.
inline Bytes Le16(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value & 0xFF),
          static_cast<std::uint8_t>((value >> 8) & 0xFF)};
}

// The 16-bit sum of bytes [from, to) of `bytes`.
inline std::uint32_t SumOf(const Bytes& bytes, std::size_t from = 0,
                           std::size_t to = std::string::npos) {
  std::uint32_t sum = 0;
  for (std::size_t k = from; k < to && k < bytes.size(); ++k) sum += bytes[k];
  return sum & 0xFFFF;
}

// A body packet from `machine`: head, body, and the body's checksum with
// `checksum_error` added to it.
inline Bytes BodyPacket(std::uint8_t machine, std::uint8_t command,
                        const Bytes& body, int checksum_error = 0) {
  return Cat({{machine, command},
              Le16(static_cast<std::uint32_t>(body.size())),
              body,
              Le16(SumOf(body) + static_cast<std::uint32_t>(checksum_error))});
}

inline Bytes FromComputer(std::uint8_t command, const Bytes& body) {
  return BodyPacket(kFromComputer, command, body);
}

inline Bytes FromCalculator(std::uint8_t command, const Bytes& body,
                            int checksum_error = 0) {
  return BodyPacket(kFromCalculator, command, body, checksum_error);
}

// An 11-byte variable header: data length, type byte, the name padded
// with zeros to eight bytes.
inline Bytes Header(std::uint8_t type, Bytes name, std::uint16_t data_length) {
  name.resize(8, 0);
  return Cat({Le16(data_length), {type}, name});
}

inline Bytes Header(std::uint8_t type, const char* name,
                    std::uint16_t data_length) {
  Bytes bytes;
  for (int k = 0; k < 8 && name[k] != 0; ++k)
    bytes.push_back(static_cast<std::uint8_t>(name[k]));
  return Header(type, bytes, data_length);
}

// The variable file of one entry: the 53-byte beginning, the data area
// (header entry, then each part with its length) and the area's checksum.
inline Bytes FileOf(const Bytes& header, const std::vector<Bytes>& parts) {
  Bytes area = Cat({Le16(static_cast<std::uint32_t>(header.size())), header});
  for (const Bytes& part : parts)
    area = Cat({area, Le16(static_cast<std::uint32_t>(part.size())), part});
  Bytes beginning = {'*', '*', 'T', 'I', '8', '3', '*', '*', 0x1A, 0x0A, 0x00};
  beginning.resize(53, 0);
  return Cat({beginning, Le16(static_cast<std::uint32_t>(area.size())), area,
              Le16(SumOf(area))});
}

// The same file with the TI-83 Plus family's signature, "**TI83F*", which
// lies outside the data area and its checksum.
inline Bytes PlusFileOf(const Bytes& header, const std::vector<Bytes>& parts) {
  Bytes file = FileOf(header, parts);
  file[6] = 'F';
  return file;
}

}  // namespace testsupport
