// The two calculator families on the link port, as the cable and the files
// tell them apart: the TI-83, and the TI-83 Plus and TI-84 Plus (with their
// Silver Editions), which speak the same packets with other machine bytes,
// a 13-byte variable header (version and flag after the name) and variable
// files that begin with "**TI83F*".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace wire {

enum class Family : std::uint8_t {
  kTi83,
  kTi83Plus,  // the TI-83 Plus, TI-84 Plus and their Silver Editions
};

// Machine bytes of the TI-83 Plus family's packets: the computer's to the
// calculator, and the calculator's own (the same on a TI-84 Plus).
inline constexpr std::uint8_t kMachineComputerPlus = 0x23;
inline constexpr std::uint8_t kMachineTi83Plus = 0x73;

// The 13-byte header's last two bytes: the version (0 for a variable that
// uses nothing newer than the first TI-83 Plus) and the flag.
inline constexpr std::size_t kHeaderVersion = 11;
inline constexpr std::size_t kHeaderFlag = 12;
inline constexpr std::uint8_t kFlagArchived = 0x80;  // kept in Flash memory

// An ordinary variable's header on each family: size, type, name (11);
// and version and flag after them (13).
inline constexpr std::uint16_t kTi83HeaderSize = 11;
inline constexpr std::uint16_t kPlusHeaderSize = 13;

struct FamilyBytes {
  Family family;
  const char* name;         // "TI-83", in messages
  const char* calc;         // the value of --calc that chooses it
  std::uint8_t computer;    // the computer's link-menu packets
  std::uint8_t requests;    // the computer's silent requests
  std::uint8_t calculator;  // the calculator's packets
  std::uint16_t header_size;
  char signature[8];  // the first bytes of its variable files
};

inline constexpr FamilyBytes kFamilies[] = {
    {Family::kTi83,
     "TI-83",
     "83",
     0x02,
     0x03,
     0x83,
     kTi83HeaderSize,
     {'*', '*', 'T', 'I', '8', '3', '*', '*'}},
    {Family::kTi83Plus,
     "TI-83 Plus or TI-84 Plus",
     "83+",
     kMachineComputerPlus,
     kMachineComputerPlus,
     kMachineTi83Plus,
     kPlusHeaderSize,
     {'*', '*', 'T', 'I', '8', '3', 'F', '*'}},
};

constexpr const FamilyBytes& BytesOf(Family family) {
  return kFamilies[family == Family::kTi83 ? 0 : 1];
}

// The family whose calculator sends packets with `machine`, if any.
constexpr std::optional<Family> CalculatorFamily(std::uint8_t machine) {
  for (const FamilyBytes& row : kFamilies)
    if (row.calculator == machine) return row.family;
  return std::nullopt;
}

}  // namespace wire
